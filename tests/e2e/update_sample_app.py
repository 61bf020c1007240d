#!/usr/bin/env python3
"""A whole update of a sample app, the same steps on macOS with the system's
own tools and on Linux with the stand-ins of tools/macos.

    python3 tests/e2e/update_sample_app.py UPDATER

1. makes Sample 1.0 in an Applications folder of its own (never the
   machine's /Applications) and starts it;
2. makes Sample 2.0 (a script in Contents/MacOS, a resource), signs it ad hoc
   where `codesign` exists (a script's signature then lives in its extended
   attributes; elsewhere it gets attributes of that kind by hand) and packs it
   with `hdiutil create -srcfolder DIR -volname NAME -format UDZO OUT.dmg`;
3. serves the image with `python3 -m http.server` on 127.0.0.1;
4. runs UPDATER with the four flags, as the app would, and lets Sample 1.0
   quit once the updater waits for it;
5. checks: exit status 0, the log records (standard output and the end of
   /tmp/updater.log), the installed tree equal to the image's, the signature
   (`codesign --verify --deep --strict`) where `codesign` exists, Sample 2.0
   running, the image detached (`hdiutil info`), the download removed and no
   backup left.

On Linux everything runs in a sandbox (tools/testbed/sandbox.py, as root):
the stand-ins come first on PATH and /tmp and /Volumes are the sandbox's own,
so the machine's are never touched. On macOS the work happens in a new
temporary folder, and TMPDIR points the updater's download there. Standard
library only. Exit status 0 when every check passed.
"""

import hashlib
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "testbed"))

import sample_app  # noqa: E402

# A signature's attributes as Linux can hold them, where no codesign makes
# the real ones: binary values, an empty one, one of about 1 KiB.
SIGNATURE_LIKE = {
    "Contents/MacOS/Sample": {"user.cs.CodeDirectory": b"\xfa\xde\x0c\x02" + bytes(range(256)) * 4,
                              "user.cs.CodeRequirements": b""},
    "Contents/Resources/version.txt": {"user.cs.CodeSignature": b"\x00signed\x00"},
}


class MacHost:
    """The machine itself; the work lives in a new temporary folder."""

    def __init__(self):
        self.work = Path(tempfile.mkdtemp(prefix="updater-e2e-"))
        self.tmpdir = self.work / "tmpdir"
        self.tmpdir.mkdir()

    def path(self, inside):
        return Path(inside)

    def environment(self):
        return dict(os.environ, TMPDIR=str(self.tmpdir))

    def start(self, argv, program=None, **popen_args):
        return subprocess.Popen(argv, env=self.environment(), **popen_args)

    def run(self, argv, **run_args):
        return subprocess.run(argv, env=self.environment(), **run_args)

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


class LinuxHost:
    """A sandbox with the stand-ins first on PATH; paths are those inside."""

    def __init__(self):
        from sandbox import TMPDIR_AT, Sandbox
        self.box = Sandbox(tools_dir=REPO / "tools" / "macos", prefix="updater-e2e-")
        self.box.__enter__()
        self.work = Path("/tmp/e2e")
        self.path(self.work).mkdir()
        self.tmpdir = Path(TMPDIR_AT)

    def path(self, inside):
        return self.box.inside(str(inside))

    def start(self, argv, program=None, **popen_args):
        """Starts `argv` inside; `program`, a path of the machine, is what runs
        (its own path may be hidden inside)."""
        return self.box.start(argv, program=program, **popen_args)

    def run(self, argv, **run_args):
        return self.box.run(argv, **run_args)

    def close(self):
        self.box.close()


