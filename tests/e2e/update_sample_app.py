#!/usr/bin/env python3
"""A whole update of a sample app, the same steps on macOS with the system's
own tools and on Linux with the stand-ins of tools/macos.

    python3 tests/e2e/update_sample_app.py UPDATER [--tls CERT KEY] [--expect-certificate-error]
    python3 tests/e2e/update_sample_app.py UPDATER --signing CASE [--identities A B --keychain KC]

1. makes Sample 1.0 in an Applications folder of its own (never the
   machine's /Applications) and starts it;
2. makes Sample 2.0 (a small program compiled with `cc` in Contents/MacOS, a
   framework in the usual layout with its library compiled the same way, a
   resource), signs it ad hoc where `codesign` exists (elsewhere it gets
   attributes of a signature's kind by hand) and packs it with
   `hdiutil create -srcfolder DIR -volname NAME -format UDZO OUT.dmg`,
   retried with a growing pause while the disk-image service is busy;
3. serves the image on 127.0.0.1: with `python3 -m http.server`, or over
   https with the certificate chain CERT and its key KEY, in which case the
   updater runs without SSL_CERT_FILE, SSL_CERT_DIR and CURL_SSL_BACKEND, so
   that the system's own trust (on a Mac, the Keychain) decides;
4. runs UPDATER with the four flags, as the app would, and lets Sample 1.0
   quit once the updater waits for it;
5. checks: exit status 0, the log records (standard output and the end of
   /tmp/updater.log), the installed tree equal to the image's, the signature
   (`codesign --verify --deep --strict`) where `codesign` exists, Sample 2.0
   running, the image detached (`hdiutil info`, paths compared once
   resolved), the download written into TMPDIR and removed from there, and
   no backup left; on a Mac also the one record of the new app's signature
   ("Not checking ...": Sample 1.0 is not signed), and nowhere a record
   about signatures on Linux, which has no code signing.

With --expect-certificate-error the server's certificate must be refused:
the run passes only when the updater ends at the download with a fatal
record whose reason names the certificate, and leaves Sample 1.0 installed
as it was, no download, no volume and no backup behind. This is what makes
the run over https a proof of the system's trust: before the test CA is
trusted it must fail. Without --tls, the certificate comes from a CA made
for this run with `openssl`, which nothing trusts.

With --signing CASE (a Mac only) both versions are signed with `codesign`,
A and B being two code-signing identities of the keychain KC (a SHA-1 hash
or a name), and the updater checks 2.0's signature against 1.0's:

    same-identity     both signed by A: completed, "Verified new app's signature: ..."
    other-identity    1.0 by A, 2.0 by B: refused, 1.0's designated requirement named
    altered-resource  both by A, a resource of 2.0 changed after signing: refused
    ad-hoc            both signed ad hoc: completed, "Not checking new app's signature: ..."

A refused update must end with exit status 1 and one fatal record, after
the image was attached and the app found, and leave Sample 1.0 installed as
it was (its signature still valid), not relaunched, no backup, the image
attached and the download kept. Where the updater checks signatures (a
Mac), the run prints how long the check took: from the arrival of the
record before the check's record to that of the check's own on the
updater's standard output (the records' own times are to the second).

Every wait has a time limit: a hung updater is killed after UPDATER_LIMIT
seconds, and every tool run (`codesign --verify` included) after TOOL_LIMIT.

On Linux everything runs in a sandbox (tools/testbed/sandbox.py, as root):
the stand-ins come first on PATH and /tmp and /Volumes are the sandbox's own,
so the machine's are never touched. On macOS the work happens in a new
temporary folder, and TMPDIR points the updater's download there. Standard
library only. Exit status 0 when every check passed.
"""

import argparse
import hashlib
import os
import platform
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import NamedTuple, Optional

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "testbed"))

import sample_app  # noqa: E402

# Seconds that the whole updater run, and any one tool run, may take.
UPDATER_LIMIT = 300
TOOL_LIMIT = 120
# Pauses between the tries of `hdiutil create`, which a busy disk-image
# service on a hosted Mac sometimes answers with "Resource busy".
CREATE_PAUSES = (5, 10, 20, 40)
# Variables that would name the updater's trust or TLS back end.
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_SSL_BACKEND")

# A pause before looking for a relaunch that must not happen: `open` starts
# an app after it returns.
RELAUNCH_GRACE = 3


