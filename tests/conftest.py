"""Runs the built updater in isolation and reads its log records.

Every test gets a sandbox (tools/testbed/sandbox.py): a private mount
namespace whose /tmp and /Volumes are fresh directories of the test, with its
own TMPDIR and hdiutil state, and the stand-ins of tools/macos first on PATH.
The machine's own /tmp/updater.log and /Volumes are never touched, each test
sees only the log its own runs wrote, and whatever a run left attached is
detached when the test ends, passed or not.

    def test_something(updater):
        run = updater.run("--pid=1")
        assert run.status == 1
        assert run.records()[-1]["level"] == "fatal"

    def test_watching(updater):
        live = updater.start(*flags)          # runs while the test watches
        live.wait_for("Copying new app...")
        live.kill()
        run = live.finish()
"""

import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools" / "testbed"))

from sandbox import Sandbox  # noqa: E402

TOOLS_DIR = REPO / "tools" / "macos"
LOG_NAME = "updater.log"


def _text(data):
    # Byte-exact: invalid UTF-8 survives as surrogates and compares as such.
    return data.decode("utf-8", "surrogateescape")


@dataclass
class Run:
    argv: list
    status: int
    stdout: str
    stderr: str
    log: str | None  # the run's /tmp/updater.log after the run; None unless a regular file

    def records(self):
        """The records on standard output, each a dict of its keys."""
        return [parse_record(line) for line in self.stdout.splitlines()]

    def messages(self):
        return [r.get("msg", "") for r in self.records()]


class LiveRun:
    """A run of the program that the test watches while it goes on."""

    def __init__(self, process, argv, log_path):
        self.process = process
        self.argv = argv
        self._log_path = log_path
        self._lines = []
        self._stderr = []
        self._changed = threading.Condition()
        self._readers = [
            threading.Thread(target=self._read, args=(process.stdout, self._lines), daemon=True),
            threading.Thread(target=self._read, args=(process.stderr, self._stderr), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, into):
        for line in iter(stream.readline, b""):
            with self._changed:
                into.append(line)
                self._changed.notify_all()
        with self._changed:
            into.append(None)  # end of output
            self._changed.notify_all()

    def wait_for(self, message, timeout=60):
        """Waits until a record with this message (or one for which the
        callable `message` is true) is on standard output; gives it."""
        matches = message if callable(message) else (lambda m: m == message)
        seen = 0

        def found():
            nonlocal seen
            for line in self._lines[seen:]:
                if line is None:
                    return "ended"
                seen += 1
                record = parse_record(_text(line))
                if matches(record.get("msg", "")):
                    return record
            return None

        with self._changed:
            result = self._changed.wait_for(found, timeout)
        if result is None or result == "ended":
            why = "the run ended" if result else f"{timeout} s passed"
            raise AssertionError(f"no record {message!r} before {why}; output so far:\n"
                                 + _text(b"".join(l for l in self._lines if l)))
        return result

    def messages_so_far(self):
        """The messages of the records on standard output until now."""
        with self._changed:
            lines = [line for line in self._lines if line]
        return [parse_record(_text(line)).get("msg", "") for line in lines]

    def kill(self):
        self.process.kill()

    def finish(self, timeout=120):
        """Waits for the end of the run and gives its outcome."""
        status = self.process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        # Only a regular file is read: a named pipe planted there would block.
        log = _text(self._log_path.read_bytes()) if self._log_path.is_file() else None
        return Run(argv=list(self.argv), status=status,
                   stdout=_text(b"".join(l for l in self._lines if l)),
                   stderr=_text(b"".join(l for l in self._stderr if l)), log=log)


class Updater:
    """The built program, run inside a test's sandbox; `tmp` is the host path
    of the directory that is /tmp for its runs."""

    def __init__(self, program, sandbox):
        self.program = program
        self.sandbox = sandbox
        self.tmp = sandbox.tmp

    def run(self, *args, argv0=None, env=None, timeout=120, wrapper=()):
        """Runs the program with `args` after its path (`argv0`, the real path
        unless given). `env` adds to or, with None values, removes from the
        environment; `wrapper` is a command that runs the program (a tracer)."""
        return self.run_argv(self._argv(args, argv0), env=env, timeout=timeout, wrapper=wrapper)

    def run_argv(self, argv, env=None, timeout=120, wrapper=()):
        """Runs the program with exactly `argv`, which may even be empty."""
        return self.start_argv(argv, env=env, wrapper=wrapper).finish(timeout)

    def start(self, *args, argv0=None, env=None):
        """Starts the program as `run` does and gives the run while it goes on."""
        return self.start_argv(self._argv(args, argv0), env=env)

    def start_argv(self, argv, env=None, wrapper=()):
        process = self.sandbox.start(argv, program=self.program, env=env, wrapper=wrapper,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        return LiveRun(process, argv, self.tmp / LOG_NAME)

    def _argv(self, args, argv0):
        return [self.program if argv0 is None else argv0, *args]


@pytest.fixture
def sandbox():
    with Sandbox(tools_dir=TOOLS_DIR, prefix="updater-test-") as box:
        yield box


@pytest.fixture
def updater(sandbox):
    program = os.environ.get("UPDATER_BINARY")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("UPDATER_BINARY must name the built updater program")
    yield Updater(program, sandbox)


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class WebServer:
    """A real HTTP server on 127.0.0.1 serving the files of `root`."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="updater-web-"))
        handler = functools.partial(_QuietHandler, directory=str(self.root))
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self._server.server_address[1]}/{name}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture
def web():
    server = WebServer()
    try:
        yield server
    finally:
        server.close()


_FIELD = re.compile(r'([^\s=]+)=("(?:[^"\\]|\\.)*"|\S*)')
_ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)', re.S)
_SIMPLE_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t",
                   "v": "\v", '"': '"', "\\": "\\"}


def unquote(quoted):
    """The text a double-quoted, backslash-escaped field value stands for."""
    body = quoted[1:-1]
    out = bytearray()
    pos = 0
    for m in _ESCAPE.finditer(body):
        out += body[pos:m.start()].encode("utf-8", "surrogateescape")
        code = m.group(1)
        if code[0] == "x":
            out.append(int(code[1:], 16))
        elif code[0] in "uU":
            out += chr(int(code[1:], 16)).encode("utf-8")
        else:
            out += _SIMPLE_ESCAPES[code].encode()
        pos = m.end()
    out += body[pos:].encode("utf-8", "surrogateescape")
    return _text(bytes(out))


def parse_record(line):
    """The key=value fields of one text record, quoted values unquoted."""
    fields = {}
    for key, value in _FIELD.findall(line):
        fields[key] = unquote(value) if value.startswith('"') else value
    return fields
