"""Whole runs of the built program: a real sample app installed under the
sandbox's /tmp/Applications, its next version in a real disk image served over
HTTP on 127.0.0.1, the hdiutil and open stand-ins, real processes; and what
each outcome leaves behind."""

import calendar
import http.server
import os
import re
import signal
import stat
import subprocess
import threading
import time
from pathlib import Path

import pytest

import sample_app
import sandbox as sandbox_module
from sample_app import tree

APPLICATIONS = "/tmp/Applications"
APP = f"{APPLICATIONS}/Sample.app"
BACKUP = APP + ".backup"
MARKER = "/tmp/sample-runs"  # each start of the sample app adds "<version> <pid>"
TMPDIR = sandbox_module.TMPDIR_AT
# Above the largest process ID the kernel hands out, so the wait is over at once.
ABSENT_PID = 5000001
RECORD_TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
RECORD_FILE = re.compile(r"^[a-z_]+\.cpp:\d+$")


class Scene:
    """The installed app, the published image and what became of them."""

    def __init__(self, box, web):
        self.box = box
        self.web = web
        self.images = 0

    def path(self, inside):
        return self.box.inside(inside)

    def install(self, version="1.0"):
        sample_app.write_app(self.path(APP), version, MARKER, legacy=True)
        return tree(self.path(APP))

    def publish(self, name, content=None, data=None):
        """Puts a disk image made of the directory `content` (or the bytes
        `data`) on the server; gives its address and SHA-256."""
        image = self.web.root / name
        if data is not None:
            image.write_bytes(data)
            return self.web.url(name), sample_app.sha256_file(image)
        return self.web.url(name), sample_app.make_image(content, image)

    def image_content(self, version="2.0", **app_args):
        self.images += 1
        root = self.box.root / f"image-{self.images}"
        sample_app.write_image_content(root, version, MARKER, **app_args)
        return root

    def publish_app(self, version="2.0", **app_args):
        """Publishes Sample.app `version`; gives address, checksum and the
        tree that the installed app must equal after the update."""
        content = self.image_content(version, **app_args)
        url, checksum = self.publish(f"Sample-{version}.dmg", content)
        return url, checksum, tree(content / "Sample.app")

    def publish_large_app(self, version="2.0"):
        """Publishes Sample.app `version` with a file so large that its copy
        takes a good while (sparse, so quick to make, pack and serve); gives
        address and checksum."""
        content = self.image_content(version)
        with open(content / "Sample.app/Contents/Resources/Movie.mov", "wb") as movie:
            movie.truncate(512 << 20)
        return self.publish(f"Sample-{version}.dmg", content)

    def start_app(self):
        """Starts the installed app as the user did; gives its process once it
        has said that it runs."""
        process = self.box.start([f"{APP}/Contents/MacOS/Sample"])
        self.wait_until(lambda: any(pid == process.pid for _, pid in self.app_runs()))
        return process

    def app_runs(self):
        """(version, pid) of every start of the sample app so far."""
        marker = self.path(MARKER)
        if not marker.exists():
            return []
        return [(v, int(p)) for v, p in (line.split() for line in marker.read_text().splitlines())]

    def downloads(self):
        return sorted(os.listdir(self.path(TMPDIR)))

    @staticmethod
    def wait_until(condition, timeout=30):
        end = time.monotonic() + timeout
        while not condition():
            assert time.monotonic() < end, "gave up waiting"
            time.sleep(0.02)


@pytest.fixture
def scene(sandbox, web):
    return Scene(sandbox, web)


def flags(url, checksum, pid=ABSENT_PID, app=APP):
    return [f"--download-url={url}", f"--checksum={checksum}", f"--app-path={app}",
            f"--pid={pid}"]


def parameter_lines(updater, args, url, app, pid):
    return [
        "Starting updater helper",
        f"Raw arguments: [{updater.program} {' '.join(args)}]",
        f"Download URL: {url}",
        f"App path: {app}",
        f"App path length: {len(app.encode())} characters",
        f"Waiting for PID: {pid}",
        f"Waiting for process {pid} to exit...",
        f"Process {pid} has exited",
    ]


def downloaded_image(run):
    """The downloaded image's path, from its "Downloaded to" record."""
    found = [m for m in run.messages() if m.startswith("Downloaded to: ")]
    assert len(found) == 1, run.stdout
    path = found[0][len("Downloaded to: "):]
    assert re.fullmatch(re.escape(TMPDIR) + r"/update-\d{1,10}\.dmg", path), path
    return path


def volume_of(image):
    # The stand-in names the volume after the image file, as a bare image is.
    return "/Volumes/" + Path(image).stem