class Signing(NamedTuple):
    """How Sample 1.0 and 2.0 are signed: "A" or "B" for the two identities
    given, "-" for ad hoc, None for not at all. `refused` when the updater
    must refuse 2.0; `altered`, a file of 2.0 changed after signing."""
    old: Optional[str]
    new: str
    refused: bool = False
    altered: Optional[str] = None


SIGNING_CASES = {
    "same-identity": Signing("A", "A"),
    "other-identity": Signing("A", "B", refused=True),
    "altered-resource": Signing("A", "A", refused=True, altered="Contents/Resources/version.txt"),
    "ad-hoc": Signing("-", "-"),
}
# Without --signing: Sample 1.0 as sample_app writes it, whose executable is
# a shell script that no linker signs (unsigned on every Mac), and 2.0
# signed ad hoc where codesign exists.
UNSIGNED_OLD = Signing(None, "-")

# The records of the signature check, and the start of each record's text.
NOT_CHECKING = ("Not checking new app's signature: "
                "installed app is not signed with a certificate ({})")
VERIFIED = "Verified new app's signature: {}"
REFUSED = "Error verifying new app: "
SIGNATURE_RECORDS = (NOT_CHECKING.split(":")[0], VERIFIED.split(":")[0], REFUSED)
# The records of the steps after the check, which a refusal must not reach.
PAST_THE_CHECK = ("Replacing ", "Creating backup", "Copying new app", "Restarting app",
                  "App restarted", "Update completed successfully")

# Sample 2.0's executable: a real program, as a signature normally covers
# (on Apple silicon a script bundle would also start under Rosetta).
PROGRAM = """#include <stdio.h>
#include <unistd.h>

int main(void) {
  FILE* f = fopen(%(marker)s, "a");
  if (f == NULL) return 1;
  fprintf(f, "%%s %%ld\\n", %(version)s, (long)getpid());
  fclose(f);
  for (;;) pause();
}
"""
FRAMEWORK_LIBRARY = """const char* SampleKitVersion(void) { return %(version)s; }
"""

# A signature's attributes as Linux can hold them, where no codesign makes
# the real ones: binary values, an empty one, one of about 1 KiB.
SIGNATURE_LIKE = {
    "Contents/MacOS/Sample": {"user.cs.CodeDirectory": b"\xfa\xde\x0c\x02" + bytes(range(256)) * 4,
                              "user.cs.CodeRequirements": b""},
    "Contents/Resources/version.txt": {"user.cs.CodeSignature": b"\x00signed\x00"},
}


