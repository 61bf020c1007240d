"""The forge's workflows cannot run here; these tests hold every workflow in
.github/workflows to what does run here and to what a real run needs:

- each parses, and each script it names is in the tree;
- every `cmake`, `ctest`, `python3` and `brew` command of the macOS and
  release workflows is one the README or docs/ give, word for word, and the
  Linux workflow runs the project's own CI script;
- every job of every workflow names only runner labels from the list of
  those in service below (a retired image queues and never runs, a typo
  never finds a machine) and a time limit, and no step a longer one; a job
  that calls another workflow names a file of the tree that can be called;
- every workflow reads the repository only, and the one job that publishes
  a release alone may write; every checkout keeps no credentials, at the
  release of actions/checkout named below;
- a Mac job that runs `brew` keeps Homebrew from updating itself, each
  `codesign --verify` and each whole update has a time limit, and a job
  that runs a whole update prints `hdiutil info` and the updater's log when
  it fails;
- the macOS workflow runs the portable tests failing when none is
  selected, runs the update over https once refused before the test CA is
  trusted, checks the trust, then completes it, runs the four signing
  cases with both refusals before either completion, its code-signing
  identities in a keychain of the job's own that is made and opened to
  codesign before them and deleted at the end whatever happened, with no
  password written into the workflow and no key or password in the log or
  left on disk, and writes the result of the runner it only tries into the
  job summary;
- the release workflow waits for the macOS workflow, strips the binary and
  signs it ad hoc as a whole, checks that its .dSYM matches and holds
  DWARF, runs a whole update with the very file it publishes, and
  publishes it with the licence and the notices, replacing the assets of an
  earlier run.

Each check is a function that returns the problems it finds, so that the
tests below also show it finding them in a workflow made wrong on purpose."""

import copy
import re
import shlex
from pathlib import Path

import pytest
import yaml

REPO = Path(__file__).resolve().parents[2]
WORKFLOWS = REPO / ".github" / "workflows"
WORKFLOW_NAMES = sorted(path.name for path in WORKFLOWS.glob("*.yml"))
# Commands that must be the README's own, word for word.
README_COMMANDS = {"cmake", "ctest", "python3", "brew"}
# The forge's hosted runner labels in service. Add one only from the forge's
# list of runner images; a label not here fails the test.
RUNNERS_IN_SERVICE = {
    "ubuntu-latest", "ubuntu-24.04", "ubuntu-24.04-arm",
    "ubuntu-22.04", "ubuntu-22.04-arm",  # retired on 2027-04-17
    "macos-latest", "macos-15", "macos-15-intel", "macos-26",
}
# Hosted runner images that the forge has retired, with the day each went,
# for the message.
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
# The newest macOS image, tried without failing the run.
TRIED_RUNNER = "macos-26"
# The longest a job may run; the forge's own limit is six hours.
MAX_JOB_MINUTES = 120
# The release of actions/checkout whose runtime is the runners' current Node.
CHECKOUT = "actions/checkout@v7"


def workflow(name):
    return yaml.safe_load((WORKFLOWS / name).read_text())


def triggers(flow):
    """The workflow's `on`, which YAML 1.1 reads as the key True."""
    return flow.get("on", flow.get(True)) or {}


def steps_of(flow):
    """Each step of every job that runs steps, with its job's name."""
    for job_name, job in flow["jobs"].items():
        for step in job.get("steps", []):
            yield job_name, step


def command_lines(step):
    """The command lines of a `run` step: neither comments nor the text of a
    here-document."""
    lines, ending = [], None
    for line in (line.strip() for line in step.get("run", "").splitlines()):
        if ending is not None:
            ending = None if line == ending else ending
        elif line and not line.startswith("#"):
            lines.append(line)
            if "<<" in line:
                ending = line.split("<<", 1)[1].split()[0].strip("'\"")
    return lines


def commands(flow):
    """Each command line of every `run` step, as its words."""
    for _, step in steps_of(flow):
        for line in command_lines(step):
            yield shlex.split(line)


def run_text(flow):
    return "\n".join(" ".join(words) for words in commands(flow))