def assert_well_formed(run):
    """Every record a text record of level info, but a fatal last one, with
    its time and the source location of its logging call; the log file holds
    exactly what standard output showed."""
    records = run.records()
    assert records, run.stderr
    for record in records:
        assert list(record) == ["time", "level", "msg", "file"], record
        assert RECORD_TIME.match(record["time"]), record
        assert RECORD_FILE.match(record["file"]), record
    assert [r["level"] for r in records[:-1]] == ["info"] * (len(records) - 1)
    assert run.log == run.stdout
    assert run.stderr == ""


# Where a signed bundle keeps the signatures of its scripts, and other
# metadata: on the bundle, a directory and files; binary values with NUL
# bytes, an empty one and one of about 1 KiB.
SIGNED = {
    ".": {"user.bundle.info": b"\x00\x01root\x00"},
    "Contents/MacOS": {"user.folder": b"MacOS"},
    "Contents/MacOS/Sample": {"user.cs.CodeDirectory": b"\xfa\xde\x0c\x02" + bytes(range(256)) * 4,
                              "user.cs.CodeRequirements": b""},
    "Contents/Resources/version.txt": {"user.cs.CodeSignature": b"\x00" * 7},
}


def test_update_replaces_the_app_and_relaunches_it(scene, updater):
    scene.install("1.0")
    url, checksum, new_tree = scene.publish_app("2.0", attributes=SIGNED)
    old = scene.start_app()
    args = flags(url, checksum, pid=old.pid)

    live = updater.start(*args)
    live.wait_for(f"Waiting for process {old.pid} to exit...")
    # While the app runs, the updater keeps probing and fetches nothing.
    time.sleep(1.5)
    assert live.messages_so_far()[-1] == f"Waiting for process {old.pid} to exit...", \
        "the updater went on while the app was still running"
    old.terminate()  # the app quits once it has started the updater
    old.wait()
    run = live.finish()

    assert run.status == 0, run.stdout
    assert_well_formed(run)
    assert run.records()[-1]["level"] == "info"
    image = downloaded_image(run)
    volume = volume_of(image)
    messages = run.messages()
    # The stand-in's own words, but for the line that names the mount point.
    hdiutil_output = messages[12]
    assert hdiutil_output.startswith("hdiutil output:\n")
    assert hdiutil_output.endswith(f"\t{volume}\n")
    assert messages == parameter_lines(updater, args, url, APP, old.pid) + [
        f"Downloading DMG from {url}...",
        f"Checksum verified: {checksum}",
        f"Downloaded to: {image}",
        f"Mounting DMG: {image}",
        hdiutil_output,
        f"Mounted at: {volume}",
        f"Found .app: {volume}/Sample.app",
        f"Replacing {APP} with {volume}/Sample.app",
        f"Creating backup at: {BACKUP}",
        "Copying new app...",
        "Removing backup...",
        "App replaced successfully",
        f"Unmounting: {volume}",
        f"Restarting app: {APP}",
        "App restarted",
        "Update completed successfully",
        f"Unmounting: {volume}",
    ]

    assert tree(scene.path(APP)) == new_tree
    for name, values in SIGNED.items():
        assert dict(sample_app.attributes(scene.path(APP) / name)) == values, name
    assert not os.path.lexists(scene.path(BACKUP))
    assert scene.downloads() == []
    assert scene.box.mounts() == [] and scene.box.attached() == []
    scene.wait_until(lambda: len(scene.app_runs()) == 2)
    version, pid = scene.app_runs()[1]
    assert version == "2.0"
    os.kill(pid, 0)  # still running


def others(scene, app):
    """Everything in the Applications folder but the app itself."""
    folder = scene.path(APPLICATIONS)
    return {name: tree(folder / name) for name in sorted(os.listdir(folder))
            if f"{APPLICATIONS}/{name}" != app}


def without_open(scene):
    """A PATH that holds the hdiutil stand-in but no `open`."""
    only_hdiutil = scene.path("/tmp/only-hdiutil")
    only_hdiutil.mkdir()
    os.symlink(f"{sandbox_module.TOOLS_AT}/hdiutil", only_hdiutil / "hdiutil")
    system = [d for d in os.environ["PATH"].split(":")
              if d and not os.path.lexists(os.path.join(d, "open"))]
    return ":".join(["/tmp/only-hdiutil", *system])


# Each fatal step: a function that sets the scene and gives the download
# address, the checksum, the app path, the environment and the fatal message.
def case_checksum_mismatch(scene):
    scene.install()
    url, checksum, _ = scene.publish_app()
    wrong = "0" * 64
    return (url, wrong, APP, {},
            f"Error downloading DMG: checksum mismatch: expected {wrong}, got {checksum}")


def case_not_found(scene):
    scene.install()
    return (scene.web.url("missing.dmg"), "0" * 64, APP, {},
            "Error downloading DMG: bad status: 404 File not found")


