"""The examples of starting the updater from an app, run here: the shell
script and the Electron example (under Node, with a stand-in for Electron's
`app`) against a stub helper, and the Electron example's outcome reader over
the logs of real runs of the built updater (in a sandbox, as root)."""

import functools
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parent
REPO = EXAMPLES.parent
sys.path.insert(0, str(REPO / "tools" / "testbed"))

import sample_app  # noqa: E402
from sandbox import Sandbox  # noqa: E402

NODE = os.environ.get("UPDATER_NODE", "node")
SHELL_SCRIPT = EXAMPLES / "shell" / "start-updater.sh"
RUN_JS = EXAMPLES / "electron" / "testing" / "run.js"
MARKER = "# updater started by the app at "
SHA256 = "0123456789abcdef" * 4
# Records its arguments, one a line, beside itself, then stays a moment.
STUB_HELPER = '#!/bin/sh\nprintf "%s\\n" "$@" > "$0.args.tmp"\nmv "$0.args.tmp" "$0.args"\n'


def write_helper(path, text=STUB_HELPER, mode=0o755):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(mode)
    return path


def helper_args(helper, timeout=10):
    """The arguments the stub helper was started with, once it has run."""
    args = Path(f"{helper}.args")
    deadline = time.monotonic() + timeout
    while not args.exists():
        assert time.monotonic() < deadline, "the helper never ran"
        time.sleep(0.02)
    return args.read_text().splitlines()


def outcome(log):
    done = subprocess.run([NODE, RUN_JS, "outcome", str(log)], capture_output=True, text=True,
                          check=True, timeout=30)
    return json.loads(done.stdout)


# ---- the shell script ----------------------------------------------------------

def run_shell(tmp_path, app_arg, sha256=SHA256):
    return subprocess.run(["sh", SHELL_SCRIPT, app_arg, "https://example.com/App-2.0.dmg", sha256,
                           "4242"], env={**os.environ, "HOME": str(tmp_path / "home")},
                          capture_output=True, text=True, timeout=30)


# The updater takes hexadecimal digits in either case, and so do the examples.
CHECKSUMS = {"lower-case": SHA256, "upper-case": SHA256.upper(),
             "mixed-case": "".join(c.upper() if i % 3 else c for i, c in enumerate(SHA256))}


@pytest.mark.parametrize("case", list(CHECKSUMS))
@pytest.mark.parametrize("suffix", ["", "/", "//"])
def test_shell_script_starts_the_helper_with_the_bundle_path(tmp_path, suffix, case):
    app = tmp_path / "Apps" / "App.app"
    helper = write_helper(app / "Contents" / "Helpers" / "updater")
    done = run_shell(tmp_path, f"{app}{suffix}", CHECKSUMS[case])
    assert (done.returncode, done.stderr) == (0, "")
    assert helper_args(helper) == ["--download-url=https://example.com/App-2.0.dmg",
                                   f"--checksum={CHECKSUMS[case]}", f"--app-path={app}",
                                   "--pid=4242"]
    log = tmp_path / "home" / "Library" / "Logs" / "App" / "updater.log"
    assert log.read_text().startswith(MARKER)
    # The reader finds the script's marker: a run that wrote nothing yet.
    assert outcome(log) == {"state": "unfinished", "message": None}


@pytest.mark.parametrize("case, sha256, why", [
    ("no helper", SHA256, "no updater to start at"),
    ("helper not executable", SHA256, "no updater to start at"),
    ("helper a folder", SHA256, "no updater to start at"),
    ("short checksum", SHA256[:-1], "the checksum is not 64"),
    ("long checksum", SHA256 + "0", "the checksum is not 64"),
    ("checksum of other letters", SHA256[:-1] + "g", "the checksum is not 64"),
    ("path of slashes", SHA256, "no app path"),
    ("no app", SHA256, "no app at"),
])
def test_shell_script_refuses_what_would_strand_the_app(tmp_path, case, sha256, why):
    app = tmp_path / "App.app"
    helper = app / "Contents" / "Helpers" / "updater"
    if case != "no app":
        helper.parent.mkdir(parents=True)
    if case not in ("no helper", "no app"):
        write_helper(helper, mode=0o644 if case == "helper not executable" else 0o755)
    if case == "helper a folder":
        helper.unlink()
        helper.mkdir()
    done = run_shell(tmp_path, "///" if case == "path of slashes" else str(app), sha256)
    assert done.returncode == 1
    assert why in done.stderr
    assert not Path(f"{helper}.args").exists()
    assert not (tmp_path / "home").exists()  # no log, no marker


# ---- the Electron example --------------------------------------------------------