def readme_commands():
    """The indented command lines of the README and the pages of docs/, as
    their words."""
    lines = [line for page in [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
             for line in page.read_text().splitlines()]
    return [shlex.split(line.split("  #")[0]) for line in lines
            if line.startswith("    ") and line.split()[0] in README_COMMANDS]


def in_tree(word):
    """Whether a word names a file of the tree: a relative path with a
    folder, not an option, a pattern, a variable or a build output."""
    return (re.fullmatch(r"[\w.-]+(/[\w.-]+)+", word) is not None
            and not word.startswith(("-", "build/", "dist/")))


def runners_of(job):
    """The runner labels a job names, its matrix expanded."""
    runs_on = job.get("runs-on", [])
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


# ---- the checks: each returns the problems it finds ----------------------


def undocumented_commands(flow):
    """The cmake, ctest, python3 and brew commands that no page gives."""
    documented = readme_commands()
    return [" ".join(words) for words in commands(flow)
            if words[0] in README_COMMANDS and words not in documented]


def runner_problems(flow):
    """Runner labels not in service (a retired one with the day it went),
    and jobs that name none."""
    problems = []
    for job_name, job in flow["jobs"].items():
        if "uses" in job:
            continue  # the called workflow's jobs name their own
        labels = runners_of(job)
        if not labels:
            problems.append(f"{job_name}: names no runner")
        for label in labels:
            if label in RETIRED_RUNNERS:
                problems.append(f"{job_name}: {label} retired on {RETIRED_RUNNERS[label]}")
            elif label not in RUNNERS_IN_SERVICE:
                problems.append(f"{job_name}: {label} is not a runner label in service")
    return problems


def time_limit_problems(flow):
    """Jobs without a time limit of at most MAX_JOB_MINUTES, and steps with
    a limit longer than their job's."""
    problems = []
    for job_name, job in flow["jobs"].items():
        if "uses" in job:
            continue  # limited by the called workflow's jobs
        limit = job.get("timeout-minutes")
        if not (isinstance(limit, int) and 0 < limit <= MAX_JOB_MINUTES):
            problems.append(f"{job_name}: time limit {limit!r}")
            continue
        for step in job.get("steps", []):
            step_limit = step.get("timeout-minutes")
            if step_limit is not None and not (isinstance(step_limit, int)
                                               and 0 < step_limit <= limit):
                problems.append(f"{job_name}: step {step.get('name')!r} limit {step_limit!r}")
    return problems


def called_workflow_problems(flow):
    """Jobs that call a workflow which is not a file of the tree or cannot be
    called."""
    problems = []
    for job_name, job in flow["jobs"].items():
        uses = job.get("uses")
        if uses is None:
            continue
        path = REPO / uses[len("./"):] if uses.startswith("./") else None
        if path is None or not path.is_file():
            problems.append(f"{job_name}: calls {uses}, not a workflow of the tree")
        elif "workflow_call" not in triggers(yaml.safe_load(path.read_text())):
            problems.append(f"{job_name}: {uses} has no workflow_call")
    return problems


def publishes(job):
    return any(line.startswith("gh release") for step in job.get("steps", [])
               for line in command_lines(step))


def permission_problems(flow):
    """A workflow that does not read the repository only, a job that may
    write without publishing a release, or a publishing job that may not."""
    problems = []
    if flow.get("permissions") != {"contents": "read"}:
        problems.append(f"workflow permissions {flow.get('permissions')!r}")
    for job_name, job in flow["jobs"].items():
        wanted = {"contents": "write"} if publishes(job) else None
        if job.get("permissions") != wanted:
            problems.append(f"{job_name}: permissions {job.get('permissions')!r}")
    return problems


def checkout_problems(flow):
    """Checkouts at another release, or keeping the token in the clone."""
    problems = []
    for job_name, step in steps_of(flow):
        uses = step.get("uses", "")
        if not uses.startswith("actions/checkout@"):
            continue
        if uses != CHECKOUT:
            problems.append(f"{job_name}: {uses}, not {CHECKOUT}")
        if step.get("with", {}).get("persist-credentials") is not False:
            problems.append(f"{job_name}: checkout keeps its credentials")
    return problems


def mac_job_problems(flow):
    """Homebrew left to update itself, a `codesign --verify` without a time
    limit, and a job that runs a whole update without printing `hdiutil
    info` and the updater's log when it fails."""
    problems = []
    for job_name, job in flow["jobs"].items():
        steps = job.get("steps", [])
        lines = [(step, line) for step in steps for line in command_lines(step)]
        env = {**flow.get("env", {}), **job.get("env", {})}
        if any(line.startswith("brew ") for _, line in lines) and \
                str(env.get("HOMEBREW_NO_AUTO_UPDATE")) != "1":
            problems.append(f"{job_name}: brew without HOMEBREW_NO_AUTO_UPDATE=1")
        for step, line in lines:
            if (line.startswith("codesign --verify") or "tests/e2e/update_sample_app.py" in line) \
                    and "timeout-minutes" not in step:
                problems.append(f"{job_name}: {line!r} without a time limit")
        if any("tests/e2e/update_sample_app.py" in line for _, line in lines):
            shown = [" ".join(command_lines(step)) for step in steps
                     if str(step.get("if", "")).startswith("failure()")]
            if not any("hdiutil info" in s and "/tmp/updater.log" in s for s in shown):
                problems.append(f"{job_name}: no hdiutil info and updater log on failure")
    return problems


def position(lines, text):
    """The index of the first line holding `text`, or None."""
    return next((i for i, line in enumerate(lines) if text in line), None)


def https_proof_problems(flow):
    """The update over https must first be refused, then the CA trusted and
    the trust checked, then the update completed."""
    lines = [" ".join(words) for words in commands(flow)]
    refused = position(lines, "--expect-certificate-error")
    trusted = position(lines, "security add-trusted-cert")
    checked = position(lines, "security verify-cert -c build/e2e-ca/server.pem -p ssl")
    completed = next((i for i, line in enumerate(lines) if "--tls" in line
                      and "--expect-certificate-error" not in line), None)
    order = [refused, trusted, checked, completed]
    if None in order or order != sorted(order):
        return [f"refused, trusted, checked, completed at lines {order}"]
    return []


# The signing cases of the whole update: those that must be refused, then
# those that must complete.
SIGNING_REFUSALS = ("other-identity", "altered-resource")
SIGNING_COMPLETIONS = ("same-identity", "ad-hoc")
# The making of the signing keychain, in this order, before the first case.
KEYCHAIN_MADE = ("security create-keychain", "security set-keychain-settings",
                 "security unlock-keychain", "security import", "security set-key-partition-list",
                 "security list-keychains -d user -s")


def signing_problems(flow):
    """The signing cases must each run once, both refusals before either
    completion; the keychain of the identities must be made, unlocked and
    opened to codesign before them and deleted after them in a step that
    always runs; no password may be written into the workflow (each one
    `security` takes is a variable), and no private key or password may be
    printed (cat, echo, printf) or left on disk (the key and PKCS#12 files
    removed in the step that imports them)."""
    steps = [step for _, step in steps_of(flow)]
    lines = [(n, " ".join(shlex.split(line))) for n, step in enumerate(steps)
             for line in command_lines(step)]
    problems = []
    cases = {case: [n for n, line in lines if f"--signing {case}" in line]
             for case in SIGNING_REFUSALS + SIGNING_COMPLETIONS}
    if any(len(found) != 1 for found in cases.values()):
        return [f"each signing case once: {cases}"]
    refusals = [cases[c][0] for c in SIGNING_REFUSALS]
    completions = [cases[c][0] for c in SIGNING_COMPLETIONS]
    if max(refusals) >= min(completions):
        problems.append(f"a completion before a refusal: {cases}")
    first = min(refusals + completions)
    made = [position([line for _, line in lines], text) for text in KEYCHAIN_MADE]
    if None in made or made != sorted(made) or lines[made[-1]][0] >= first:
        problems.append(f"the keychain not made in order before the cases: "
                        f"{dict(zip(KEYCHAIN_MADE, made))}")
    deleted = [n for n, line in lines if "security delete-keychain" in line]
    if not deleted or deleted[0] <= max(refusals + completions) or \
            steps[deleted[0]].get("if") != "always()":
        problems.append(f"the keychain not deleted at the end, always ({deleted})")
    for n, line in lines:
        words = line.split()
        if words[0] == "security":
            given = [after for option, after in zip(words, words[1:]) if option in ("-p", "-P")]
            if any(not value.startswith("$") for value in given):
                problems.append(f"a password written into the workflow: {line!r}")
        if words[0] in ("cat", "echo", "printf") and \
                re.search(r"\.key\b|\.p12\b|password", line, re.I):
            problems.append(f"a key or password printed: {line!r}")
    imports = [n for n, line in lines if line.startswith("security import")]
    if imports and not any(n == imports[-1] and line.startswith("rm ") and ".key" in line
                           and ".p12" in line for n, line in lines):
        problems.append("the private keys are not removed where they are imported")
    return problems


def release_problems(flow):
    """What the release must do before it publishes, and how it publishes."""
    problems = []
    jobs = flow["jobs"]
    callers = [name for name, job in jobs.items()
               if job.get("uses") == "./.github/workflows/macos.yml"]
    publishing = [name for name, job in jobs.items() if publishes(job)]
    if len(callers) != 1 or len(publishing) != 1:
        return [f"jobs calling the macOS workflow {callers}, publishing {publishing}"]
    needs = jobs[publishing[0]].get("needs", [])
    if callers[0] not in (needs if isinstance(needs, list) else [needs]):
        problems.append("the release does not wait for the macOS workflow")
    lines = [" ".join(shlex.split(line)) for step in jobs[publishing[0]]["steps"]
             for line in command_lines(step)]
    # In this order, on the file published: the .dSYM from the unstripped
    # binary, strip, one ad-hoc signature of the universal file, the checks,
    # the whole update, the publication.
    order = ["dsymutil dist/updater -o dist/updater.dSYM", "strip dist/updater",
             "codesign --force --sign - dist/updater", "dwarfdump --uuid dist/updater",
             "codesign --verify --strict --verbose=2 dist/updater",
             "python3 tools/macho/check_binary.py dist/updater",
             "shasum -a 256 updater > updater.sha256",
             "python3 tests/e2e/update_sample_app.py dist/updater",
             "shasum -a 256 -c updater.sha256", "gh release upload"]
    found = [position(lines, text) for text in order]
    if None in found or found != sorted(found):
        problems.append(f"release steps out of order or missing: {dict(zip(order, found))}")
    for needed in ("dwarfdump --uuid dist/updater.dSYM", "--version ${GITHUB_REF_NAME#v}"):
        if position(lines, needed) is None:
            problems.append(f"no {needed!r}")
    for command in ("gh release upload", "gh release create"):
        line = lines[position(lines, command) or 0]
        if not line.startswith(command) or "${assets[@]}" not in line:
            problems.append(f"{command} does not take the assets")
    upload = lines[position(lines, "gh release upload") or 0]
    if "--clobber" not in upload:
        problems.append("a re-run does not replace the assets")
    assets = lines[position(lines, "assets=(") or 0]
    for asset in ("dist/updater ", "dist/updater.sha256", "dist/updater.dSYM.zip",
                  "dist/LICENSE", "dist/THIRD_PARTY_NOTICES.md"):
        if asset not in assets + " ":
            problems.append(f"{asset.strip()} is not published")
    notes = "\n".join(step.get("run", "") for step in jobs[publishing[0]]["steps"])
    for said in ("signed ad hoc", "not notarized", "docs/app-guide.md"):
        if said not in notes:
            problems.append(f"the notes do not say {said!r}")
    return problems


# ---- the workflows of the tree --------------------------------------------


def test_the_workflows_are_the_three_known_ones():
    assert WORKFLOW_NAMES == ["linux.yml", "macos.yml", "release.yml"]


@pytest.mark.parametrize("name", WORKFLOW_NAMES)
def test_every_script_a_workflow_names_is_in_the_tree(name):
    flow = workflow(name)
    assert flow["jobs"], name
    named = [w for words in commands(flow) for w in words if in_tree(w)]
    assert named, "the workflow runs nothing of the tree"
    missing = [w for w in named if not (REPO / w).is_file()]
    assert missing == []


@pytest.mark.parametrize("name", WORKFLOW_NAMES)
def test_every_job_runs_on_a_runner_in_service_with_a_time_limit(name):
    flow = workflow(name)
    assert runner_problems(flow) == []
    assert time_limit_problems(flow) == []
    assert called_workflow_problems(flow) == []


@pytest.mark.parametrize("name", WORKFLOW_NAMES)
def test_every_workflow_reads_only_and_its_checkouts_keep_no_token(name):
    flow = workflow(name)
    assert permission_problems(flow) == []
    assert checkout_problems(flow) == []
    assert any(step.get("uses") == CHECKOUT for _, step in steps_of(flow))


@pytest.mark.parametrize("name", WORKFLOW_NAMES)
def test_mac_jobs_keep_brew_still_limit_codesign_and_say_why_they_failed(name):
    assert mac_job_problems(workflow(name)) == []


def test_macos_workflow_runs_the_readmes_commands_on_both_kinds_of_mac():
    flow = workflow("macos.yml")
    assert undocumented_commands(flow) == []
    run = run_text(flow)
    for needed in ("cmake --build build/mac --target updater",
                   "ctest --test-dir build/mac-test -L portable --no-tests=error",
                   "tests/e2e/update_sample_app.py", "tools/macho/check_binary.py"):
        assert needed in run
    assert set(MAC_RUNNERS) <= set(runners_of(flow["jobs"]["mac"]))
    assert "workflow_call" in triggers(flow)  # the release waits for it
    assert triggers(flow)["push"] == {"branches": ["**"]}  # a tag runs it once, via the release


def test_macos_workflow_proves_the_keychain_trust_by_a_refusal_first():
    assert https_proof_problems(workflow("macos.yml")) == []


def test_macos_workflow_proves_the_signature_check_by_refusals_first():
    assert signing_problems(workflow("macos.yml")) == []


def test_macos_workflow_reports_the_tried_runner_in_the_job_summary():
    job = workflow("macos.yml")["jobs"]["mac"]
    assert TRIED_RUNNER in runners_of(job)
    assert job["continue-on-error"] == f"${{{{ matrix.runner == '{TRIED_RUNNER}' }}}}"
    last = job["steps"][-1]
    assert last["if"] == "always()"
    assert "$GITHUB_STEP_SUMMARY" in last["run"] and last["env"]["RESULT"] == "${{ job.status }}"


def test_linux_workflow_runs_the_ci_script():
    assert [".ci/run"] in list(commands(workflow("linux.yml")))


def test_release_workflow_publishes_the_binary_it_proved_on_a_version_tag():
    flow = workflow("release.yml")
    assert triggers(flow)["push"]["tags"] == ["v*"]
    assert undocumented_commands(flow) == []
    assert release_problems(flow) == []


# ---- each check finds what it is for -----------------------------------------


def a_job(**fields):
    job = {"runs-on": "macos-15", "timeout-minutes": 30, "steps": []}
    job.update(fields)
    return {k: v for k, v in job.items() if v is not None}


def test_runner_labels_out_of_service_are_refused():
    for job, want in [
        (a_job(**{"runs-on": "macos-14"}), ["mac: macos-14 retired on 2026-11-02"]),
        (a_job(**{"runs-on": "macos-15-intell"}),
         ["mac: macos-15-intell is not a runner label in service"]),
        (a_job(**{"runs-on": "${{ matrix.runner }}",
                  "strategy": {"matrix": {"runner": ["macos-15", "macos-13"]}}}),
         ["mac: macos-13 retired on 2025-12-04"]),
        (a_job(**{"runs-on": "${{ matrix.runner }}",
                  "strategy": {"matrix": {"runner": ["macos-15"],
                                          "include": [{"runner": "ubuntu-20.04"}]}}}),
         ["mac: ubuntu-20.04 retired on 2025-04-15"]),
        (a_job(**{"runs-on": None}), ["mac: names no runner"]),
        (a_job(**{"runs-on": "${{ matrix.runner }}",
                  "strategy": {"matrix": {"runner": list(MAC_RUNNERS) + [TRIED_RUNNER]}}}), []),
        ({"uses": "./.github/workflows/macos.yml"}, []),
    ]:
        assert runner_problems({"jobs": {"mac": job}}) == want, job


def test_jobs_without_a_time_limit_are_refused():
    for job, want in [
        (a_job(**{"timeout-minutes": None}), ["mac: time limit None"]),
        (a_job(**{"timeout-minutes": 360}), ["mac: time limit 360"]),
        (a_job(**{"timeout-minutes": "${{ inputs.limit }}"}),
         ["mac: time limit '${{ inputs.limit }}'"]),
        (a_job(steps=[{"name": "long", "run": "x", "timeout-minutes": 45}]),
         ["mac: step 'long' limit 45"]),
        (a_job(steps=[{"name": "short", "run": "x", "timeout-minutes": 5}]), []),
        ({"uses": "./.github/workflows/macos.yml"}, []),
    ]:
        assert time_limit_problems({"jobs": {"mac": job}}) == want, job


def test_a_called_workflow_must_be_in_the_tree_and_callable():
    for uses, want in [
        ("./.github/workflows/macos.yml", []),
        ("./.github/workflows/linux.yml", ["mac: ./.github/workflows/linux.yml has no workflow_call"]),
        ("./.github/workflows/mac.yml", ["mac: calls ./.github/workflows/mac.yml, not a workflow of the tree"]),
        ("octo/repo/.github/workflows/x.yml@v1",
         ["mac: calls octo/repo/.github/workflows/x.yml@v1, not a workflow of the tree"]),
    ]:
        assert called_workflow_problems({"jobs": {"mac": {"uses": uses}}}) == want


def test_write_permission_only_where_a_release_is_published():
    publish = {"run": "gh release create v1 dist/updater"}
    for flow, want in [
        ({"permissions": {"contents": "read"}, "jobs": {"a": a_job()}}, []),
        ({"jobs": {"a": a_job()}}, ["workflow permissions None"]),
        ({"permissions": {"contents": "write"}, "jobs": {"a": a_job()}},
         ["workflow permissions {'contents': 'write'}"]),
        ({"permissions": {"contents": "read"},
          "jobs": {"a": a_job(permissions={"contents": "write"})}},
         ["a: permissions {'contents': 'write'}"]),
        ({"permissions": {"contents": "read"}, "jobs": {"a": a_job(steps=[publish])}},
         ["a: permissions None"]),
        ({"permissions": {"contents": "read"},
          "jobs": {"a": a_job(steps=[publish], permissions={"contents": "write"})}}, []),
    ]:
        assert permission_problems(flow) == want, flow


def test_checkouts_at_another_release_or_keeping_the_token_are_refused():
    for step, want in [
        ({"uses": CHECKOUT, "with": {"persist-credentials": False}}, []),
        ({"uses": "actions/checkout@v4", "with": {"persist-credentials": False}},
         [f"a: actions/checkout@v4, not {CHECKOUT}"]),
        ({"uses": CHECKOUT}, ["a: checkout keeps its credentials"]),
        ({"uses": CHECKOUT, "with": {"persist-credentials": "false"}},
         ["a: checkout keeps its credentials"]),
    ]:
        assert checkout_problems({"jobs": {"a": a_job(steps=[step])}}) == want, step


def test_mac_job_faults_are_found():
    e2e = {"run": "python3 tests/e2e/update_sample_app.py dist/updater", "timeout-minutes": 10}
    shown = {"if": "failure()", "run": "hdiutil info || true\ntail -n 200 /tmp/updater.log"}
    for job, want in [
        (a_job(env={"HOMEBREW_NO_AUTO_UPDATE": "1"}, steps=[{"run": "brew install googletest"}]),
         []),
        (a_job(steps=[{"run": "brew install googletest"}]),
         ["mac: brew without HOMEBREW_NO_AUTO_UPDATE=1"]),
        (a_job(steps=[{"run": "codesign --verify --strict dist/updater"}]),
         ["mac: 'codesign --verify --strict dist/updater' without a time limit"]),
        (a_job(steps=[{"run": "codesign --verify x", "timeout-minutes": 2}]), []),
        (a_job(steps=[e2e]), ["mac: no hdiutil info and updater log on failure"]),
        (a_job(steps=[e2e, {"if": "failure()", "run": "hdiutil info"}]),
         ["mac: no hdiutil info and updater log on failure"]),
        (a_job(steps=[e2e, shown]), []),
        (a_job(steps=[{"run": e2e["run"]}, shown]),
         [f"mac: {e2e['run']!r} without a time limit"]),
    ]:
        assert mac_job_problems({"jobs": {"mac": job}}) == want, job


def test_an_https_proof_without_its_refusal_first_is_refused():
    flow = workflow("macos.yml")
    steps = flow["jobs"]["mac"]["steps"]
    refusal = next(i for i, s in enumerate(steps) if "--expect-certificate-error" in s.get("run", ""))
    without = copy.deepcopy(flow)
    del without["jobs"]["mac"]["steps"][refusal]
    moved = copy.deepcopy(flow)
    moved["jobs"]["mac"]["steps"].append(moved["jobs"]["mac"]["steps"].pop(refusal))
    unchecked = copy.deepcopy(flow)
    for step in unchecked["jobs"]["mac"]["steps"]:
        step["run"] = "\n".join(line for line in step.get("run", "").splitlines()
                                if "verify-cert" not in line)
    for broken in (without, moved, unchecked):
        assert https_proof_problems(broken) != []


def test_a_signature_proof_out_of_order_or_leaking_is_refused():
    flow = workflow("macos.yml")

    def step_of(text):
        steps = flow["jobs"]["mac"]["steps"]
        return next(i for i, s in enumerate(steps) if text in s.get("run", ""))

    def moved(text, to):
        broken = copy.deepcopy(flow)
        steps = broken["jobs"]["mac"]["steps"]
        steps.insert(to, steps.pop(step_of(text)))
        return broken

    def edited(text, old, new):
        broken = copy.deepcopy(flow)
        step = broken["jobs"]["mac"]["steps"][step_of(text)]
        step["run"] = step["run"].replace(old, new)
        return broken

    never_always = copy.deepcopy(flow)
    del never_always["jobs"]["mac"]["steps"][step_of("security delete-keychain")]["if"]
    making = "security create-keychain"
    for broken in (moved("--signing other-identity", len(flow["jobs"]["mac"]["steps"]) - 3),
                   moved("--signing ad-hoc", step_of("--signing other-identity")),
                   moved(making, step_of("--signing altered-resource")),
                   edited("--signing same-identity", "same-identity", "ad-hoc"),
                   moved("security delete-keychain", step_of(making) + 1), never_always,
                   edited(making, "unlock-keychain -p \"$password\"", "unlock-keychain -p e2e"),
                   edited(making, "rm -f A.key B.key A.p12 B.p12", "rm -f A.csr B.csr"),
                   edited(making, "\ndone\n", "\n  cat \"$who.key\"\ndone\n"),
                   edited(making, "\ndone\n", "\n  echo \"$password\"\ndone\n")):
        assert signing_problems(broken) != []


def test_a_release_that_publishes_what_it_did_not_prove_is_refused():
    flow = workflow("release.yml")
    job = next(name for name, j in flow["jobs"].items() if publishes(j))

    def without(text):
        broken = copy.deepcopy(flow)
        for step in broken["jobs"][job]["steps"]:
            step["run"] = "\n".join(line for line in step.get("run", "").splitlines()
                                    if text not in line)
        return broken

    def replaced(old, new):
        broken = copy.deepcopy(flow)
        for step in broken["jobs"][job]["steps"]:
            if "run" in step:
                step["run"] = step["run"].replace(old, new)
        return broken

    not_waiting = copy.deepcopy(flow)
    del not_waiting["jobs"][job]["needs"]
    for broken in (not_waiting, without("strip dist/updater"),
                   without("codesign --force --sign -"), without("dwarfdump --uuid dist/updater.dSYM"),
                   without("update_sample_app.py"),
                   replaced("update_sample_app.py dist/updater",
                            "update_sample_app.py build/release-mac/cmd/updater/updater"),
                   replaced(" --clobber", ""), replaced(" dist/LICENSE", ""),
                   replaced("not notarized", "notarized")):
        assert release_problems(broken) != []