# A CA and a server certificate for 127.0.0.1 signed by it, as the macOS
# workflow makes them: the extensions of each, then the openssl commands.
CA_EXTENSIONS = "basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
SERVER_EXTENSIONS = ("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                     "basicConstraints=CA:false\n")
MAKE_CERTIFICATES = [
    ["req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=updater e2e untrusted CA",
     "-keyout", "ca.key", "-out", "ca.csr"],
    ["x509", "-req", "-sha256", "-days", "2", "-in", "ca.csr", "-signkey", "ca.key",
     "-extfile", "ca.ext", "-out", "ca.pem"],
    ["req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
     "-keyout", "server.key", "-out", "server.csr"],
    ["x509", "-req", "-sha256", "-days", "2", "-in", "server.csr", "-CA", "ca.pem",
     "-CAkey", "ca.key", "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem"],
]


# The https server: the directory, the certificate chain and the key as
# arguments; says its port as python3 -m http.server does.
TLS_SERVER = """
import functools, http.server, ssl, sys
www, cert, key = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=www)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("Serving HTTPS on 127.0.0.1 port %d" % server.server_address[1], flush=True)
server.serve_forever()
"""


class MacHost:
    """The machine itself; the work lives in a new temporary folder."""

    def __init__(self):
        self.work = Path(tempfile.mkdtemp(prefix="updater-e2e-"))
        self.tmpdir = self.work / "tmpdir"
        self.tmpdir.mkdir()

    def path(self, inside):
        return Path(inside)

    def environment(self, without=()):
        env = dict(os.environ, TMPDIR=str(self.tmpdir))
        for name in without:
            env.pop(name, None)
        return env

    def start(self, argv, program=None, without=(), **popen_args):
        return subprocess.Popen(argv, env=self.environment(without), **popen_args)

    def run(self, argv, **run_args):
        return subprocess.run(argv, env=self.environment(), timeout=TOOL_LIMIT, **run_args)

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

    def start(self, argv, program=None, without=(), **popen_args):
        """Starts `argv` inside; `program`, a path of the machine, is what runs
        (its own path may be hidden inside). `without` names variables to
        leave out of its environment."""
        return self.box.start(argv, program=program, env={name: None for name in without},
                              **popen_args)

    def run(self, argv, **run_args):
        return self.box.run(argv, timeout=TOOL_LIMIT, **run_args)

    def close(self):
        self.box.close()


class Update:
    def __init__(self, host, updater, tls=None, expect_certificate_error=False,
                 signing=UNSIGNED_OLD, identities=None, keychain=None):
        self.host = host
        self.updater = updater
        self.tls = tls  # (certificate chain, key) to serve over https
        self.expect_certificate_error = expect_certificate_error
        self.signing = signing
        self.identities = {"-": "-", **(identities or {})}  # "A", "B" -> identity
        self.keychain = keychain
        self.codesign = shutil.which("codesign")
        self.old_signature = None  # what codesign -d says of each version
        self.new_signature = None
        self.apps = host.work / "Applications"
        self.app = self.apps / "Sample.app"
        self.marker = host.work / "sample-runs"  # each start adds "<version> <pid>"
        self.content = host.work / "image"
        self.www = host.work / "www"
        self.server = None
        self.old_app = None
        self.mount_point = None  # as the updater reported it
        self.installed_before = None  # the tree of Sample 1.0 as installed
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
        if self.signing.old is not None:
            self.sign(self.host.path(self.app), self.signing.old)
            self.old_signature = codesign_details(self.host.path(self.app))
        self.old_app = self.host.start([str(self.app / "Contents/MacOS/Sample")],
                                       stdin=subprocess.DEVNULL)
        if not self.wait_until(lambda: any(p == self.old_app.pid for _, p in self.runs())):
            raise RuntimeError("Sample 1.0 did not start")
        self.installed_before = sample_app.tree(self.host.path(self.app))

    def publish_new_version(self):
        self.say("==> Sample 2.0 built, signed, packed with hdiutil create and served")
        content = self.host.path(self.content)
        sample_app.write_image_content(content, "2.0", str(self.marker),
                                       attributes=None if self.codesign else SIGNATURE_LIKE)
        build_binaries(content / "Sample.app", "2.0", str(self.marker))
        if self.codesign:
            self.sign(content / "Sample.app", self.signing.new)
            self.new_signature = codesign_details(content / "Sample.app")
        if self.signing.altered:
            with open(content / "Sample.app" / self.signing.altered, "a") as f:
                f.write("changed after signing\n")
        self.host.path(self.www).mkdir()
        image = self.www / "Sample-2.0.dmg"
        create = ["hdiutil", "create", "-srcfolder", str(self.content), "-volname", "Sample 2.0",
                  "-format", "UDZO", "-ov", str(image)]
        for pause in (*CREATE_PAUSES, None):
            made = self.host.run(create, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if made.returncode == 0:
                break
            if pause is None:
                raise RuntimeError(
                    f"hdiutil create failed: {made.stderr.decode(errors='replace')}")
            self.say(f"    hdiutil create failed, again in {pause} s: "
                     f"{made.stderr.decode(errors='replace').strip()}")
            time.sleep(pause)
        self.checksum = hashlib.sha256(self.host.path(image).read_bytes()).hexdigest()
        www = str(self.host.path(self.www))
        if self.tls is None:
            command = [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                       "--directory", www, "0"]
        else:
            command = [sys.executable, "-u", "-c", TLS_SERVER, www, *self.tls]
        self.server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        # "Serving HTTP on 127.0.0.1 port N ...", within the tool limit.
        with deadline(TOOL_LIMIT, self.server):
            words = self.server.stdout.readline().split()
        if "port" not in words:
            raise RuntimeError("the HTTP server did not start")
        scheme = "http" if self.tls is None else "https"
        self.url = f"{scheme}://127.0.0.1:{words[words.index('port') + 1]}/Sample-2.0.dmg"

    def sign(self, bundle, who):
        """Signs `bundle` and the code in it as `who` ("A", "B" or "-"),
        finding an identity in the keychain given and nowhere else."""
        identity = self.identities[who]
        keychain = ["--keychain", self.keychain] if identity != "-" else []
        subprocess.run(["codesign", "--force", "--deep", "--timestamp=none", "--sign", identity,
                        *keychain, str(bundle)], check=True, timeout=TOOL_LIMIT)

    def run_updater(self):
        self.say("==> the updater, started as the app starts it")
        args = [f"--download-url={self.url}", f"--checksum={self.checksum}",
                f"--app-path={self.app}", f"--pid={self.old_app.pid}"]
        # Over https nothing but the system's own trust may vouch for the server.
        process = self.host.start([self.updater, *args], program=self.updater,
                                  without=TRUST_VARIABLES if self.tls else (),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        waiting = f'msg="Waiting for process {self.old_app.pid} to exit..."'
        shown = []  # each line, with the time it arrived
        with deadline(UPDATER_LIMIT, process) as expired:
            for line in process.stdout:
                shown.append((time.monotonic(), line))
                self.say("    " + line.decode("utf-8", "replace").rstrip("\n"))
                if waiting.encode() in line and self.old_app.poll() is None:
                    self.old_app.terminate()  # the app quits once it has started the updater
                    self.old_app.wait(timeout=TOOL_LIMIT)
            errors = process.stderr.read()
            status = process.wait()
        if expired.is_set():
            self.say(f"    the updater was killed after {UPDATER_LIMIT} s")
        mounted = [line for _, line in shown if b'msg="Mounted at: ' in line]
        if mounted:
            self.mount_point = re.search(rb'msg="Mounted at: ([^"]*)"', mounted[0])[1].decode()
        return status, shown, errors

    def check_results(self, status, shown, errors):
        self.say("==> checks")
        found = [(arrived, re.search(r' level=(\w+) msg=("(?:[^"\\]|\\.)*"|\S+)',
                                     line.decode("utf-8", "replace")))
                 for arrived, line in shown]
        timed = [(arrived, m[1], unquote(m[2])) for arrived, m in found if m]
        records = [(level, message) for _, level, message in timed]
        self.say_check_time(timed)
        self.check(errors == b"", f"nothing on standard error {errors[-200:]!r}")
        log = self.host.path("/tmp/updater.log")
        self.check(log.exists() and log.read_bytes().endswith(b"".join(l for _, l in shown)),
                   "/tmp/updater.log ends with the records shown")
        if self.expect_certificate_error:
            self.check_certificate_refused(status, records)
        elif self.signing.refused:
            self.check_signature_refused(status, records)
        else:
            self.check_completed(status, records)

    def say_check_time(self, timed):
        """How long the signature check took: from the arrival of the record
        before its own (the app found) to that of its record. The records'
        own times are to the second."""
        at = next((i for i, (_, _, m) in enumerate(timed) if i and m.startswith(SIGNATURE_RECORDS)),
                  None)
        if at is None:
            return
        (before, _, previous), (after, _, record) = timed[at - 1], timed[at]
        self.say(f"    signature check took {round((after - before) * 1000)} ms "
                 f"(from {previous[:40]!r} to {record[:40]!r})")

    def check_one_fatal(self, status, records):
        self.check(status == 1, f"the updater exited with status {status}")
        levels = [level for level, _ in records]
        self.check(levels and levels[-1] == "fatal" and set(levels[:-1]) == {"info"},
                   f"records at level info, then one fatal record ({levels[-3:]})")

    def check_certificate_refused(self, status, records):
        """The download refused for the server's certificate, and nothing
        changed."""
        self.check_one_fatal(status, records)
        # "Error downloading DMG: failed to download: Get "URL": REASON"
        last = records[-1][1] if records else ""
        request = f'Get "{self.url}": '
        reason = (last.split(request, 1)[1]
                  if last.startswith("Error downloading DMG: ") and request in last else "")
        # libcurl's words for a chain it could not verify: "SSL certificate
        # problem: ..." (OpenSSL, LibreSSL, SecureTransport) or "...
        # certificate verification failed". Not an error about a CA file.
        self.check(re.search(r"certificate (problem|verification)", reason, re.I),
                   f"the download failed verifying the server's certificate ({last!r})")
        messages = [m for _, m in records]
        self.check(not [m for m in messages if m.startswith(("Downloaded to: ", "Mounted at: "))],
                   "nothing was downloaded or mounted")
        left = [n for n in os.listdir(self.host.path(self.host.tmpdir)) if n.endswith(".dmg")]
        self.check(left == [], f"no download left in TMPDIR ({left})")
        self.check_old_version_kept()

    def check_signature_refused(self, status, records):
        """2.0 refused for its signature once found on the attached image,
        nothing past the check done, and nothing changed."""
        self.check_one_fatal(status, records)
        messages = [m for _, m in records]
        last = messages[-1] if messages else ""
        if self.signing.altered:
            # The system's words for the failure, naming the file it found changed.
            invalid = f"{REFUSED}new app's signature is invalid: "
            name = Path(self.signing.altered).name
            wanted = f"{invalid}... {name} ..."
            refused = last.startswith(invalid) and name in last
        else:
            requirement = self.old_signature.get("designated", "(none shown by codesign -d -r-)")
            wanted = (f"{REFUSED}new app is signed by someone else ({signer(self.new_signature)}):"
                      f" it does not satisfy the installed app's designated requirement: "
                      f"{requirement}")
            refused = last == wanted
        self.check(refused, f"the new app refused for its signature:\n"
                            f"          {last!r}\n          wanted {wanted!r}")
        found = [next((i for i, m in enumerate(messages) if m.startswith(e)), -1)
                 for e in ("Downloaded to: ", "Mounted at: ", "Found .app: ")]
        self.check(-1 not in found and found == sorted(found),
                   "downloaded, attached and found the new app before the check")
        past = [m for m in messages if m.startswith(PAST_THE_CHECK)]
        self.check(past == [], f"nothing replaced, restarted or completed ({past})")
        # As after every failed step past the attach: the image stays
        # attached and the download stays, for a look at what went wrong.
        downloaded = [m[len("Downloaded to: "):] for m in messages
                      if m.startswith("Downloaded to: ")]
        self.check(len(downloaded) == 1 and os.path.isfile(self.host.path(downloaded[0])),
                   f"the download is kept ({downloaded})")
        attached = self.attached_images()
        self.check(downloaded and self.real(downloaded[0]) in attached,
                   f"the image stays attached (hdiutil info: {sorted(attached)})")
        self.check_old_version_kept()

    def check_old_version_kept(self):
        """Sample 1.0 as it was and not started again, no backup, and 2.0
        never started."""
        installed = self.host.path(self.app)
        self.check(sample_app.tree(installed) == self.installed_before,
                   "Sample 1.0 is installed as it was")
        if self.signing.old is not None:
            verify = self.verify_signature(installed)
            self.check(verify.returncode == 0,
                       f"Sample 1.0's signature still holds {verify.stderr.strip()}")
        self.check(not os.path.lexists(self.host.path(str(self.app) + ".backup")),
                   "no backup left")
        time.sleep(RELAUNCH_GRACE)
        others = [r for r in self.runs() if r != ("1.0", self.old_app.pid)]
        self.check(others == [] and self.old_app.poll() is not None,
                   f"neither Sample 1.0 relaunched nor 2.0 started, and nothing runs ({others})")

    def attached_images(self):
        """The real paths of the images attached, as `hdiutil info` names
        them: /private/var/folders/... for a TMPDIR of /var/folders/...."""
        info = self.host.run(["hdiutil", "info"], capture_output=True, text=True)
        self.check(info.returncode == 0, f"hdiutil info {info.stderr.strip()}")
        return {self.real(p.strip())
                for p in re.findall(r"^image-path\s*:\s*(.+)$", info.stdout, re.M)}

    def verify_signature(self, bundle):
        return subprocess.run(["codesign", "--verify", "--deep", "--strict", str(bundle)],
                              capture_output=True, text=True, timeout=TOOL_LIMIT)

    def expected_signature_records(self):
        """The signature check's records of a completed update: none where
        there is no code signing."""
        if not self.codesign:
            return []
        if self.signing.old is None:
            return [NOT_CHECKING.format("no signature")]
        if self.signing.old == "-":
            return [NOT_CHECKING.format("ad hoc signature")]
        return [VERIFIED.format(signer(self.new_signature))]

    def check_completed(self, status, records):
        """A completed update, checked from the records to the running app."""
        self.check(status == 0, f"the updater exited with status {status}")
        messages = [m for _, m in records]
        levels = {level for level, _ in records}
        self.check(levels == {"info"}, f"every record is at level info ({sorted(levels)})")
        signature_records = self.expected_signature_records()
        expected = [f"Downloading DMG from {self.url}...", f"Checksum verified: {self.checksum}",
                    *signature_records,
                    f"Replacing {self.app} with", "Copying new app...", "Removing backup...",
                    "App replaced successfully", f"Restarting app: {self.app}", "App restarted",
                    "Update completed successfully"]
        found = [next((i for i, m in enumerate(messages) if m.startswith(e)), -1) for e in expected]
        self.check(-1 not in found and found == sorted(found),
                   "the records of a completed update, in order")
        # hdiutil's own words, which one record repeats, are not the updater's.
        said = [m for m in messages
                if "signature" in m.lower() and not m.startswith("hdiutil output:")]
        self.check(said == signature_records,
                   f"the records about signatures are {signature_records} ({said})")

        installed = self.host.path(self.app)
        self.check(sample_app.tree(installed) == sample_app.tree(self.host.path(self.content) /
                                                                 "Sample.app"),
                   "the installed tree is the image's: files, modes, links, attributes")
        if self.codesign:
            verify = self.verify_signature(installed)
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
        # Written into TMPDIR (as the updater's temporary files are), and
        # removed from there: a download written elsewhere leaves TMPDIR empty too.
        written_in = [self.real(os.path.dirname(path)) for path in downloaded]
        self.check(written_in == [self.real(self.host.tmpdir)],
                   f"the image was written into TMPDIR ({downloaded})")
        left = [n for n in os.listdir(self.host.path(self.host.tmpdir)) if n.endswith(".dmg")]
        self.check(len(downloaded) == 1 and not os.path.lexists(self.host.path(downloaded[0]))
                   and left == [], f"the download is removed ({left})")
        attached = self.attached_images()
        self.check(downloaded and self.real(downloaded[0]) not in attached,
                   f"the image is detached (hdiutil info: {sorted(attached)})")
        new_runs = self.wait_until(lambda: [r for r in self.runs() if r[0] == "2.0"])
        self.check(new_runs and alive(new_runs[0][1]), "Sample 2.0 was relaunched and runs")

    def real(self, inside):
        """The real path on this machine of a path as the updater saw it."""
        return os.path.realpath(self.host.path(inside))

    def close(self):
        for version, pid in self.runs():
            if alive(pid):
                os.kill(pid, signal.SIGTERM)
        if self.old_app is not None and self.old_app.poll() is None:
            self.old_app.kill()
            self.old_app.wait()
        if self.server is not None:
            self.server.terminate()
            self.server.wait(timeout=TOOL_LIMIT)
        # A failed run leaves its volume attached, on a Mac too.
        if self.mount_point and os.path.ismount(self.host.path(self.mount_point)):
            self.host.run(["hdiutil", "detach", self.mount_point, "-force"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class deadline:
    """Kills `process` once `seconds` have passed inside the block, so that
    a read of its output ends; the value is an Event set when that
    happened."""

    def __init__(self, seconds, process):
        self.expired = threading.Event()
        self.timer = threading.Timer(seconds, self._expire, args=(process,))
        self.timer.daemon = True

    def _expire(self, process):
        self.expired.set()
        process.kill()

    def __enter__(self):
        self.timer.start()
        return self.expired

    def __exit__(self, *exc):
        self.timer.cancel()
        return False


def unquote(message):
    """A record's message as written: without its quotes and escapes."""
    if message.startswith('"') and message.endswith('"'):
        return re.sub(r'\\(.)', r'\1', message[1:-1])
    return message


def make_untrusted_certificate(folder):
    """A CA made for this run, which nothing trusts, and a certificate for
    127.0.0.1 signed by it: the paths of the certificate and its key."""
    folder = Path(folder)
    (folder / "ca.ext").write_text(CA_EXTENSIONS)
    (folder / "server.ext").write_text(SERVER_EXTENSIONS)
    for arguments in MAKE_CERTIFICATES:
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, timeout=TOOL_LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return str(folder / "server.pem"), str(folder / "server.key")


def codesign_details(path):
    """What `codesign -d` says of the signed code at `path`: its fields
    (Identifier, TeamIdentifier, ...) and, as "designated", the text of its
    designated requirement."""
    shown = subprocess.run(["codesign", "-d", "--verbose=2", "-r-", str(path)], check=True,
                           capture_output=True, text=True, timeout=TOOL_LIMIT)
    details = {}
    for line in (shown.stdout + shown.stderr).splitlines():
        # "designated => REQUIREMENT", commented out ("# designated => ...")
        # where the system makes it up instead of reading it from the signature.
        if (requirement := re.match(r"(?:# )?designated => (.*)$", line)):
            details.setdefault("designated", requirement[1])
        elif "=" in line:
            details.setdefault(*line.split("=", 1))
    return details


def signer(details):
    """Who signed the code, as the updater names a signer with a certificate."""
    team = details.get("TeamIdentifier", "not set")
    return (f"identifier {details['Identifier']}, "
            f"{'no Team ID' if team == 'not set' else 'Team ID ' + team}")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def build_binaries(bundle, version, marker):
    """Compiles the app's executable and its framework's library with `cc`:
    Mach-O files on a Mac, as a signature expects them."""
    bundle = Path(bundle)
    values = {"version": c_string(version), "marker": c_string(marker)}
    kit = bundle / "Contents/Frameworks/SampleKit.framework"
    darwin = platform.system() == "Darwin"
    shared = (["-dynamiclib", "-install_name", "@rpath/SampleKit.framework/Versions/A/SampleKit"]
              if darwin else ["-shared", "-fPIC"])
    with tempfile.TemporaryDirectory(prefix="updater-e2e-cc-") as work:
        for source, flags, target in [
                (PROGRAM, [], bundle / "Contents/MacOS" / sample_app.APP_NAME),
                (FRAMEWORK_LIBRARY, shared, kit / "Versions/A/SampleKit")]:
            c_file = Path(work) / "source.c"
            c_file.write_text(source % values)
            built = Path(work) / "built"
            subprocess.run(["cc", "-O2", *flags, "-o", str(built), str(c_file)], check=True,
                           timeout=TOOL_LIMIT)
            # Into the file that stands there: its mode and attributes stay.
            shutil.copyfile(built, target)
    (kit / "Versions/A/Resources/Info.plist").write_bytes(plistlib.dumps({
        "CFBundleExecutable": "SampleKit",
        "CFBundleIdentifier": "com.example.sample.kit",
        "CFBundleName": "SampleKit",
        "CFBundlePackageType": "FMWK",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
    }))


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        usage="%(prog)s UPDATER [--tls CERT KEY] [--expect-certificate-error]\n"
              "       %(prog)s UPDATER --signing CASE [--identities A B --keychain KC]")
    parser.add_argument("updater")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                        help="serve over https with this certificate chain and key")
    parser.add_argument("--expect-certificate-error", action="store_true",
                        help="pass only if the updater refuses the server's certificate")
    parser.add_argument("--signing", choices=SIGNING_CASES,
                        help="sign both versions as the case says (a Mac only)")
    parser.add_argument("--identities", nargs=2, metavar=("A", "B"),
                        help="two code-signing identities (SHA-1 hash or name) of KC")
    parser.add_argument("--keychain", metavar="KC", help="the keychain that holds A and B")
    options = parser.parse_args()
    signing = SIGNING_CASES[options.signing] if options.signing else UNSIGNED_OLD
    identities = dict(zip("AB", options.identities or ()))
    if options.signing and options.expect_certificate_error:
        parser.error("--signing and --expect-certificate-error are separate runs")
    if options.signing and not shutil.which("codesign"):
        parser.error("--signing needs codesign (a Mac)")
    if {signing.old, signing.new} - {None, "-"} and not (identities and options.keychain):
        parser.error(f"--signing {options.signing} needs --identities A B and --keychain KC")
    updater = os.path.abspath(options.updater)
    tls = tuple(os.path.abspath(p) for p in options.tls) if options.tls else None
    certificates = None
    if options.expect_certificate_error and tls is None:
        certificates = tempfile.TemporaryDirectory(prefix="updater-e2e-ca-")
        tls = make_untrusted_certificate(certificates.name)
    host = MacHost() if platform.system() == "Darwin" else LinuxHost()
    try:
        update = Update(host, updater, tls, options.expect_certificate_error, signing,
                        identities, options.keychain)
        try:
            update.install_old_version()
            update.publish_new_version()
            update.check_results(*update.run_updater())
        finally:
            update.close()
    finally:
        host.close()
        if certificates is not None:
            certificates.cleanup()
    passed = all(update.checks)
    print("passed" if passed else "FAILED", flush=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