def case_not_an_image(scene):
    scene.install()
    url, checksum = scene.publish("Sample-2.0.dmg", data=b"<html>not a disk image</html>\n")
    return (url, checksum, APP, {},
            "Error mounting DMG: failed to mount DMG: exit status 1\n"
            "Output: hdiutil: attach failed - image not recognized\n")


def case_no_app_in_image(scene):
    scene.install()
    content = scene.box.root / "no-app"
    content.mkdir()
    (content / "README.txt").write_text("The app went missing.\n")
    (content / "Sample.APP").mkdir()  # the suffix is matched case by case
    os.symlink("/Applications", content / "Applications")
    url, checksum = scene.publish("Sample-2.0.dmg", content)
    return url, checksum, APP, {}, "Error finding .app in DMG: no .app bundle found in DMG"


def case_backup_in_the_way(scene):
    scene.install()
    leftover = scene.path(BACKUP)
    leftover.mkdir()
    (leftover / "left-by-an-earlier-run").write_text("keep me\n")
    url, checksum, _ = scene.publish_app()
    return (url, checksum, APP, {},
            f"Error replacing app: failed to backup old app: rename {APP} {BACKUP}: file exists")


def case_copy_fails(scene):
    # The Applications folder is a small file system that the new version
    # does not fit into, so the copy fails midway and is rolled back.
    scene.path(APPLICATIONS).mkdir()
    scene.box.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", APPLICATIONS], check=True)
    scene.install()
    url, checksum, _ = scene.publish_app(extra={"Contents/Resources/Movie.mov": bytes(4 << 20)})
    return (url, checksum, APP, {},
            re.compile(r"Error replacing app: failed to copy new app: .*"
                       r"/Contents/Resources/Movie\.mov: no space left on device"))


def case_open_missing(scene):
    scene.install()
    url, checksum, _ = scene.publish_app()
    return (url, checksum, APP, {"PATH": without_open(scene)},
            'Error restarting app: failed to restart app: exec: "open": '
            "executable file not found in $PATH")


def case_relaunch_not_executable(scene):
    # A plain program instead of a bundle, whose replacement in the image is
    # a directory, which cannot be run.
    tool = f"{APPLICATIONS}/sampletool"
    path = scene.path(tool)
    path.parent.mkdir(parents=True)
    path.write_text("#!/bin/sh\nexit 0\n")
    path.chmod(0o755)
    content = scene.box.root / "tool-image"
    (content / "Tool.app").mkdir(parents=True)
    (content / "Tool.app" / "README").write_text("not a program\n")
    url, checksum = scene.publish("Tool.dmg", content)
    return (url, checksum, tool, {},
            f"Error restarting app: failed to restart binary: fork/exec {tool}: "
            "permission denied")


def image_whose_app_is_a_link(scene, make):
    """Installs the app and publishes an image whose Sample.app, made by
    `make` in the image's top directory, is a symbolic link."""
    scene.install()
    content = scene.box.root / "odd-image"
    content.mkdir()
    make(content)
    url, checksum = scene.publish("Sample-2.0.dmg", content)
    return (url, checksum, APP, {},
            re.compile(r"Error replacing app: new app /Volumes/update-\d+/Sample\.app"
                       " is a symbolic link"))


def case_new_app_links_into_the_volume(scene):
    def make(content):
        sample_app.write_app(content / "bundle" / "Sample.app", "2.0", MARKER)
        os.symlink("bundle/Sample.app", content / "Sample.app")
    return image_whose_app_is_a_link(scene, make)


def case_new_app_links_to_the_app_path(scene):
    return image_whose_app_is_a_link(scene,
                                     lambda content: os.symlink(APP, content / "Sample.app"))


FATAL_CASES = [
    # (case, image kept, volume attached, app replaced)
    (case_checksum_mismatch, False, False, False),
    (case_not_found, False, False, False),
    (case_not_an_image, True, False, False),
    (case_no_app_in_image, True, True, False),
    (case_backup_in_the_way, True, True, False),
    (case_new_app_links_into_the_volume, True, True, False),
    (case_new_app_links_to_the_app_path, True, True, False),
    (case_copy_fails, True, True, False),
    (case_open_missing, True, False, True),
    (case_relaunch_not_executable, True, False, True),
]


@pytest.mark.parametrize("case,image_kept,attached,replaced", FATAL_CASES,
                         ids=[c[0].__name__[len("case_"):] for c in FATAL_CASES])
