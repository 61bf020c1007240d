"""Runs the built updater in isolation and reads its log records.

Every run happens in a private mount namespace whose /tmp is a fresh directory
of the test, so the machine's own /tmp/updater.log is never touched and each
test sees only the log its own runs wrote.

    def test_something(updater):
        run = updater.run("--pid=1")
        assert run.status == 1
        assert run.records()[-1]["level"] == "fatal"
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

# Runs inside the new namespace. The program is opened before /tmp is covered,
# since the build tree itself may live under /tmp, and is then started through
# that descriptor with exactly the argument list it is given (even none).
_LAUNCHER = r"""
import ctypes, os, subprocess, sys
private_tmp, program, *argv = sys.argv[1:]
fd = os.open(program, os.O_RDONLY | os.O_CLOEXEC)
subprocess.run(["mount", "--bind", private_tmp, "/tmp"], check=True)
if argv:
    os.execve(fd, argv, os.environ)
libc = ctypes.CDLL(None, use_errno=True)
env = [f"{k}={v}".encode() for k, v in os.environ.items()]
envp = (ctypes.c_char_p * (len(env) + 1))(*env, None)
no_args = (ctypes.c_char_p * 1)(None)
libc.fexecve(fd, no_args, envp)
sys.exit(f"fexecve: {os.strerror(ctypes.get_errno())}")
"""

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
    log: str | None  # the run's /tmp/updater.log after the run; None when absent

    def records(self):
        """The records on standard output, each a dict of its keys."""
        return [parse_record(line) for line in self.stdout.splitlines()]

    def messages(self):
        return [r.get("msg", "") for r in self.records()]


class Updater:
    """The built program and the directory that is /tmp for its runs."""

    def __init__(self, program, private_tmp):
        self.program = program
        self.tmp = private_tmp

    def run(self, *args, argv0=None, env=None, timeout=120):
        """Runs the program with `args` after its path (`argv0`, the real path
        unless given). `env` adds to or, with None values, removes from the
        environment; TMPDIR is unset so temporary files land in the private
        /tmp."""
        argv = [self.program if argv0 is None else argv0, *args]
        return self.run_argv(argv, env=env, timeout=timeout)

    def run_argv(self, argv, env=None, timeout=120):
        """Runs the program with exactly `argv`, which may even be empty."""
        environment = dict(os.environ)
        environment.pop("TMPDIR", None)
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        command = ["unshare", "--mount", "--propagation", "private", "--",
                   sys.executable, "-c", _LAUNCHER, str(self.tmp), self.program, *argv]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              env=environment, timeout=timeout)
        log_path = self.tmp / LOG_NAME
        log = _text(log_path.read_bytes()) if log_path.exists() else None
        return Run(argv=list(argv), status=done.returncode, stdout=_text(done.stdout),
                   stderr=_text(done.stderr), log=log)


@pytest.fixture
def updater():
    program = os.environ.get("UPDATER_BINARY")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("UPDATER_BINARY must name the built updater program")
    private_tmp = Path(tempfile.mkdtemp(prefix="updater-test-"))
    os.chmod(private_tmp, 0o1777)
    try:
        yield Updater(program, private_tmp)
    finally:
        shutil.rmtree(private_tmp, ignore_errors=True)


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
