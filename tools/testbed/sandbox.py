"""A private place to run the updater and the programs it starts.

A sandbox is a mount namespace, kept alive by one holder process, whose /tmp
and /Volumes are directories of the sandbox. Whatever runs inside (the
updater, the hdiutil and open stand-ins, the sample app it relaunches) writes
/tmp/updater.log, its temporary files and its volume mounts there, never into
the machine's own /tmp or /Volumes; the mounts die with the namespace at the
latest. Needs root (mount namespaces, loop mounts). Standard library only, so
that the demo and the tests can share it.

    with Sandbox(tools_dir="tools/macos") as box:
        done = box.run(["updater", "--pid=1"], program="build/.../updater")
        box.inside("/tmp/updater.log").read_text()

Inside, PATH starts with the stand-ins (TOOLS_AT), TMPDIR is TMPDIR_AT and the
hdiutil stand-in keeps its records in STATE_AT.
"""

import contextlib
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOLS_AT = "/tmp/.sandbox/tools"
STATE_AT = "/tmp/.sandbox/hdiutil-state"
TMPDIR_AT = "/tmp/tmpdir"
VOLUMES = "/Volumes"
# The hdiutil stand-in's note that /Volumes exists only because a tool made
# it; whichever tool is last to need it then takes it away again.
VOLUMES_MADE_MARK = "/run/updater-hdiutil-made-volumes"
PR_SET_CHILD_SUBREAPER = 36

# Runs as the namespace's holder. Drops its copies of the machine's volumes
# (held here, they would keep the machine's images busy after their detach),
# binds while the sources can still be reached by their paths (the sandbox
# itself may live under the machine's /tmp), then covers /tmp, and stays until
# its standard input closes.
_HOLDER = r"""
set -e
awk '$5 ~ /^\/Volumes\// { print $5 }' /proc/self/mountinfo | sort -r |
  while IFS= read -r point; do umount -l "$(printf '%b' "$point")" || true; done
mount --bind "$1" /Volumes
if [ -n "$3" ]; then
  mount --bind "$3" "$4"
  mount -o remount,bind,ro "$4"
fi
mount --rbind "$2" /tmp
echo ready
exec cat >/dev/null
"""

# Starts a program inside the namespace with exactly the argument list given
# (even none) through a descriptor opened outside it, since the program's own
# path may be hidden under the sandbox's /tmp, and with the default signal
# handling that a program started by an application has.
_LAUNCHER = r"""
import ctypes, os, signal, sys
fd, *argv = sys.argv[1:]
fd = int(fd)
os.set_inheritable(fd, False)  # the program need not hold itself open
# Python ignores these for itself; an exec would pass that on.
for signum in (signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(signum, signal.SIG_DFL)
if argv:
    os.execve(fd, argv, os.environ)
libc = ctypes.CDLL(None, use_errno=True)
env = [f"{k}={v}".encode() for k, v in os.environ.items()]
envp = (ctypes.c_char_p * (len(env) + 1))(*env, None)
no_args = (ctypes.c_char_p * 1)(None)
libc.fexecve(fd, no_args, envp)
sys.exit(f"fexecve: {os.strerror(ctypes.get_errno())}")
"""


class SandboxLeak(Exception):
    """Something the sandbox made outlived it (a mount, a loop device)."""