def run_electron(tmp_path, sha256=SHA256, packaged=True):
    exe = tmp_path / "Apps" / "App.app" / "Contents" / "MacOS" / "App"
    env = {**os.environ, "NODE_PATH": str(RUN_JS.parent), "FAKE_ELECTRON_EXE": str(exe),
           "FAKE_ELECTRON_LOGS": str(tmp_path / "logs"),
           "FAKE_ELECTRON_PACKAGED": "1" if packaged else "0"}
    done = subprocess.run([NODE, RUN_JS, "start", "https://example.com/App-2.0.dmg", sha256],
                          env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("case", list(CHECKSUMS))
def test_electron_example_quits_once_the_helper_runs(tmp_path, case):
    helper = write_helper(tmp_path / "Apps" / "App.app" / "Contents" / "MacOS" / "updater")
    assert run_electron(tmp_path, sha256=CHECKSUMS[case]) == {"result": "started", "quitCalls": 1}
    args = helper_args(helper)
    assert args[:3] == ["--download-url=https://example.com/App-2.0.dmg",
                        f"--checksum={CHECKSUMS[case]}",
                        f"--app-path={tmp_path / 'Apps' / 'App.app'}"]
    assert args[3].startswith("--pid=") and int(args[3][6:]) > 0
    log = tmp_path / "logs" / "updater.log"
    assert log.read_text().startswith(MARKER)


@pytest.mark.parametrize("case, why", [
    ("helper cannot be executed", "updater did not start: spawn "),
    ("no helper", "cannot update in place: no updater to start at "),
    ("helper not executable", "cannot update in place: no updater to start at "),
    ("not packaged", "cannot update in place: the app is not packaged"),
    ("bad checksum", "cannot update in place: the checksum is not 64 hexadecimal digits"),
    ("backup left", "cannot update in place: "),
])
def test_electron_example_stays_when_the_update_cannot_start(tmp_path, case, why):
    helper = tmp_path / "Apps" / "App.app" / "Contents" / "MacOS" / "updater"
    if case == "helper cannot be executed":  # exec fails: ENOENT for the interpreter
        write_helper(helper, "#!/nonexistent/interpreter\n")
    elif case != "no helper":
        write_helper(helper, mode=0o644 if case == "helper not executable" else 0o755)
    if case == "backup left":
        (tmp_path / "Apps" / "App.app.backup").mkdir()
    started = run_electron(tmp_path, sha256=SHA256[:-1] + "g" if case == "bad checksum" else SHA256,
                           packaged=case != "not packaged")
    assert started["result"].startswith(why), started
    assert started["quitCalls"] == 0
    assert not Path(f"{helper}.args").exists()


# ---- the outcome reader over real runs -------------------------------------------

APP = "/tmp/Applications/Sample.app"
ABSENT_PID = "5000001"  # above the largest process ID, so the wait is over at once


class Runs:
    """Real runs of the built updater in a sandbox, each appended to one app
    log after a marker, as the examples start it."""

    def __init__(self, box, program, log):
        self.box = box
        self.program = program
        self.log = log

    def run(self, *args):
        with open(self.log, "a") as log:
            log.write(f"{MARKER}2026-12-16T16:58:53Z\n")
            log.flush()
            return self.box.run([self.program, *args], program=self.program,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log).returncode

    def publish_update(self, web_root):
        """Installs Sample 1.0 and puts Sample 2.0's image in `web_root`;
        gives the image's checksum."""
        sample_app.write_app(self.box.inside(APP), "1.0", "/tmp/sample-runs")
        content = self.box.root / "image"
        sample_app.write_image_content(content, "2.0", "/tmp/sample-runs")
        return sample_app.make_image(content, web_root / "Sample-2.0.dmg")


@pytest.fixture
def runs(tmp_path):
    program = os.environ.get("UPDATER_BINARY")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("UPDATER_BINARY must name the built updater program")
    with Sandbox(tools_dir=REPO / "tools" / "macos", prefix="updater-examples-") as box:
        yield Runs(box, program, tmp_path / "updater.log")


@pytest.fixture
def web(tmp_path):
    root = tmp_path / "web"
    root.mkdir()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(root))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield root, f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def flags(url, checksum):
    return [f"--download-url={url}", f"--checksum={checksum}", f"--app-path={APP}",
            f"--pid={ABSENT_PID}"]


def cut_after(log, message):
    """The log up to and with the first record whose message begins with
    `message`, as an app that reads it meanwhile sees it."""
    lines = log.read_text().splitlines(keepends=True)
    end = next(i for i, line in enumerate(lines) if f'msg="{message}' in line)
    log.write_text("".join(lines[:end + 1]))


def test_outcome_of_a_successful_run_and_while_it_relaunches(runs, web):
    root, base = web
    checksum = runs.publish_update(root)
    assert runs.run(*flags(f"{base}/Sample-2.0.dmg", checksum)) == 0
    whole = runs.log.read_text()
    assert outcome(runs.log) == {"state": "succeeded", "message": "Update completed successfully"}
    # The relaunched app may read the log before the last records are written.
    cut_after(runs.log, "Restarting app: ")
    assert outcome(runs.log) == {"state": "succeeded", "message": f"Restarting app: {APP}"}
    runs.log.write_text(whole)
    cut_after(runs.log, "Downloading")  # killed, or still going
    assert outcome(runs.log)["state"] == "unfinished"


def test_outcome_of_failed_runs_is_never_an_earlier_success(runs, web):
    root, base = web
    checksum = runs.publish_update(root)
    assert runs.run(*flags(f"{base}/Sample-2.0.dmg", checksum)) == 0
    assert outcome(runs.log)["state"] == "succeeded"

    # A flag missing: a fatal usage record.
    assert runs.run(f"--download-url={base}/Sample-2.0.dmg", f"--pid={ABSENT_PID}") == 1
    usage = outcome(runs.log)
    assert usage["state"] == "failed"
    assert usage["message"].startswith("Usage: updater-helper --download-url=")

    # A command line that does not parse: no record at all, only the parser's text.
    assert runs.run("--bogus") == 2
    assert outcome(runs.log) == {"state": "failed",
                                 "message": "flag provided but not defined: -bogus"}

    # A failed step: its fatal record.
    url = f"http://127.0.0.1:{closed_port()}/Sample-2.0.dmg"
    assert runs.run(*flags(url, checksum)) == 1
    failed = outcome(runs.log)
    assert failed["state"] == "failed"
    assert failed["message"].startswith("Error downloading DMG: ")


def test_outcome_without_a_started_update(tmp_path):
    assert outcome(tmp_path / "missing.log") is None
    log = tmp_path / "updater.log"
    log.write_text('time="2026-12-16 16:58:53" level=info msg="Update completed successfully" '
                   'file="update_sequence.cpp:86"\n')
    assert outcome(log) is None  # a record before any marker is not this app's update
