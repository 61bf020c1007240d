#!/usr/bin/python3
"""Times a whole update against the tools doing the same work by hand.

Usage: whole_run_bench.py UPDATER [ROUNDS] [BUNDLE...]

UPDATER is a release build of the program. A synthetic bundle of the copy
benchmark ("large", about 600 MiB, and "many", 100,000 small files; both when
none is named) is packed into a squashfs image and served by nginx on
127.0.0.1; the bundles are measured one after the other. ROUNDS defaults to
5. Each round runs, in alternating order:

- the updater with its four flags, the stand-ins of tools/macos first on PATH,
  in a private mount namespace whose /tmp is a directory of this benchmark, so
  the machine's /tmp/updater.log is never touched;
- the reference: `curl -s -o`, `sha256sum`, and `cp -a` of the bundle out of
  the downloaded image mounted read-only followed by `sync -f` of the copy,
  since the updater flushes the new app before it lets the old one go (the
  mount itself is not timed).

Everything is flushed to disk before each timed run; one untimed round warms
the page cache the same for both. The updater's peak memory is its own high
water mark (VmHWM), read while it runs. Needs root for the mount namespace and
the loop mounts; the work directory lies under build/, outside /tmp, since
the updater's runs see a /tmp of their own.

With UPDATER_BENCH_RESULTS set, a result row is appended to that file.
"""
import json
import os
import plistlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "testbed"))
import copy_bench  # noqa: E402  (the bundle generator)
import nginx_server  # noqa: E402  (nginx as the tests run it)

TOOLS = os.path.join(ROOT, "tools", "macos")
MIB = 1024 * 1024
RUN_LIMIT = 600  # seconds for one updater run before it is killed

# Runs in the private mount namespace: covers /tmp, runs the updater, reads its
# high water mark while it runs, and detaches whatever it left attached.
_LAUNCHER = r"""
import ctypes, json, os, signal, subprocess, sys, time
private_tmp, state, limit, *argv = sys.argv[1:]
subprocess.run(["mount", "--bind", private_tmp, "/tmp"], check=True)
libc = ctypes.CDLL(None)
def die_with_launcher():
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: an interrupted bench stops the run
start = time.perf_counter()
child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         preexec_fn=die_with_launcher)
hwm = 0
while child.poll() is None:
    try:
        with open("/proc/%d/status" % child.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = max(hwm, int(line.split()[1]))
    except OSError:
        pass
    if time.perf_counter() - start > float(limit):
        child.kill()
    time.sleep(0.01)
wall = time.perf_counter() - start
left = []
for name in sorted(os.listdir(state)):
    try:
        with open(os.path.join(state, name, "mount_point")) as f:
            left.append(f.read())
    except OSError:
        continue
    subprocess.run(["hdiutil", "detach", left[-1], "-force"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
print(json.dumps({"status": child.returncode, "wall": wall, "hwm_kib": hwm, "left": left}))
"""


def start_nginx(work, www):
    """nginx serving `www` on a port of 127.0.0.1 that it cannot lose."""
    try:
        return nginx_server.Nginx(os.path.join(work, "nginx"), [nginx_server.Server(root=www)],
                                  sendfile=True)
    except RuntimeError as e:
        sys.exit(str(e))


def make_image(work, bundle):
    """The synthetic bundle named `bundle` with a real Info.plist and a
    launchable executable, packed into a squashfs image; gives (image, app)."""
    vol = os.path.join(work, "vol")
    app = os.path.join(vol, "App.app")
    copy_bench.BUNDLES[bundle][0](app)
    macos = os.path.join(app, "Contents", "MacOS")
    # The generator's 20 MiB executable stays as data; the relaunch starts a
    # small script in its place.
    os.rename(os.path.join(macos, "App"), os.path.join(macos, "AppCore"))
    write_app_files(app, b"#!/bin/sh\nexit 0\n")
    www = os.path.join(work, "www")
    os.makedirs(www)
    image = os.path.join(www, "App.dmg")
    subprocess.run(["mksquashfs", vol, image, "-noappend", "-quiet", "-no-progress"],
                   check=True, stdout=subprocess.DEVNULL)
    return image, app


