"""The forge's workflows cannot run here; these tests hold them to what does:
each parses, each script it names is in the tree, every build, test and
whole-run command of the macOS workflow is one the README gives, and the
Linux workflow runs the project's own CI script."""

import shlex
from pathlib import Path

import pytest
import yaml

REPO = Path(__file__).resolve().parents[2]
WORKFLOWS = REPO / ".github" / "workflows"
# Commands that must be the README's own, word for word.
README_COMMANDS = {"cmake", "ctest", "python3", "brew"}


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
    runners = flow["jobs"]["mac"]["strategy"]["matrix"]["runner"]
    assert "macos-13" in runners and "macos-14" in runners  # x86_64, arm64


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