class Update:
    def __init__(self, host, updater):
        self.host = host
        self.updater = updater
        self.apps = host.work / "Applications"
        self.app = self.apps / "Sample.app"
        self.marker = host.work / "sample-runs"  # each start adds "<version> <pid>"
        self.content = host.work / "image"
        self.www = host.work / "www"
        self.server = None
        self.old_app = None
        self.mount_point = None  # as the updater reported it
        self.checks = []

    def say(self, text):
        print(text, flush=True)

    def check(self, ok, text):
        self.checks.append(bool(ok))
        self.say(f"    {'ok  ' if ok else 'FAIL'}  {text}")

    def runs(self):
        marker = self.host.path(self.marker)
        if not marker.exists():
            return []
        return [(v, int(p)) for v, p in (line.split() for line in marker.read_text().splitlines())]

    @staticmethod
    def wait_until(condition, timeout=30):
        end = time.monotonic() + timeout
        while not (value := condition()) and time.monotonic() < end:
            time.sleep(0.05)
        return value

    # ---- the steps -------------------------------------------------------------

    def install_old_version(self):
        self.say("==> Sample 1.0 installed and started")
        self.host.path(self.apps).mkdir(parents=True)
        sample_app.write_app(self.host.path(self.app), "1.0", str(self.marker), legacy=True,
                             framework=False)
        self.old_app = self.host.start([str(self.app / "Contents/MacOS/Sample")],
                                       stdin=subprocess.DEVNULL)
        if not self.wait_until(lambda: any(p == self.old_app.pid for _, p in self.runs())):
            raise RuntimeError("Sample 1.0 did not start")

    def publish_new_version(self):
        self.say("==> Sample 2.0 signed, packed with hdiutil create and served")
        content = self.host.path(self.content)
        codesign = shutil.which("codesign")
        sample_app.write_image_content(content, "2.0", str(self.marker), framework=False,
                                       attributes=None if codesign else SIGNATURE_LIKE)
        if codesign:
            subprocess.run([codesign, "--force", "--deep", "--sign", "-", str(content / "Sample.app")],
                           check=True)
        self.host.path(self.www).mkdir()
        image = self.www / "Sample-2.0.dmg"
        create = ["hdiutil", "create", "-srcfolder", str(self.content), "-volname", "Sample 2.0",
                  "-format", "UDZO", "-ov", str(image)]
        # A busy disk-image service on a shared Mac sometimes refuses a first try.
        for attempt in range(3):
            made = self.host.run(create, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if made.returncode == 0:
                break
            time.sleep(2)
        else:
            raise RuntimeError(f"hdiutil create failed: {made.stderr.decode(errors='replace')}")
        self.checksum = hashlib.sha256(self.host.path(image).read_bytes()).hexdigest()
        self.server = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
             str(self.host.path(self.www)), "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        words = self.server.stdout.readline().split()  # "Serving HTTP on 127.0.0.1 port N ..."
        if "port" not in words:
            raise RuntimeError("the HTTP server did not start")
        self.url = f"http://127.0.0.1:{words[words.index('port') + 1]}/Sample-2.0.dmg"

    def run_updater(self):
        self.say("==> the updater, started as the app starts it")
        args = [f"--download-url={self.url}", f"--checksum={self.checksum}",
                f"--app-path={self.app}", f"--pid={self.old_app.pid}"]
        process = self.host.start([self.updater, *args], program=self.updater,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        waiting = f'msg="Waiting for process {self.old_app.pid} to exit..."'
        shown = []
        for line in process.stdout:
            shown.append(line)
            self.say("    " + line.decode("utf-8", "replace").rstrip("\n"))
            if waiting.encode() in line and self.old_app.poll() is None:
                self.old_app.terminate()  # the app quits once it has started the updater
                self.old_app.wait()
        errors = process.stderr.read()
        mounted = [line for line in shown if b'msg="Mounted at: ' in line]
        if mounted:
            self.mount_point = re.search(rb'msg="Mounted at: ([^"]*)"', mounted[0])[1].decode()
        return process.wait(), b"".join(shown), errors

    def check_results(self, status, shown, errors):
        self.say("==> checks")
        self.check(status == 0, f"the updater exited with status {status}")
        self.check(errors == b"", f"nothing on standard error {errors[-200:]!r}")
        records = [re.search(r' level=(\w+) msg=("(?:[^"\\]|\\.)*"|\S+)', line)
                   for line in shown.decode("utf-8", "replace").splitlines()]
        messages = [m[2].strip('"') for m in records if m]
        levels = {m[1] for m in records if m}
        self.check(levels == {"info"}, f"every record is at level info ({sorted(levels)})")
        expected = [f"Downloading DMG from {self.url}...", f"Checksum verified: {self.checksum}",
                    f"Replacing {self.app} with", "Copying new app...", "Removing backup...",
                    "App replaced successfully", f"Restarting app: {self.app}", "App restarted",
                    "Update completed successfully"]
        found = [next((i for i, m in enumerate(messages) if m.startswith(e)), -1) for e in expected]
        self.check(-1 not in found and found == sorted(found),
                   "the records of a completed update, in order")
        log = self.host.path("/tmp/updater.log")
        self.check(log.exists() and log.read_bytes().endswith(shown),
                   "/tmp/updater.log ends with the records shown")

        installed = self.host.path(self.app)
        self.check(sample_app.tree(installed) == sample_app.tree(self.host.path(self.content) /
                                                                 "Sample.app"),
                   "the installed tree is the image's: files, modes, links, attributes")
        if shutil.which("codesign"):
            verify = subprocess.run(["codesign", "--verify", "--deep", "--strict", str(installed)],
                                    capture_output=True, text=True)
            self.check(verify.returncode == 0,
                       f"codesign --verify --deep --strict passes {verify.stderr.strip()}")
        else:
            self.check(sample_app.attributes(installed / "Contents/MacOS/Sample") ==
                       tuple(sorted(SIGNATURE_LIKE["Contents/MacOS/Sample"].items())),
                       "the script's signature attributes came along (no codesign here)")
        self.check(not os.path.lexists(self.host.path(str(self.app) + ".backup")),
                   "no backup left")
        downloaded = [m[len("Downloaded to: "):] for m in messages
                      if m.startswith("Downloaded to: ")]
        left = [n for n in os.listdir(self.host.path(self.host.tmpdir)) if n.endswith(".dmg")]
        self.check(len(downloaded) == 1 and left == [], f"the download is removed ({left})")
        info = self.host.run(["hdiutil", "info"], capture_output=True, text=True)
        self.check(info.returncode == 0 and downloaded and downloaded[0] not in info.stdout,
                   "the image is detached (hdiutil info)")
        new_runs = self.wait_until(lambda: [r for r in self.runs() if r[0] == "2.0"])
        self.check(new_runs and alive(new_runs[0][1]), "Sample 2.0 was relaunched and runs")

    def close(self):
        for version, pid in self.runs():
            if alive(pid):
                os.kill(pid, signal.SIGTERM)
        if self.old_app is not None and self.old_app.poll() is None:
            self.old_app.kill()
            self.old_app.wait()
        if self.server is not None:
            self.server.terminate()
            self.server.wait()
        # A failed run leaves its volume attached, on a Mac too.
        if self.mount_point and os.path.ismount(self.host.path(self.mount_point)):
            self.host.run(["hdiutil", "detach", self.mount_point, "-force"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    updater = os.path.abspath(sys.argv[1])
    host = MacHost() if platform.system() == "Darwin" else LinuxHost()
    try:
        update = Update(host, updater)
        try:
            update.install_old_version()
            update.publish_new_version()
            update.check_results(*update.run_updater())
        finally:
            update.close()
    finally:
        host.close()
    passed = all(update.checks)
    print("passed" if passed else "FAILED", flush=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
