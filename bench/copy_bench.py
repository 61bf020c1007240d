#!/usr/bin/python3
"""Times the replace step's tree copy against `cp -a && sync -f`, `cp -a` and
a tar pipe.

Usage: copy_bench.py DRIVER [ROUNDS] [BUNDLE...]

DRIVER is a release build of replace_app_driver. BUNDLE names the synthetic
bundles to copy, each generated in a temporary directory and measured on its
own: "large" (about 600 MiB: a few large files and 8,000 small ones) and
"many" (100,000 small files, about 400 MiB); both when none is named. ROUNDS
defaults to 7 for the large bundle and 5 for the many files. Each round runs
the four copies in a rotating order, with the output of the previous run removed and
everything flushed to disk before each timed run. Nothing is dropped from the
page cache: one untimed round warms it the same for all four. The step
returns only once its copy is on stable storage, as `cp -a && sync -f` does;
`cp -a` and the tar pipe leave theirs in the page cache.

With UPDATER_BENCH_RESULTS set, result rows are appended to that file.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def write_file(path, size, block, mode=0o644):
    with open(path, "wb") as f:
        offset = random.randrange(len(block))
        left = size
        while left > 0:
            piece = block[offset:offset + left]
            f.write(piece)
            left -= len(piece)
            offset = 0
    os.chmod(path, mode)


def make_bundle(app):
    """A bundle shaped like a large desktop application: about 600 MiB in a
    few large files and 8,000 small ones; gives the number of small files."""
    random.seed(7)
    block = os.urandom(4 * MIB)
    contents = os.path.join(app, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    write_file(os.path.join(contents, "Info.plist"), 2000, block)
    write_file(os.path.join(contents, "MacOS", "App"), 20 * MIB, block, 0o755)
    for name, size in (("Core", 40), ("UI", 30), ("Net", 20)):
        fw = os.path.join(contents, "Frameworks", name + ".framework")
        version = os.path.join(fw, "Versions", "A")
        os.makedirs(os.path.join(version, "Resources"))
        write_file(os.path.join(version, name), size * MIB, block, 0o755)
        write_file(os.path.join(version, "Resources", "Info.plist"), 1500, block)
        os.symlink("A", os.path.join(fw, "Versions", "Current"))
        os.symlink("Versions/Current/" + name, os.path.join(fw, name))
        os.symlink("Versions/Current/Resources", os.path.join(fw, "Resources"))
    resources = os.path.join(contents, "Resources")
    os.makedirs(resources)
    for i in range(7):
        write_file(os.path.join(resources, "data%d.pak" % i), 50 * MIB, block)
    files = 0
    for d in range(400):
        sub = os.path.join(resources, "group%02d" % (d // 20), "set%03d" % d)
        os.makedirs(sub)
        for f in range(20):
            write_file(os.path.join(sub, "item%02d.res" % f), random.randint(512, 32 * 1024), block)
            files += 1
    return files


def make_many_files_bundle(app, files=100_000):
    """A bundle of `files` small files (512 B to 8 KiB, about 400 MiB in all),
    20 to a directory, the way a large app's localised resources, icons and
    scripts come: the cost per entry rather than per byte. Gives `files`."""
    random.seed(11)
    block = os.urandom(4 * MIB)
    contents = os.path.join(app, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    write_file(os.path.join(contents, "Info.plist"), 2000, block)
    write_file(os.path.join(contents, "MacOS", "App"), 512 * 1024, block, 0o755)
    resources = os.path.join(contents, "Resources")
    for d in range(files // 20):
        sub = os.path.join(resources, "pack%02d" % (d // 100), "part%04d" % d)
        os.makedirs(sub)
        for f in range(20):
            write_file(os.path.join(sub, "res%02d.dat" % f), random.randint(512, 8 * 1024), block)
    os.symlink("pack00", os.path.join(resources, "Base"))
    return files


# The bundles by name: (generator, the case's label in the results, rounds).
BUNDLES = {
    "large": (make_bundle, "%.0f MiB bundle", 7),
    "many": (make_many_files_bundle, "100,000 files, %.0f MiB", 5),
}


def tree_size(root):
    total = 0
    for dirpath, _, names in os.walk(root):
        for n in names:
            st = os.lstat(os.path.join(dirpath, n))
            total += st.st_size
    return total


def run_timed(argv, report):
    """Runs argv under GNU time; returns (wall seconds, CPU seconds, peak RSS in KiB).

    The peak comes from time(1), which starts the program from its own small
    process: a child started straight from Python would inherit Python's
    peak, which the kernel carries across exec.
    """
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode,
                                         proc.stderr.decode(errors="replace")))
    with open(report) as f:
        user, system, rss = f.read().split()[-3:]
    return elapsed, float(user) + float(system), int(rss)


def bench_bundle(driver, bundle, rounds):
    make, label, default_rounds = BUNDLES[bundle]
    rounds = rounds or default_rounds
    work = tempfile.mkdtemp(prefix="copy-bench-")
    try:
        src = os.path.join(work, "vol", "App.app")
        dst = os.path.join(work, "apps", "App.app")
        os.makedirs(os.path.join(work, "apps"))
        files = make(src)
        size = tree_size(src)
        print("bundle %s: %.0f MiB in %d small files and %d directories"
              % (bundle, size / MIB, files, sum(len(d) for _, d, _ in os.walk(src))))

        def prepare(with_placeholder):
            shutil.rmtree(dst, ignore_errors=True)
            shutil.rmtree(dst + ".backup", ignore_errors=True)
            if with_placeholder:
                os.mkdir(dst)  # the installed app the step moves aside
            os.sync()

        methods = {
            "step": (True, [driver, src, dst]),
            "cp -a && sync -f": (False, ["sh", "-c", 'cp -a "$1" "$2" && sync -f "$2"',
                                         "sh", src, dst]),
            "cp -a": (False, ["cp", "-a", src, dst]),
            "tar pipe": (False, ["sh", "-c", 'mkdir "$2" && tar -C "$1" -cf - . | tar -C "$2" -xf -',
                                 "sh", src, dst]),
        }
        names = list(methods)
        wall = {n: [] for n in names}
        cpu = {n: [] for n in names}
        peak_rss = {n: 0 for n in names}
        report = os.path.join(work, "time.out")
        for r in range(rounds + 1):  # round 0 warms the cache, untimed
            order = names[r % len(names):] + names[:r % len(names)]
            for n in order:
                placeholder, argv = methods[n]
                prepare(placeholder)
                seconds, cpu_seconds, rss = run_timed(argv, report)
                if r > 0:
                    wall[n].append(seconds)
                    cpu[n].append(cpu_seconds)
                    peak_rss[n] = max(peak_rss[n], rss)
        prepare(False)

        med = {n: statistics.median(wall[n]) for n in names}
        best = {n: min(wall[n]) for n in names}
        cpu_med = {n: statistics.median(cpu[n]) for n in names}
        print("%d rounds; wall seconds per run, CPU = user + system of the copying processes"
              % rounds)
        for n in names:
            print("%-16s wall median %.3f  best %.3f  CPU median %.3f  peak RSS %.1f MiB  (wall: %s)"
                  % (n, med[n], best[n], cpu_med[n], peak_rss[n] / 1024,
                     " ".join("%.3f" % t for t in wall[n])))
        for other, target in (("cp -a && sync -f", "<= 1.0"), ("cp -a", "none: no flush"),
                              ("tar pipe", "none: no flush")):
            print("step / %-16s wall median %.2f  best %.2f  CPU %.2f  (target %s)"
                  % (other, med["step"] / med[other], best["step"] / best[other],
                     cpu_med["step"] / cpu_med[other], target))
        print("step peak RSS %.1f MiB  (target < 16)" % (peak_rss["step"] / 1024))
        results = os.environ.get("UPDATER_BENCH_RESULTS")
        if results:  # rows for `make bench`'s table
            with open(results, "a") as f:
                for other in ("cp -a && sync -f", "cp -a", "tar pipe"):
                    f.write("copy\t%s\tstep\t%.3f\t%s\t%.3f\t%.1f\n"
                            % (label % (size / MIB), med["step"], other, med[other],
                               peak_rss["step"] / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    driver = os.path.abspath(args.pop(0))
    rounds = int(args.pop(0)) if args and args[0].isdigit() else None
    bundles = args or list(BUNDLES)
    for bundle in bundles:
        if bundle not in BUNDLES:
            sys.exit("unknown bundle %r: one of %s" % (bundle, ", ".join(BUNDLES)))
    for bundle in bundles:
        bench_bundle(driver, bundle, rounds)


if __name__ == "__main__":
    main()