def test_fatal_step_leaves_what_it_must(scene, updater, case, image_kept, attached, replaced):
    url, checksum, app, env, fatal = case(scene)
    app_before, others_before = tree(scene.path(app)), others(scene, app)

    run = updater.run(*flags(url, checksum, app=app), env=env)

    assert run.status == 1, run.stdout
    assert_well_formed(run)
    last = run.records()[-1]
    assert last["level"] == "fatal"
    if isinstance(fatal, str):
        assert last["msg"] == fatal
    else:
        assert fatal.fullmatch(last["msg"]), last["msg"]

    assert scene.downloads() == ([Path(downloaded_image(run)).name] if image_kept else [])
    assert scene.box.mounts() == ([volume_of(downloaded_image(run))] if attached else [])
    assert (tree(scene.path(app)) != app_before) == replaced
    assert others(scene, app) == others_before  # no backup left, nothing else touched
    assert scene.app_runs() == []  # nothing was started


def test_failed_detach_only_warns(scene, updater):
    # An hdiutil earlier on PATH that attaches through the stand-in but
    # fails every detach for a reason that is not worth another try (a busy
    # volume is: see the busy tests below).
    wrapper = scene.path("/tmp/busy-volumes/hdiutil")
    wrapper.parent.mkdir()
    wrapper.write_text("#!/bin/sh\n"
                       'if [ "$1" = detach ]; then\n'
                       '  echo "hdiutil: detach failed - Input/output error" >&2\n'
                       "  exit 16\n"
                       "fi\n"
                       f'exec {sandbox_module.TOOLS_AT}/hdiutil "$@"\n')
    wrapper.chmod(0o755)
    scene.install()
    url, checksum, new_tree = scene.publish_app()
    path = "/tmp/busy-volumes:" + scene.box.environment()["PATH"]

    run = updater.run(*flags(url, checksum), env={"PATH": path})

    assert run.status == 0, run.stdout
    assert_well_formed(run)
    volume = volume_of(downloaded_image(run))
    assert run.messages()[-8:] == [
        "Removing backup...",
        "App replaced successfully",
        f"Unmounting: {volume}",
        "Warning: failed to unmount DMG: failed to unmount: exit status 16",
        f"Restarting app: {APP}",
        "App restarted",
        "Update completed successfully",
        f"Unmounting: {volume}",
    ]
    assert tree(scene.path(APP)) == new_tree
    assert scene.downloads() == []  # deleted, though still attached
    assert scene.box.mounts() == [volume]
    scene.wait_until(lambda: [v for v, _ in scene.app_runs()] == ["2.0"])


def test_program_in_one_file_is_replaced_and_started(scene, updater):
    # An app path without ".app" names a program in one file; its image
    # ships the new version as a plain file named Tool.app.
    tool = f"{APPLICATIONS}/sampletool"
    installed = scene.path(tool)
    installed.parent.mkdir(parents=True)
    installed.write_text(sample_app.EXECUTABLE.format(version="1.0", marker=MARKER))
    installed.chmod(0o755)
    content = scene.box.root / "tool-image"
    content.mkdir()
    shipped = content / "Tool.app"
    shipped.write_text(sample_app.EXECUTABLE.format(version="2.0", marker=MARKER))
    shipped.chmod(0o750)
    url, checksum = scene.publish("Tool.dmg", content)

    run = updater.run(*flags(url, checksum, app=tool))

    assert run.status == 0, run.stdout
    assert_well_formed(run)
    volume = volume_of(downloaded_image(run))
    messages = run.messages()
    assert f"Replacing {tool} with {volume}/Tool.app" in messages
    assert messages[-4:] == [f"Restarting app: {tool}", "App restarted",
                             "Update completed successfully", f"Unmounting: {volume}"]
    assert installed.read_bytes() == shipped.read_bytes()
    assert stat.S_IMODE(installed.lstat().st_mode) == 0o750
    assert not os.path.lexists(scene.path(tool + ".backup"))
    scene.wait_until(lambda: [v for v, _ in scene.app_runs()] == ["2.0"])


# What the trace of a run shows: calls that make or write an entry, that
# flush, and that remove one.
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fsetxattr",
          "lsetxattr", "setxattr", "fchmod", "chmod"}
MAKES = {"mkdir": (0,), "mkdirat": (0, 1), "symlink": (1,), "symlinkat": (1, 2), "openat": (0, 1)}
FLUSHES = {"fsync", "fdatasync", "syncfs", "sync"}
REMOVES = {"unlink": (0,), "rmdir": (0,), "unlinkat": (0, 1)}
TRACE_CALL = re.compile(r"^(\w+)\((.*)\) += ")
TRACE_ARG = re.compile(r'\d+<[^>]*>|"(?:[^"\\]|\\.)*"(?:\.\.\.)?|[^,\s][^,]*')