class Sandbox:
    def __init__(self, tools_dir=None, prefix="updater-sandbox-"):
        self.tools_dir = os.path.abspath(tools_dir) if tools_dir else None
        self.prefix = prefix
        self.root = None  # made on entry
        self.tmp = None  # root/tmp, the namespace's /tmp
        self.volumes = None  # root/volumes, the namespace's /Volumes
        self.holder = None
        self._anchor = None
        self._ns = None
        self._mounts_at_start = set()

    # ---- life ----------------------------------------------------------------

    def __enter__(self):
        try:
            self._open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _open(self):
        if os.geteuid() != 0:
            raise PermissionError("the sandbox needs root (mount namespaces and loop mounts)")
        become_subreaper()
        self.root = Path(tempfile.mkdtemp(prefix=self.prefix))
        self.tmp = self.root / "tmp"
        self.volumes = self.root / "volumes"
        self.tmp.mkdir(mode=0o755)
        os.chmod(self.tmp, 0o1777)
        self.volumes.mkdir(mode=0o755)
        for inner in (TOOLS_AT, STATE_AT, TMPDIR_AT):
            (self.tmp / inner[len("/tmp/"):]).mkdir(parents=True, exist_ok=True)
        self._anchor = anchor_volumes()
        tools_at = str(self.tmp / TOOLS_AT[len("/tmp/"):])
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", _HOLDER,
             "holder", str(self.volumes), str(self.tmp), self.tools_dir or "", tools_at],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/")
        if self.holder.stdout.readline() != b"ready\n":
            raise RuntimeError("the sandbox's mount namespace could not be set up")
        self._ns = os.readlink(f"/proc/{self.holder.pid}/ns/mnt")
        # What is mounted now, the sandbox's own /Volumes and whatever stands
        # beneath it (where /Volumes is itself a mount point), is no volume.
        self._mounts_at_start = {mount_id for mount_id, *_ in self._mount_entries()}

    def close(self):
        """Ends everything that runs inside, detaches what is still attached,
        ends the namespace and removes the sandbox. Raises SandboxLeak when a
        mount or loop device would outlive it; cleans up regardless."""
        with _signals_ignored():
            self._close()

    def _close(self):
        problems = []
        if self.holder is not None and self.holder.poll() is None:
            # Detach while the FUSE daemons still serve (a test may have
            # stopped one), then end whatever else still runs.
            self.signal_inside(signal.SIGCONT)
            loops = self._loop_backings()
            self._detach_attached()
            self.kill_inside()
            problems += self._unmount_rest()
            self.holder.stdin.close()
            self.holder.wait()
            problems += _wait_loops_released(loops)
        if self.holder is not None:
            self.holder.stdout.close()
            self.holder = None
        if self._anchor is not None:
            release_volumes(self._anchor)
            self._anchor = None
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            raise SandboxLeak("; ".join(problems))

    # ---- paths ---------------------------------------------------------------

    def inside(self, path):
        """The host path through which `path` inside the namespace is reached,
        mounted volumes included."""
        return Path(f"/proc/{self.holder.pid}/root") / str(path).lstrip("/")

    def environment(self, env=None):
        """The environment of a program inside: the caller's, with the stand-ins
        first on PATH, the sandbox's TMPDIR and hdiutil state; `env` adds to
        it or, with None values, removes from it."""
        environment = dict(os.environ)
        environment["PATH"] = TOOLS_AT + ":" + environment.get("PATH", "/usr/bin:/bin")
        environment["TMPDIR"] = TMPDIR_AT
        environment["UPDATER_HDIUTIL_STATE"] = STATE_AT
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        return environment

    # ---- programs ------------------------------------------------------------

    def command(self, argv, program=None, wrapper=()):
        """The command line that runs `argv` inside. With `program` (a host
        path), that file is executed with `argv` as its whole argument list;
        the descriptor it needs must be passed on (see start). `wrapper` is a
        command inside that runs the rest (a tracer)."""
        enter = ["nsenter", f"--target={self.holder.pid}", "--mount", "--", *wrapper]
        if program is None:
            return enter + list(argv), None
        fd = os.open(program, os.O_RDONLY | os.O_CLOEXEC)
        return enter + [sys.executable, "-I", "-S", "-c", _LAUNCHER, str(fd), *argv], fd

    def start(self, argv, program=None, env=None, wrapper=(), **popen_args):
        """Starts `argv` inside, as subprocess.Popen does; the process is a
        child of the caller."""
        command, fd = self.command(argv, program, wrapper)
        try:
            return subprocess.Popen(command, env=self.environment(env), cwd="/",
                                    pass_fds=() if fd is None else (fd,), **popen_args)
        finally:
            if fd is not None:
                os.close(fd)

    def run(self, argv, program=None, env=None, timeout=120, **run_args):
        """Runs `argv` inside to its end, as subprocess.run does."""
        command, fd = self.command(argv, program)
        try:
            return subprocess.run(command, env=self.environment(env), cwd="/",
                                  pass_fds=() if fd is None else (fd,), timeout=timeout,
                                  **run_args)
        finally:
            if fd is not None:
                os.close(fd)

    def processes(self):
        """IDs of the processes inside, the holder excepted."""
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == self.holder.pid:
                continue
            with contextlib.suppress(OSError):
                if os.readlink(f"/proc/{name}/ns/mnt") == self._ns:
                    found.append(int(name))
        return found

    def signal_inside(self, signum):
        for pid in self.processes():
            with contextlib.suppress(OSError):
                os.kill(pid, signum)

    def kill_inside(self, deadline_seconds=30):
        """Ends every process inside but the holder (the sample app, a stuck
        run, a FUSE daemon) and waits until they are gone."""
        end = time.monotonic() + deadline_seconds
        while (pids := self.processes()) and time.monotonic() < end:
            for pid in pids:
                with contextlib.suppress(OSError):
                    os.kill(pid, signal.SIGKILL)
            reap(pids)
            time.sleep(0.01)

    # ---- volumes -------------------------------------------------------------

    def mounts(self):
        """Mount points inside the namespace under /Volumes/, in mount order."""
        return [point for point, _ in self._volume_mounts()]

    def _mount_entries(self):
        """(mount id, parent id, mount point, source) of each mount inside."""
        entries = []
        with open(f"/proc/{self.holder.pid}/mountinfo", "rb") as f:
            for line in f:
                fields = line.split(b" ")
                after = fields[fields.index(b"-") + 1:]
                entries.append((fields[0], fields[1], _unescape_mount_field(fields[4]),
                                _unescape_mount_field(after[1]) if len(after) > 1 else ""))
        return entries

    def _volume_mounts(self):
        """(mount point, source) of every mount below the sandbox's /Volumes
        that was not there when the sandbox started."""
        entries = self._mount_entries()
        ours = {mount_id for mount_id, _, point, _ in entries if point == VOLUMES}
        found = []
        for mount_id, parent, point, source in entries:
            if parent in ours:
                ours.add(mount_id)
                if mount_id not in self._mounts_at_start:
                    found.append((point, source))
        return found

    def attached(self):
        """Mount points of the images that the hdiutil stand-in has attached."""
        state = self.tmp / STATE_AT[len("/tmp/"):]
        points = []
        for record in sorted(state.glob("disk*")):
            with contextlib.suppress(OSError):
                points.append(os.fsdecode((record / "mount_point").read_bytes()))
        return points

    def _loop_backings(self):
        """(device number, inode) of the files behind the loop devices that
        the namespace's volumes sit on, so their release can be checked."""
        sources = {source for _, source in self._volume_mounts() if source.startswith("/dev/loop")}
        return {backing for name, backing in _loop_devices() if name in sources}

    def _detach_attached(self):
        """Detaches, through the stand-in, whatever it still has attached."""
        if not self.tools_dir:
            return
        for point in self.attached():
            self.run([sys.executable, os.path.join(TOOLS_AT, "hdiutil"), "detach", point,
                      "-force"], capture_output=True)

    def _unmount_rest(self):
        """Unmounts what the stand-in could not; reports what resisted."""
        for point in reversed(self.mounts()):
            self.run(["umount", "-l", point], capture_output=True)
        return [f"still mounted: {p}" for p in self.mounts()]


