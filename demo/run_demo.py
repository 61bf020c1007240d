#!/usr/bin/env python3
"""One complete update, for real, on this machine and on loopback.

    python3 demo/run_demo.py build/release/cmd/updater/updater     (as root)

Installs version 1.0 of a sample app, starts it, packs version 2.0 into a disk
image, serves that over HTTP on 127.0.0.1 and runs the updater with the four
flags as the app would, showing its log as it goes; then checks that 2.0 is
installed and running and that nothing is left behind. Everything happens in
a sandbox (tools/testbed/sandbox.py): a private mount namespace whose /tmp and
/Volumes are temporary directories, so the machine's /Applications, /Volumes
and /tmp/updater.log are never touched. The sandbox is taken down on every
way out, Ctrl-C included. Exit status 0 when every check passed.
"""

import os
import plistlib
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools" / "testbed"))

import sample_app  # noqa: E402
from sandbox import TMPDIR_AT, Sandbox, SandboxLeak  # noqa: E402

APP = "/tmp/Applications/Sample.app"
MARKER = "/tmp/sample-runs"  # each start of the sample app adds "<version> <pid>"


def say(text=""):
    print(text, flush=True)


def step(text):
    say(f"\n==> {text}")


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


def wait_until(condition, timeout=30):
    end = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > end:
            return value
        time.sleep(0.05)
    return value


class ImageServer:
    """python3 -m http.server on a free port of 127.0.0.1, its request log
    shown beside the updater's."""

    def __init__(self, directory):
        self.process = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
             "--directory", str(directory), "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        banner = self.process.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N (...) ..."
        words = banner.split()
        if "port" not in words:
            self.stop()
            raise RuntimeError(f"the HTTP server did not start: {banner!r}")
        self.port = int(words[words.index("port") + 1])
        threading.Thread(target=self._show_requests, daemon=True).start()

    def _show_requests(self):
        for line in self.process.stderr:
            say(f"    [http.server] {line.rstrip()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def app_runs(box):
    marker = box.inside(MARKER)
    if not marker.exists():
        return []
    return [(v, int(p)) for v, p in (line.split() for line in marker.read_text().splitlines())]


def run_update(box, updater, url, checksum, old_app):
    """Runs the updater the way the app starts it, shows its log as it comes,
    and lets the old app quit once the updater waits for it."""
    args = [f"--download-url={url}", f"--checksum={checksum}", f"--app-path={APP}",
            f"--pid={old_app.pid}"]
    say("    PATH=tools/macos:$PATH updater \\\n        " + " \\\n        ".join(args))
    say()
    process = box.start([updater, *args], program=updater, stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shown = []
    for raw in process.stdout:
        line = raw.decode("utf-8", "replace")
        shown.append(raw)
        say("    " + line.rstrip("\n"))
        if f'msg="Waiting for process {old_app.pid} to exit..."' in line and old_app.poll() is None:
            say(f"    [demo] Sample 1.0 (pid {old_app.pid}) quits, as the app does after "
                "starting the updater")
            old_app.terminate()
            old_app.wait()
    return process.wait(), b"".join(shown)


def check_results(box, status, shown, new_tree):
    checks = []

    def check(ok, text):
        checks.append(ok)
        say(f"    {'ok  ' if ok else 'FAIL'}  {text}")

    check(status == 0, f"the updater exited with status {status}")
    check(b'msg="Update completed successfully"' in shown, "it logged \"Update completed successfully\"")
    info = box.inside(f"{APP}/Contents/Info.plist")
    version = plistlib.loads(info.read_bytes()).get("CFBundleShortVersionString") if info.exists() else None
    check(version == "2.0", f"{APP} is version {version}")
    check(sample_app.tree(box.inside(APP)) == new_tree,
          "its tree matches the image's: files, modes, and the framework's links "
          "(Versions/Current -> A)")
    check(not os.path.lexists(box.inside(APP + ".backup")), f"{APP}.backup is gone")
    mounts, attached = box.mounts(), box.attached()
    check(not mounts and not attached,
          "the image is detached" + (f" (still mounted: {mounts or attached})" if mounts or attached else ""))
    left = sorted(os.listdir(box.inside(TMPDIR_AT)))
    check(not left, f"the downloaded image is deleted from TMPDIR={TMPDIR_AT}"
          + (f" (left: {left})" if left else ""))
    runs = wait_until(lambda: [r for r in app_runs(box) if r[0] == "2.0"])
    running = bool(runs) and _alive(runs[0][1])
    check(running, "Sample 2.0 runs" + (f" (pid {runs[0][1]})" if runs else " (it never started)"))
    log = box.inside("/tmp/updater.log")
    check(log.exists() and log.read_bytes() == shown,
          "the log file (/tmp/updater.log inside the sandbox) holds exactly the records shown")
    return all(checks)


def show_tree(root):
    for name, entry in sample_app.tree(root).items():
        if name != ".":
            kind, detail = entry[0], entry[1]
            say(f"    {name:<72} " + (f"-> {detail}" if kind == "link" else f"{kind} {detail[2:]}"))


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def demo(updater):
    with Sandbox(tools_dir=REPO / "tools" / "macos", prefix="updater-demo-") as box:
        say(f"Sandbox: {box.root} (its tmp/ is /tmp and its volumes/ is /Volumes inside)")

        step(f"Installing Sample 1.0 at {APP}")
        sample_app.write_app(box.inside(APP), "1.0", MARKER, legacy=True)
        old_app = box.start([f"{APP}/Contents/MacOS/Sample"])
        if not wait_until(lambda: app_runs(box)):
            raise RuntimeError("Sample 1.0 did not start")
        say(f"    Sample 1.0 runs, pid {old_app.pid}")

        step("Packing Sample 2.0 into a disk image")
        content = box.root / "image-content"
        sample_app.write_image_content(content, "2.0", MARKER)
        www = box.root / "www"
        image = www / "Sample-2.0.dmg"
        checksum = sample_app.make_image(content, image)
        new_tree = sample_app.tree(content / "Sample.app")
        say(f"    {image.name}: {image.stat().st_size} bytes, SHA-256 {checksum}")

        server = ImageServer(www)
        try:
            url = f"http://127.0.0.1:{server.port}/{image.name}"
            step(f"Serving it at {url}")
            step("Running the updater, as Sample 1.0 would")
            status, shown = run_update(box, updater, url, checksum, old_app)
        finally:
            server.stop()

        step(f"What is installed at {APP} now")
        show_tree(box.inside(APP))
        step("Checking the result")
        passed = check_results(box, status, shown, new_tree)
        step("Cleaning up: stopping Sample 2.0, detaching what is left, removing the sandbox")
    return passed


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: run_demo.py PATH_TO_UPDATER")
    updater = os.path.abspath(argv[1])
    if os.geteuid() != 0:
        sys.exit("the demo needs root: it mounts disk images and gives itself a private "
                 "/tmp and /Volumes")
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_signal)
    try:
        passed = demo(updater)
    except (KeyboardInterrupt, Interrupted):
        say("\nInterrupted; everything the demo made has been taken down.")
        return 130
    except SandboxLeak as leak:
        say(f"\nFAIL: {leak}")
        return 1
    if passed:
        say("\nDemo passed: Sample 1.0 was replaced by 2.0, which runs; nothing was left behind.")
        return 0
    say("\nDemo FAILED: see the checks above.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