def traced_calls(trace):
    """(call, arguments) of each line of `strace -y` output, with a
    descriptor given as the path it stands for and a text unquoted."""
    for line in trace.read_text().splitlines():
        match = TRACE_CALL.match(line)
        if not match:
            continue
        args = []
        for arg in TRACE_ARG.findall(match[2]):
            if fd := re.fullmatch(r"\d+<(.*)>", arg):
                arg = fd[1]
            elif arg.startswith('"'):
                arg = arg.removesuffix("...")[1:-1]
            args.append(arg)
        yield match[1], args


def traced_path(args, positions):
    """The path that the arguments at `positions` name: a path, or a
    directory (AT_FDCWD is the run's working directory, /) and a name."""
    if len(positions) == 1:
        return args[positions[0]]
    directory, name = (args[i] for i in positions)
    return os.path.join("/" if directory == "AT_FDCWD" else directory, name)


def test_new_app_is_on_disk_before_the_backup_goes(scene, updater):
    # A power cut right after the backup is removed must find the new app
    # whole: everything made or written under the app path has been flushed
    # by then.
    scene.install()
    url, checksum, new_tree = scene.publish_app(attributes=SIGNED)
    trace = "/tmp/syscalls"
    strace = ["strace", "-o", trace, "-qq", "-y", "-s", "0", "-e", "signal=none", "-e",
              "trace=" + ",".join(WRITES | set(MAKES) | FLUSHES | set(REMOVES)), "--"]

    # The leak check of a sanitized build cannot run under a tracer.
    no_leak_check = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

    run = updater.run(*flags(url, checksum), env=no_leak_check, wrapper=strace)

    assert run.status == 0, run.stdout + run.stderr
    assert tree(scene.path(APP)) == new_tree
    changed = {}  # path under the app path: index of its last change
    flushes = []  # (index, call, path)
    removals = []  # indexes of removals at or below the backup path
    for i, (call, args) in enumerate(traced_calls(scene.path(trace))):
        path = args[0] if call in WRITES or call in FLUSHES and args else None
        if call in MAKES and (call != "openat" or "O_CREAT" in args[2]):
            path = traced_path(args, MAKES[call])
        if call in REMOVES:
            if re.match(re.escape(BACKUP) + "(/|$)", traced_path(args, REMOVES[call])):
                removals.append(i)
        elif call in FLUSHES:
            flushes.append((i, call, path))
        elif path and re.match(re.escape(APP) + "(/|$)", path):
            changed[path] = i
    assert len(changed) == len(new_tree), sorted(changed)  # every entry, seen in the trace
    assert removals, "the backup was never removed"

    def covers(call, flushed, path):
        if call == "sync":
            return True
        if call == "syncfs":  # the whole file system that `flushed` is on
            return scene.path(flushed).stat().st_dev == scene.path(path).lstat().st_dev
        return flushed == path

    unflushed = [path for path, last in changed.items()
                 if not any(last < i < removals[0] and covers(call, flushed, path)
                            for i, call, flushed in flushes)]
    assert unflushed == [], f"not flushed before the backup's removal began: {unflushed}"


def test_log_file_collects_every_run(scene, updater):
    log = scene.path("/tmp/updater.log")
    log.write_text("earlier record\n")

    first = updater.run()  # the usage message
    second = updater.run(*flags(scene.web.url("missing.dmg"), "0" * 64))

    assert first.status == second.status == 1
    assert first.stdout and second.stdout
    assert log.read_text() == "earlier record\n" + first.stdout + second.stdout


LOG_LIMIT = 10 * 1024 * 1024
# Local time five hours and 45 minutes east of UTC, so that the log's local
# record times and the backup's UTC stamp cannot agree by accident.
FAR_ZONE = "<+0545>-5:45"


def test_full_log_file_is_moved_aside_under_a_utc_stamp(scene, updater):
    log = scene.path("/tmp/updater.log")
    log.write_bytes(b"x" * (LOG_LIMIT - 40))  # shorter than any record
    log.chmod(0o640)
    content = log.read_bytes()
    before = time.time()

    run = updater.run(*flags(scene.web.url("missing.dmg"), "0" * 64), env={"TZ": FAR_ZONE})

    after = time.time()
    assert run.status == 1
    backups = sorted(p.name for p in scene.path("/tmp").glob("updater-*"))
    assert len(backups) == 1, backups
    stamp = re.fullmatch(r"updater-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)\.(\d{3})\.log", backups[0])
    assert stamp, backups[0]
    moved_at = calendar.timegm(time.strptime(stamp[1], "%Y-%m-%dT%H-%M-%S"))
    assert int(before) - 1 <= moved_at <= after + 1
    assert (scene.path("/tmp") / backups[0]).read_bytes() == content
    assert log.read_text() == run.stdout
    assert stat.S_IMODE(log.stat().st_mode) == 0o640
    # The records themselves keep local time.
    shown = calendar.timegm(time.strptime(run.records()[0]["time"], "%Y-%m-%d %H:%M:%S"))
    assert int(before) - 1 <= shown - (5 * 3600 + 45 * 60) <= after + 1


