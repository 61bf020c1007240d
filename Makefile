# The project's commands. Each installs what the machine lacks, then builds.
TEST_BUILD := build/test
RELEASE_BUILD := build/release

.PHONY: test demo deps clean bench-download

# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through CTest.
test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j 2
	cd $(TEST_BUILD) && ctest --output-on-failure -j 2

# One complete update on this machine, on loopback, in a private mount
# namespace: see README.md, "The demo". Needs root.
demo: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j 2 --target updater
	python3 demo/run_demo.py $(RELEASE_BUILD)/cmd/updater/updater

# Times the download step against curl (alone, then with a separate SHA-256
# pass) on 64 MiB and 1 GiB files served by nginx on 127.0.0.1.
bench-download: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j 2 --target download_driver
	bench/download_bench.sh $(RELEASE_BUILD)/bench/download_driver

deps:
	scripts/install-deps.sh

clean:
	rm -rf build

# Times the replace step's tree copy against cp -a and a tar pipe on a
# synthetic 600 MiB bundle (release build, not part of the tests).
.PHONY: bench-copy
bench-copy: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j 2 --target replace_app_driver
	/usr/bin/python3 bench/copy_bench.py $(RELEASE_BUILD)/cmd/updater/replace_app_driver
