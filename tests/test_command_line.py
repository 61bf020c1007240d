"""The command line of the built program: parser outcomes on standard error,
validation, and the parameter lines on standard output."""

import os
import re
import socket
import stat

import pytest

from conftest import parse_record

PROGRAM = "/Applications/Example.app/Contents/MacOS/updater"
USAGE_MESSAGE = ("Usage: updater-helper --download-url=<url> --checksum=<sha256> "
                 "--app-path=<path> --pid=<pid>")
CHECKSUM = "0" * 64
APP = "/Applications/Example.app"
# Above the largest process ID any Linux or macOS machine hands out, so the
# wait for it is over at once.
ABSENT_PID = 5000001
# The caller of every fatal record: the line of the sequence that chose it.
FATAL_FILE = re.compile(r"update_sequence\.cpp:\d+")


def usage_listing(program=PROGRAM):
    return (f"Usage of {program}:\n"
            "  -app-path string\n"
            "    \tPath to the .app bundle to replace\n"
            "  -checksum string\n"
            "    \tExpected SHA256 checksum of the DMG\n"
            "  -download-url string\n"
            "    \tURL to download the DMG from\n"
            "  -pid int\n"
            "    \tPID of the process to wait for\n")


@pytest.fixture
def refused_url():
    """An http address on 127.0.0.1 whose port is held but never accepts, so
    a download from it fails at once without reaching any other machine."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    try:
        yield f"http://127.0.0.1:{holder.getsockname()[1]}/update.dmg"
    finally:
        holder.close()


def valid_flags(url, pid=ABSENT_PID):
    return [f"--download-url={url}", f"--checksum={CHECKSUM}", f"--app-path={APP}",
            f"--pid={pid}"]


def assert_parameter_lines(run, url_shown, app=APP, pid=ABSENT_PID):
    """The first six records are the parameter lines; the caller, which knows
    the arguments, checks the "Raw arguments" line itself."""
    records = run.records()[:6]
    assert [r["level"] for r in records] == ["info"] * 6
    messages = [r["msg"] for r in records]
    assert messages[0] == "Starting updater helper"
    assert messages[1].startswith("Raw arguments: [")
    assert messages[2:] == [
        f"Download URL: {url_shown}",
        f"App path: {app}",
        f"App path length: {len(app.encode())} characters",
        f"Waiting for PID: {pid}",
    ]


def assert_ended_in_fatal_step(run):
    """The run got past the wait and ended where the refused address fails it."""
    records = run.records()
    assert run.status == 1
    assert run.stderr == ""
    assert records[-1]["level"] == "fatal"
    assert records[-1]["msg"].startswith('Error downloading DMG: failed to download: Get "')
    assert FATAL_FILE.fullmatch(records[-1]["file"]), records[-1]
    exited = [m for m in run.messages() if m.startswith("Process ") and m.endswith(" has exited")]
    assert len(exited) == 1
    assert all(r["level"] == "info" for r in records[:-1])
    assert run.log == run.stdout


PARSER_CASES = [
    # (name, arguments, standard error, exit status)
    ("help", ["-h"], usage_listing(), 0),
    ("help two hyphens", ["--help"], usage_listing(), 0),
    ("help with value", ["-help=x"], usage_listing(), 0),
    ("h with value two hyphens", ["--h=1"], usage_listing(), 0),
    ("help after a valid flag", ["--pid=1", "-h", "--bogus"], usage_listing(), 0),
    ("three hyphens", ["---pid=1"], "bad flag syntax: ---pid=1\n" + usage_listing(), 2),
    ("equals without name", ["-=x"], "bad flag syntax: -=x\n" + usage_listing(), 2),
    ("undefined with value", ["--verbose=yes"],
     "flag provided but not defined: -verbose\n" + usage_listing(), 2),
    ("name case matters", ["-PID", "1"],
     "flag provided but not defined: -PID\n" + usage_listing(), 2),
    ("needs argument", ["--checksum=c", "--pid"],
     "flag needs an argument: -pid\n" + usage_listing(), 2),
    ("pid letters", ["--pid=abc"],
     'invalid value "abc" for flag -pid: parse error\n' + usage_listing(), 2),
    ("pid empty", ["-pid="],
     'invalid value "" for flag -pid: parse error\n' + usage_listing(), 2),
    ("pid octal with 8", ["--pid", "08"],
     'invalid value "08" for flag -pid: parse error\n' + usage_listing(), 2),
    ("pid double underscore", ["--pid=1__2"],
     'invalid value "1__2" for flag -pid: parse error\n' + usage_listing(), 2),
    ("pid too large", ["--pid=9223372036854775808"],
     'invalid value "9223372036854775808" for flag -pid: value out of range\n'
     + usage_listing(), 2),
    ("pid too small", ["--pid", "-9223372036854775809"],
     'invalid value "-9223372036854775809" for flag -pid: value out of range\n'
     + usage_listing(), 2),
    ("first error wins", ["--pid=x", "--bogus"],
     'invalid value "x" for flag -pid: parse error\n' + usage_listing(), 2),
]


@pytest.mark.parametrize("args,stderr,status",
                         [c[1:] for c in PARSER_CASES], ids=[c[0] for c in PARSER_CASES])
def test_parser_outcome_on_standard_error_only(updater, args, stderr, status):
    run = updater.run(*args, argv0=PROGRAM)
    assert (run.stderr, run.status) == (stderr, status)
    assert run.stdout == ""
    assert run.log == ""  # the file exists: logging is set up before parsing


def test_usage_listing_names_the_program_path_as_given(updater):
    run = updater.run("-h", argv0="./updater")
    assert (run.stderr, run.status) == (usage_listing("./updater"), 0)


USAGE_CASES = [
    ("no flags", []),
    ("pid missing", ["--download-url=u", "--checksum=c", "--app-path=a"]),
    ("pid zero", ["--download-url=u", "--checksum=c", "--app-path=a", "--pid=0"]),
    ("pid zero in hex", ["--download-url=u", "--checksum=c", "--app-path=a", "--pid=-0x0"]),
    ("url empty", ["--download-url=", "--checksum=c", "--app-path=a", "--pid=7"]),
    ("url missing", ["--checksum=c", "--app-path=a", "--pid=7"]),
    ("checksum empty", ["--download-url=u", "--checksum", "", "--app-path=a", "--pid=7"]),
    ("app path empty", ["--download-url=u", "--checksum=c", "--app-path=", "--pid=7"]),
    ("non-flag before the flags",
     ["stray", "--download-url=u", "--checksum=c", "--app-path=a", "--pid=7"]),
    ("flags after a lone hyphen",
     ["-", "--download-url=u", "--checksum=c", "--app-path=a", "--pid=7"]),
    ("flags after two hyphens",
     ["--", "--download-url=u", "--checksum=c", "--app-path=a", "--pid=7"]),
    ("last value empty", ["--download-url=u", "--checksum=c", "--app-path=a", "--pid=7",
                          "--app-path="]),
]


@pytest.mark.parametrize("args", [c[1] for c in USAGE_CASES], ids=[c[0] for c in USAGE_CASES])
def test_incomplete_command_line_logs_only_the_usage_message(updater, args):
    run = updater.run(*args)
    assert (run.stderr, run.status) == ("", 1)
    records = run.records()
    assert [(r["level"], r["msg"]) for r in records] == [("fatal", USAGE_MESSAGE)]
    assert FATAL_FILE.fullmatch(records[0]["file"]), records[0]
    assert run.log == run.stdout


def test_no_arguments_at_all_logs_the_usage_message(updater):
    run = updater.run_argv([])
    assert (run.stderr, run.status) == ("", 1)
    assert [(r["level"], r["msg"]) for r in run.records()] == [("fatal", USAGE_MESSAGE)]


PID_CASES = [
    ("0x7654321", 124076833),
    ("0X7FFF_FFFF", 2147483647),
    ("0o777777777", 134217727),
    ("0777777777", 134217727),
    ("0b1_0000_0000_0000_0000_0000_0000", 16777216),
    ("+50_000_000", 50000000),
    ("-1", -1),
    ("-0x7fffffff", -2147483647),
]


@pytest.mark.parametrize("literal,pid", PID_CASES, ids=[c[0] for c in PID_CASES])
def test_pid_literal_reaches_the_wait(updater, refused_url, literal, pid):
    run = updater.run(*valid_flags(refused_url)[:3], "--pid", literal)
    assert_parameter_lines(run, refused_url, pid=pid)
    assert_ended_in_fatal_step(run)


def test_parameter_lines_mask_the_password(updater, refused_url):
    secret_url = refused_url.replace("http://", "http://user:s3cr%40t@")
    shown_url = refused_url.replace("http://", "http://user:***@")
    app = "/Applications/Ünïcødé App.app"
    args = [f"--download-url={secret_url}", "-checksum", CHECKSUM, "--app-path", app,
            f"-pid={ABSENT_PID}", "--", "trailing"]
    run = updater.run(*args, argv0=PROGRAM)
    assert_parameter_lines(run, shown_url, app=app)
    assert run.records()[1]["msg"] == (
        f"Raw arguments: [{PROGRAM} --download-url={shown_url} -checksum {CHECKSUM} "
        f"--app-path {app} -pid={ABSENT_PID} -- trailing]")
    assert_ended_in_fatal_step(run)
    assert "s3cr" not in run.stdout
    assert "s3cr" not in run.log


def test_password_masked_in_a_separate_argument(updater, refused_url):
    secret_url = refused_url.replace("http://", "http://user:hunter2@")
    shown_url = refused_url.replace("http://", "http://user:***@")
    run = updater.run("--download-url", secret_url, *valid_flags(refused_url)[1:], argv0=PROGRAM)
    assert_parameter_lines(run, shown_url)
    assert run.records()[1]["msg"] == (
        f"Raw arguments: [{PROGRAM} --download-url {shown_url} --checksum={CHECKSUM} "
        f"--app-path={APP} --pid={ABSENT_PID}]")
    assert "hunter2" not in run.stdout
    assert "hunter2" not in run.log


def test_repeated_flags_take_the_last_value(updater, refused_url):
    run = updater.run("--app-path=/first.app", "--pid=7", *valid_flags(refused_url),
                      "-app-path", "/Applications/Second.app", "--pid", "5000002")
    assert_parameter_lines(run, refused_url, app="/Applications/Second.app", pid=5000002)
    assert_ended_in_fatal_step(run)


def test_separate_value_beginning_with_a_hyphen_is_taken_whole(updater, refused_url):
    # The checksum takes "--pid" as its value, so the pid comes from the last flag.
    run = updater.run(f"--download-url={refused_url}", "--checksum", "--pid",
                      "--app-path", "-odd.app", f"--pid={ABSENT_PID}", argv0=PROGRAM)
    assert_parameter_lines(run, refused_url, app="-odd.app")
    assert run.records()[1]["msg"] == (
        f"Raw arguments: [{PROGRAM} --download-url={refused_url} --checksum --pid "
        f"--app-path -odd.app --pid={ABSENT_PID}]")
    assert_ended_in_fatal_step(run)



PLANTED_LOG_CASES = [
    # (name, what stands at /tmp/updater.log, its file type)
    ("named pipe", lambda log, other: os.mkfifo(log), stat.S_ISFIFO),
    ("hard link to another file", lambda log, other: os.link(other, log), stat.S_ISREG),
]


@pytest.mark.parametrize("plant,kind", [c[1:] for c in PLANTED_LOG_CASES],
                         ids=[c[0] for c in PLANTED_LOG_CASES])
def test_planted_log_path_is_refused_and_records_stay_on_standard_error(updater, plant, kind):
    log = updater.tmp / "updater.log"
    other = updater.tmp / "notes.txt"
    other.write_text("the user's own notes\n")
    plant(log, other)

    helped = updater.run("-h", argv0=PROGRAM)
    usage = updater.run()

    assert (helped.stderr, helped.status) == (usage_listing(), 0)
    assert (usage.stdout, usage.status) == ("", 1)
    records = [parse_record(line) for line in usage.stderr.splitlines()]
    assert [(r["level"], r["msg"]) for r in records] == [("fatal", USAGE_MESSAGE)]
    assert kind(os.lstat(log).st_mode)
    assert other.read_text() == "the user's own notes\n"