def hold_the_copy(scene, live):
    """Stops the FUSE daemon of the run's volume once the installed app is
    moved aside, which holds the copy at its next read of the volume; gives
    the daemon. The copy of a large bundle (publish_large_app) is still going
    then: the daemon is found while the run only attaches and looks."""
    live.wait_for(lambda m: m.startswith("Mounted at: "))
    daemons = [pid for pid in scene.box.processes() if command_name(pid) == "squashfuse"]
    assert len(daemons) == 1
    live.wait_for(lambda m: m.startswith("Creating backup at: "))
    os.kill(daemons[0], signal.SIGSTOP)
    return daemons[0]


def kernel_mount_refused(scene):
    """A PATH on which the kernel's squashfs mount is refused, so the
    stand-in serves the volume through squashfuse."""
    refused = scene.path("/tmp/no-kernel-mount/mount")
    refused.parent.mkdir()
    refused.write_text("#!/bin/sh\necho 'mount: not for this test' >&2\nexit 32\n")
    refused.chmod(0o755)
    return "/tmp/no-kernel-mount:" + scene.box.environment()["PATH"]


def test_killed_run_leaves_the_old_app_at_the_backup_path(scene, updater):
    old_tree = scene.install()
    sample_app.write_app(scene.path(f"{APPLICATIONS}/Other.app"), "7.0", "/tmp/other-runs")
    other_tree = tree(scene.path(f"{APPLICATIONS}/Other.app"))
    url, checksum = scene.publish_large_app()
    # Stopping the volume's daemon holds every read of the copy, which makes
    # the moment of the kill certain.
    live = updater.start(*flags(url, checksum), env={"PATH": kernel_mount_refused(scene)})
    daemon = hold_the_copy(scene, live)
    live.wait_for("Copying new app...")
    live.kill()
    # A request that the daemon took before it stopped holds the dying run
    # until it is answered; the run cannot act on the answer any more.
    os.kill(daemon, signal.SIGCONT)
    run = live.finish()

    assert run.status == -signal.SIGKILL
    assert run.messages()[-1] == "Copying new app..."
    assert tree(scene.path(BACKUP)) == old_tree
    movie = scene.path(APP + "/Contents/Resources/Movie.mov")
    assert not movie.exists() or movie.stat().st_size < 512 << 20  # missing or incomplete
    assert sorted(os.listdir(scene.path(APPLICATIONS))) in (
        ["Other.app", "Sample.app", "Sample.app.backup"], ["Other.app", "Sample.app.backup"])
    assert tree(scene.path(f"{APPLICATIONS}/Other.app")) == other_tree


@pytest.mark.parametrize("signum", [signal.SIGHUP, signal.SIGINT, signal.SIGTERM],
                         ids=["SIGHUP", "SIGINT", "SIGTERM"])
def test_stop_request_during_the_copy_puts_the_app_back(scene, updater, signum):
    old_tree = scene.install()
    url, checksum = scene.publish_large_app()

    live = updater.start(*flags(url, checksum), env={"PATH": kernel_mount_refused(scene)})
    daemon = hold_the_copy(scene, live)
    live.wait_for("Copying new app...")
    live.process.send_signal(signum)
    os.kill(daemon, signal.SIGCONT)
    run = live.finish()

    assert run.status == 1, run.stdout
    assert_well_formed(run)
    assert run.messages()[-3:] == [
        "Copying new app...",
        "Copy failed, restoring backup...",
        f"Error replacing app: failed to copy new app: stopped by {signum.name}",
    ]
    assert run.records()[-1]["level"] == "fatal"
    assert tree(scene.path(APP)) == old_tree
    assert os.listdir(scene.path(APPLICATIONS)) == ["Sample.app"]  # no backup, no partial copy
    assert scene.app_runs() == []  # nothing relaunched


class StalledServer:
    """An HTTP server on 127.0.0.1 that answers every GET with a 200 of
    announced length, sends `sent` bytes of its body and then nothing more
    until it is closed."""

    def __init__(self, sent):
        released = self.released = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(64 << 20))
                self.end_headers()
                self.wfile.write(b"\0" * sent)
                self.wfile.flush()
                released.wait()

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/Sample-2.0.dmg"

    def close(self):
        self.released.set()
        self._server.shutdown()
        self._server.server_close()


@pytest.mark.parametrize("signum", [signal.SIGHUP, signal.SIGINT, signal.SIGTERM],
                         ids=["SIGHUP", "SIGINT", "SIGTERM"])