def write_app_files(app, script):
    os.makedirs(os.path.join(app, "Contents", "MacOS"), exist_ok=True)
    with open(os.path.join(app, "Contents", "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleExecutable": "App", "CFBundleIdentifier": "bench.App"}, f)
    executable = os.path.join(app, "Contents", "MacOS", "App")
    with open(executable, "wb") as f:
        f.write(script)
    os.chmod(executable, 0o755)


def tree_summary(root):
    """(files, bytes, symbolic links) of a tree."""
    files = size = links = 0
    for dirpath, dirnames, names in os.walk(root):
        for n in names + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            st = os.lstat(os.path.join(dirpath, n))
            if os.path.islink(os.path.join(dirpath, n)):
                links += 1
            else:
                files += 1
                size += st.st_size
    return files, size, links


def gone_pid():
    """The ID of a process that has just ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class Bench:
    def __init__(self, updater, work, url, checksum, bundle):
        self.updater = updater
        self.work = work
        self.url = url
        self.checksum = checksum
        self.bundle_summary = tree_summary(bundle)
        self.apps = os.path.join(work, "Applications")
        self.app = os.path.join(self.apps, "App.app")
        self.private_tmp = os.path.join(work, "tmp")
        self.state = os.path.join(work, "hdiutil-state")
        self.ref = os.path.join(work, "ref")
        self.ref_mount = os.path.join(work, "ref-mount")
        for d in (self.apps, self.private_tmp, self.state, self.ref, self.ref_mount):
            os.makedirs(d)
        os.chmod(self.private_tmp, 0o1777)

    def run_updater(self):
        """One whole update of the installed version 1; gives (wall, peak KiB)."""
        shutil.rmtree(self.app, ignore_errors=True)
        shutil.rmtree(self.app + ".backup", ignore_errors=True)
        write_app_files(self.app, b"#!/bin/sh\nexit 0\n# version 1\n")
        for name in os.listdir(self.private_tmp):
            os.unlink(os.path.join(self.private_tmp, name))
        env = dict(os.environ)
        env.pop("TMPDIR", None)
        env["PATH"] = TOOLS + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        env["UPDATER_HDIUTIL_STATE"] = self.state
        argv = [self.updater, "--download-url", self.url, "--checksum", self.checksum,
                "--app-path", self.app, "--pid", str(gone_pid())]
        os.sync()
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "--",
                               sys.executable, "-c", _LAUNCHER, self.private_tmp, self.state,
                               str(RUN_LIMIT)] + argv,
                              env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("updater launcher failed: %s" % done.stderr)
        result = json.loads(done.stdout)
        self.check_update(result)
        return result["wall"], result["hwm_kib"]

    def check_update(self, result):
        log = os.path.join(self.private_tmp, "updater.log")
        tail = ""
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                tail = "".join(f.readlines()[-5:])
        problems = []
        if result["status"] != 0:
            problems.append("exit status %s" % result["status"])
        if result["left"]:
            problems.append("left attached: %s" % result["left"])
        if "Update completed successfully" not in tail:
            problems.append("no success line in the log")
        if tree_summary(self.app) != self.bundle_summary:
            problems.append("installed tree differs from the image's bundle")
        if os.path.lexists(self.app + ".backup"):
            problems.append("backup left behind")
        if [n for n in os.listdir(self.private_tmp) if n.endswith(".dmg")]:
            problems.append("downloaded image left behind")
        if problems:
            sys.exit("whole run failed: %s\nlog tail:\n%s" % ("; ".join(problems), tail))

    def run_reference(self):
        """curl -s -o, sha256sum, cp -a, sync -f; gives the wall seconds of each."""
        shutil.rmtree(self.ref)
        os.makedirs(self.ref)
        image = os.path.join(self.ref, "App.dmg")
        copy = os.path.join(self.ref, "App.app")
        os.sync()
        times = {}
        times["curl -s -o"] = timed(["curl", "-s", "-o", image, self.url])
        times["sha256sum"] = timed(["sha256sum", image])
        subprocess.run(["mount", "-t", "squashfs", "-o", "ro,loop,nodev,nosuid", image,
                        self.ref_mount], check=True)
        try:
            times["cp -a"] = timed(["cp", "-a", os.path.join(self.ref_mount, "App.app"), copy])
            times["sync -f"] = timed(["sync", "-f", copy])
        finally:
            subprocess.run(["umount", self.ref_mount], check=True)
        return times

    def clean_up(self):
        if os.path.ismount(self.ref_mount):
            subprocess.run(["umount", "-l", self.ref_mount])
        # A launcher that did not finish leaves records whose mounts went with
        # its namespace; the detach removes their directories and records.
        for name in sorted(os.listdir(self.state)) if os.path.isdir(self.state) else []:
            try:
                with open(os.path.join(self.state, name, "mount_point")) as f:
                    mount_point = f.read()
            except OSError:
                continue
            subprocess.run([os.path.join(TOOLS, "hdiutil"), "detach", mount_point, "-force"],
                           env=dict(os.environ, UPDATER_HDIUTIL_STATE=self.state),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (argv[0], done.returncode,
                                         done.stderr.decode(errors="replace")))
    return elapsed


def sha256(path):
    out = subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True)
    return out.stdout.split()[0]


def bench_bundle(updater, rounds, bundle):
    base = os.path.join(ROOT, "build")
    os.makedirs(base, exist_ok=True)
    work = tempfile.mkdtemp(prefix="whole-run-bench-", dir=base)
    if os.path.realpath(work).startswith("/tmp/"):
        shutil.rmtree(work)
        sys.exit("the work directory must lie outside /tmp: %s" % work)
    nginx = bench = None
    try:
        image, app = make_image(work, bundle)
        files, size, links = tree_summary(app)
        print("bundle %s: %.0f MiB in %d files and %d symbolic links; image %.0f MiB"
              % (bundle, size / MIB, files, links, os.path.getsize(image) / MIB))
        nginx = start_nginx(work, os.path.dirname(image))
        url = "http://127.0.0.1:%d/App.dmg" % nginx.ports[0]
        bench = Bench(updater, work, url, sha256(image), app)

        ours, ref, parts, peak = [], [], {}, 0
        for r in range(rounds + 1):  # round 0 warms the cache, untimed
            steps = ["updater", "reference"]
            for step in (steps if r % 2 == 0 else steps[::-1]):
                if step == "updater":
                    wall, hwm = bench.run_updater()
                    line_ours = wall
                    if r > 0:
                        ours.append(wall)
                        peak = max(peak, hwm)
                else:
                    times = bench.run_reference()
                    line_ref = sum(times.values())
                    if r > 0:
                        ref.append(line_ref)
                        for k, v in times.items():
                            parts.setdefault(k, []).append(v)
            print("round %d%s: updater %.2f s, reference %.2f s (%s)"
                  % (r, " (warm-up)" if r == 0 else "", line_ours, line_ref,
                     ", ".join("%s %.2f" % (k, v) for k, v in times.items())))

        med_ours, med_ref = statistics.median(ours), statistics.median(ref)
        print("%d rounds, wall seconds, medians: updater %.2f, curl + sha256sum + cp -a + sync -f %.2f (%s)"
              % (rounds, med_ours, med_ref,
                 ", ".join("%s %.2f" % (k, statistics.median(v)) for k, v in parts.items())))
        print("updater / reference %.2f; updater peak RSS %.1f MiB" % (med_ours / med_ref,
                                                                      peak / 1024))
        results = os.environ.get("UPDATER_BENCH_RESULTS")
        if results:
            with open(results, "a") as f:
                f.write("whole run\t%s\tupdater\t%.3f\tcurl -s -o + sha256sum + cp -a + sync -f"
                        "\t%.3f\t%.1f\n" % (copy_bench.BUNDLES[bundle][1] % (size / MIB),
                                             med_ours, med_ref, peak / 1024))
    finally:
        if bench is not None:
            bench.clean_up()
        if nginx is not None:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("whole_run_bench.py needs root (mount namespace and loop mounts)")
    updater = os.path.abspath(args.pop(0))
    rounds = int(args.pop(0)) if args and args[0].isdigit() else 5
    bundles = args or list(copy_bench.BUNDLES)
    for bundle in bundles:
        if bundle not in copy_bench.BUNDLES:
            sys.exit("unknown bundle %r: one of %s" % (bundle, ", ".join(copy_bench.BUNDLES)))
    # SIGTERM ends the run through the same clean-up as Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    for bundle in bundles:
        bench_bundle(updater, rounds, bundle)


if __name__ == "__main__":
    main()
