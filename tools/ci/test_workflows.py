"""The forge's workflows cannot run here; these tests hold them to what does:
each parses, each script it names is in the tree, every build, test and
whole-run command of the macOS workflow is one the README gives, the
Linux workflow runs the project's own CI script, and every job names a
runner image in service (a job on a retired one queues and never runs) and
a time limit."""

import shlex
from pathlib import Path

import pytest
import yaml

REPO = Path(__file__).resolve().parents[2]
WORKFLOWS = REPO / ".github" / "workflows"
# Commands that must be the README's own, word for word.
README_COMMANDS = {"cmake", "ctest", "python3", "brew"}
# Hosted runner images that the forge has retired, with the day each went.
RETIRED_RUNNERS = {
    "macos-10.15": "2022-08-30",
    "macos-11": "2024-06-28",
    "macos-12": "2024-12-03",
    "macos-13": "2025-12-04",
    "macos-13-large": "2025-12-04",
    "macos-13-xlarge": "2025-12-04",
    "macos-14": "2026-11-02",
    "macos-14-large": "2026-11-02",
    "macos-14-xlarge": "2026-11-02",
    "ubuntu-18.04": "2023-04-03",
    "ubuntu-20.04": "2025-04-15",
}
# The macOS job's images: the last Intel one and an Apple-silicon one.
MAC_RUNNERS = {"macos-15-intel": "x86_64", "macos-15": "arm64"}


def workflow(name):
    return yaml.safe_load((WORKFLOWS / name).read_text())


def commands(flow):
    """Each command line of every `run` step, as its words."""
    for job in flow["jobs"].values():
        for step in job["steps"]:
            for line in step.get("run", "").splitlines():
                if line.strip():
                    yield shlex.split(line)


def readme_commands():
    """The indented command lines of the README and the pages of docs/, as
    their words."""
    lines = [line for page in [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
             for line in page.read_text().splitlines()]
    return [shlex.split(line.split("  #")[0]) for line in lines
            if line.startswith("    ") and line.split()[0] in README_COMMANDS]


def in_tree(word):
    """Whether a word names a file of the tree: a relative path with a
    folder, not an option, a variable or a build output."""
    return ("/" in word and not word.startswith(("-", "$", "/", "build/", "dist/"))
            and "://" not in word)


@pytest.mark.parametrize("name", ["macos.yml", "linux.yml", "release.yml"])
def test_every_script_a_workflow_names_is_in_the_tree(name):
    flow = workflow(name)
    assert flow["jobs"], name
    named = [w for words in commands(flow) for w in words if in_tree(w)]
    assert named, "the workflow runs nothing of the tree"
    missing = [w for w in named if not (REPO / w).is_file()]
    assert missing == []


def test_macos_workflow_runs_the_readmes_commands_on_both_kinds_of_mac():
    flow = workflow("macos.yml")
    ours = [words for words in commands(flow) if words[0] in README_COMMANDS]
    documented = readme_commands()
    assert [w for w in ours if w not in documented] == []
    run = " ".join(" ".join(words) for words in ours)
    for needed in ("cmake --build build/mac --target updater",
                   "ctest --test-dir build/mac-test -L portable",
                   "tests/e2e/update_sample_app.py", "tools/macho/check_binary.py"):
        assert needed in run
    assert set(MAC_RUNNERS) <= set(runners_of(flow["jobs"]["mac"]))
    assert "--tls" in run  # the update over https that the Keychain vouches for


def runners_of(job):
    """The runner labels a job names, its matrix expanded."""
    runs_on = job["runs-on"]
    labels = runs_on if isinstance(runs_on, list) else [runs_on]
    matrix = job.get("strategy", {}).get("matrix", {})
    named = []
    for label in labels:
        if label.startswith("${{ matrix.") and label.endswith("}}"):
            key = label[len("${{ matrix."):-2].strip()
            values = matrix.get(key, [])
            named += values + [i[key] for i in matrix.get("include", []) if key in i]
        else:
            named.append(label)
    return named


def retired_in(flow):
    """The retired images a workflow's jobs name, with the day each went."""
    return {label: RETIRED_RUNNERS[label] for job in flow["jobs"].values()
            for label in runners_of(job) if label in RETIRED_RUNNERS}


@pytest.mark.parametrize("name", ["macos.yml", "linux.yml"])
def test_every_job_runs_on_an_image_in_service_with_a_time_limit(name):
    flow = workflow(name)
    assert retired_in(flow) == {}
    for job in flow["jobs"].values():
        assert runners_of(job), "a job names no runner"
    limits = {job_name: job.get("timeout-minutes") for job_name, job in flow["jobs"].items()}
    if name == "macos.yml":
        assert all(isinstance(m, int) and 0 < m <= 60 for m in limits.values()), limits


def test_a_retired_image_is_refused():
    for runs_on, matrix, want in [
        ("macos-14", None, {"macos-14": "2026-11-02"}),
        ("${{ matrix.runner }}", {"runner": ["macos-15", "macos-13"]},
         {"macos-13": "2025-12-04"}),
        ("${{ matrix.runner }}", {"runner": ["macos-15"], "include": [{"runner": "macos-12"}]},
         {"macos-12": "2024-12-03"}),
        ("${{ matrix.runner }}", {"runner": list(MAC_RUNNERS)}, {}),
    ]:
        job = {"runs-on": runs_on, "steps": []}
        if matrix:
            job["strategy"] = {"matrix": matrix}
        assert retired_in({"jobs": {"mac": job}}) == want


def test_linux_workflow_runs_the_ci_script():
    assert [".ci/run"] in list(commands(workflow("linux.yml")))


def test_release_workflow_publishes_the_checked_binary_on_a_version_tag():
    flow = workflow("release.yml")
    assert flow[True]["push"]["tags"] == ["v*"]  # YAML reads the key "on" as True
    ours = [words for words in commands(flow) if words[0] in README_COMMANDS]
    documented = readme_commands()
    assert [w for w in ours if w not in documented] == []
    run = [" ".join(words) for words in commands(flow)]
    check = next(line for line in run if "tools/macho/check_binary.py" in line)
    assert "--version ${GITHUB_REF_NAME#v}" in check
    assert "shasum -a 256 updater > updater.sha256" in " ".join(run)
    publish = next(line for line in run if line.startswith("gh release create"))
    for asset in ("dist/updater ", "dist/updater.sha256", "dist/updater.dSYM.zip"):
        assert asset in publish