def test_stop_request_during_the_download_removes_the_partial_image(scene, updater, signum):
    old_tree = scene.install()
    server = StalledServer(sent=256 << 10)
    try:
        live = updater.start(*flags(server.url, "0" * 64))
        live.wait_for(f"Downloading DMG from {server.url}...")
        # The image has the bytes sent so far; the server sends no more.
        scene.wait_until(lambda: [os.path.getsize(scene.path(TMPDIR) / name)
                                  for name in scene.downloads()] == [256 << 10])
        live.process.send_signal(signum)
        run = live.finish()
    finally:
        server.close()

    assert run.status == 1, run.stdout
    assert_well_formed(run)
    assert run.messages()[-1] == ("Error downloading DMG: failed to download: "
                                  f"stopped by {signum.name}")
    assert run.records()[-1]["level"] == "fatal"
    assert scene.downloads() == []
    assert tree(scene.path(APP)) == old_tree


def tool_wrapper(scene, name, script):
    """An hdiutil earlier on PATH that runs `script` (sh) and otherwise the
    stand-in; gives that PATH."""
    wrapper = scene.path(f"/tmp/{name}/hdiutil")
    wrapper.parent.mkdir()
    wrapper.write_text("#!/bin/sh\n" + script
                       + f'exec {sandbox_module.TOOLS_AT}/hdiutil "$@"\n')
    wrapper.chmod(0o755)
    return f"/tmp/{name}:" + scene.box.environment()["PATH"]