@contextlib.contextmanager
def _signals_ignored():
    """A second Ctrl-C must not cut the clean-up short."""
    saved = {}
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        with contextlib.suppress(ValueError):  # only the main thread may
            saved[signum] = signal.signal(signum, signal.SIG_IGN)
    try:
        yield
    finally:
        for signum, handler in saved.items():
            signal.signal(signum, handler)


def become_subreaper():
    """Orphans of the programs started here (the relaunched app, FUSE daemons)
    become our children, so that they can be reaped once killed."""
    with contextlib.suppress(OSError, AttributeError):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap(pids):
    for pid in pids:
        with contextlib.suppress(ChildProcessError, OSError):
            os.waitpid(pid, os.WNOHANG)


def anchor_volumes():
    """Makes sure /Volumes exists on the machine for as long as a sandbox binds
    over it: a hidden directory inside keeps anyone from removing it (a removal
    would silently drop the sandbox's bind mount). Gives the anchor's path."""
    while True:
        try:
            return tempfile.mkdtemp(prefix=".updater-sandbox-", dir=VOLUMES)
        except FileNotFoundError:
            try:
                os.mkdir(VOLUMES, 0o755)
            except FileExistsError:
                continue
            with contextlib.suppress(OSError):
                open(VOLUMES_MADE_MARK, "wb").close()


def release_volumes(anchor):
    with contextlib.suppress(OSError):
        os.rmdir(anchor)
    if os.path.exists(VOLUMES_MADE_MARK):
        try:
            os.rmdir(VOLUMES)
        except OSError:
            return  # still in use by someone else, who removes it later
        with contextlib.suppress(OSError):
            os.unlink(VOLUMES_MADE_MARK)


def _unescape_mount_field(raw):
    # mountinfo writes space, tab, newline and backslash as octal escapes.
    out, i = bytearray(), 0
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and raw[i + 1:i + 4].isdigit():
            out.append(int(raw[i + 1:i + 4], 8))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return os.fsdecode(bytes(out))


def _loop_devices():
    """(device, (backing file's device number, inode)) of every loop device."""
    done = subprocess.run(["losetup", "--list", "--json", "--output",
                           "NAME,BACK-MAJ:MIN,BACK-INO"], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        return []
    return [(d["name"], (str(d["back-maj:min"]).strip(), str(d["back-ino"]).strip()))
            for d in json.loads(done.stdout).get("loopdevices", [])]


def _wait_loops_released(backings, deadline_seconds=10):
    """The kernel frees an auto-clearing loop device shortly after its last
    unmount; waits for that and reports the ones that stay."""
    if not backings:
        return []
    end = time.monotonic() + deadline_seconds
    while True:
        left = set(backings) & {backing for _, backing in _loop_devices()}
        if not left or time.monotonic() > end:
            return [f"loop device still backed by {b}" for b in sorted(left)]
        time.sleep(0.05)