def process_state(pid):
    """The one-letter state of a process ("T" stopped, "Z" ended but not
    reaped), or "" once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


# The tool run that a stop request finds: its verb and whether the app was
# replaced by then.
HELD_RUNS = {"attach": False, "detach": True}
SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGTERM]


@pytest.mark.parametrize("signum", SIGNALS, ids=[s.name for s in SIGNALS])
@pytest.mark.parametrize("verb", list(HELD_RUNS))
def test_stop_request_during_a_tool_run_ends_the_tool_and_the_run(scene, updater, verb, signum):
    old_tree = scene.install()
    url, checksum, new_tree = scene.publish_app()
    # The run that never ends by itself; the test knows it from its ID.
    path = tool_wrapper(scene, "held-tool",
                        f'if [ "$1" = {verb} ]; then echo $$ > /tmp/held-run; exec sleep 1000; fi\n')

    live = updater.start(*flags(url, checksum), env={"PATH": path})
    scene.wait_until(lambda: scene.path("/tmp/held-run").exists()
                     and scene.path("/tmp/held-run").read_text().endswith("\n"))
    held = int(scene.path("/tmp/held-run").read_text())
    live.process.send_signal(signum)
    run = live.finish()

    assert run.status == 1, run.stdout
    assert_well_formed(run)
    assert run.records()[-1]["level"] == "fatal"
    image = downloaded_image(run)
    if verb == "attach":
        assert run.messages()[-2:] == [f"Mounting DMG: {image}",
                                       f"Error mounting DMG: stopped by {signum.name}"]
        assert scene.box.mounts() == []
        assert tree(scene.path(APP)) == old_tree
    else:
        assert run.messages()[-2:] == [
            f"Unmounting: {volume_of(image)}",
            f"Error restarting app: app replaced but not relaunched: stopped by {signum.name}"]
        assert scene.box.mounts() == [volume_of(image)]  # the detach never got through
        assert tree(scene.path(APP)) == new_tree
    assert process_state(held) == ""  # ended, and reaped
    assert scene.downloads() == []
    assert os.listdir(scene.path(APPLICATIONS)) == ["Sample.app"]
    assert scene.app_runs() == []


def test_stop_request_before_the_relaunch_leaves_the_app_replaced(scene, updater):
    scene.install()
    url, checksum, new_tree = scene.publish_app()
    # The detach goes through; then the tool holds the updater still until
    # the test has sent its stop, which the updater finds once the detach has
    # ended.
    path = tool_wrapper(scene, "stopping-tool",
                        'if [ "$1" = detach ]; then\n'
                        f'  {sandbox_module.TOOLS_AT}/hdiutil "$@" || exit\n'
                        "  echo $$ > /tmp/detach-run\n"
                        "  kill -STOP $PPID\n"
                        "  exit 0\n"
                        "fi\n")

    live = updater.start(*flags(url, checksum), env={"PATH": path})
    scene.wait_until(lambda: scene.path("/tmp/detach-run").exists()
                     and scene.path("/tmp/detach-run").read_text().endswith("\n"))
    detach = int(scene.path("/tmp/detach-run").read_text())
    scene.wait_until(lambda: process_state(live.process.pid) == "T"
                     and process_state(detach) == "Z")
    live.process.send_signal(signal.SIGTERM)
    live.process.send_signal(signal.SIGCONT)
    run = live.finish()

    assert run.status == 1, run.stdout
    assert_well_formed(run)
    image = downloaded_image(run)
    assert run.messages()[-2:] == [
        f"Unmounting: {volume_of(image)}",
        "Error restarting app: app replaced but not relaunched: stopped by SIGTERM"]
    assert run.records()[-1]["level"] == "fatal"
    assert scene.box.mounts() == []
    assert scene.downloads() == []
    assert tree(scene.path(APP)) == new_tree
    assert os.listdir(scene.path(APPLICATIONS)) == ["Sample.app"]
    assert scene.app_runs() == []


def busy_state(scene, verb, told):
    """Tells the stand-in to fail `verb` busy: `told` runs, or "always"."""
    scene.path(f"{sandbox_module.STATE_AT}/busy-{verb}").write_text(f"{told}\n")


@pytest.mark.parametrize("verb", ["attach", "detach"])
def test_busy_tool_run_is_tried_again_after_a_pause(scene, updater, verb):
    scene.install()
    url, checksum, new_tree = scene.publish_app()
    busy_state(scene, verb, 1)

    run = updater.run(*flags(url, checksum))

    assert run.status == 0, run.stdout
    assert_well_formed(run)
    retries = [m for m in run.messages() if "busy" in m]
    assert retries == [f"hdiutil busy, retrying {verb} in 1s (attempt 2 of 5)"]
    assert tree(scene.path(APP)) == new_tree
    assert scene.box.mounts() == []
    assert scene.downloads() == []
    scene.wait_until(lambda: [v for v, _ in scene.app_runs()] == ["2.0"])


def test_attach_busy_every_time_fails_after_the_last_try(scene, updater):
    old_tree = scene.install()
    url, checksum, _ = scene.publish_app()
    busy_state(scene, "attach", "always")

    run = updater.run(*flags(url, checksum))

    assert run.status == 1, run.stdout
    assert_well_formed(run)
    assert [m for m in run.messages() if "busy," in m] == [
        f"hdiutil busy, retrying attach in {pause} (attempt {n} of 5)"
        for n, pause in [(2, "1s"), (3, "2s"), (4, "4s"), (5, "8s")]]
    assert run.messages()[-1] == ("Error mounting DMG: failed to mount DMG: exit status 16\n"
                                  "Output: hdiutil: attach failed - Resource busy\n")
    assert tree(scene.path(APP)) == old_tree
    assert scene.downloads() == [Path(downloaded_image(run)).name]


def test_detach_busy_every_time_only_warns_after_the_last_try(scene, updater):
    scene.install()
    url, checksum, new_tree = scene.publish_app()
    busy_state(scene, "detach", "always")
    try:
        run = updater.run(*flags(url, checksum))
    finally:
        busy_state(scene, "detach", 0)  # the sandbox detaches what is left

    assert run.status == 0, run.stdout
    assert_well_formed(run)
    volume = volume_of(downloaded_image(run))
    retries = [f"hdiutil busy, retrying detach in {pause} (attempt {n} of 5)"
               for n, pause in [(2, "1s"), (3, "2s"), (4, "4s"), (5, "8s")]]
    # The clean-up's detach is tried as often.
    assert run.messages()[-14:] == [
        f"Unmounting: {volume}", *retries,
        "Warning: failed to unmount DMG: failed to unmount: exit status 16",
        f"Restarting app: {APP}",
        "App restarted",
        "Update completed successfully",
        f"Unmounting: {volume}", *retries,
    ]
    assert tree(scene.path(APP)) == new_tree
    assert scene.box.mounts() == [volume]
    scene.wait_until(lambda: [v for v, _ in scene.app_runs()] == ["2.0"])


def test_update_goes_on_when_nobody_reads_standard_output(scene, updater):
    # The app started the updater with its standard output on a pipe and quit
    # before the first record.
    scene.install()
    url, checksum, new_tree = scene.publish_app()
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        process = scene.box.start([updater.program, *flags(url, checksum)],
                                  program=updater.program, stdin=subprocess.DEVNULL,
                                  stdout=write_end, stderr=subprocess.PIPE)
    finally:
        os.close(write_end)
    _, stderr = process.communicate(timeout=120)

    assert process.returncode == 0, stderr
    lines = stderr.decode().splitlines()
    # One for each record of a completed update.
    assert lines == ["Failed to write to log, write /dev/stdout: broken pipe"] * 25
    # A record that fails on the console does not reach the file.
    assert scene.path("/tmp/updater.log").read_text() == ""
    assert tree(scene.path(APP)) == new_tree
    assert not os.path.lexists(scene.path(BACKUP))
    assert scene.downloads() == []
    scene.wait_until(lambda: [v for v, _ in scene.app_runs()] == ["2.0"])


def command_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode()
    except OSError:
        return ""
