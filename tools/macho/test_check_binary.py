"""check_binary.py against real Mach-O files, linked here for each case with
clang, ld64.lld and llvm-lipo from Debian's LLVM."""

import glob
import plistlib
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import check_binary  # noqa: E402

SECURITY = "/System/Library/Frameworks/Security.framework/Versions/A/Security"
ALLOWED = ["/usr/lib/libSystem.B.dylib", "/usr/lib/libcurl.4.dylib", "/usr/lib/libz.1.dylib",
           SECURITY]
CHECK = ["--arch", "x86_64", "--arch", "arm64", "--min-os", "11.0", "--version", "1.0.0"] + [
    a for lib in ALLOWED for a in ("--allow-dylib", lib)]
INFO = {"CFBundleIdentifier": "updater-helper", "CFBundleName": "updater",
        "CFBundleShortVersionString": "1.0.0", "CFBundleVersion": "1.0.0"}


def tool(name):
    """`name` on PATH, or the newest versioned form Debian installs (name-14)."""
    found = shutil.which(name)
    if found:
        return found
    versioned = sorted(glob.glob(f"/usr/bin/{name}-[0-9]*"),
                       key=lambda p: int(p.rsplit("-", 1)[1]))
    if not versioned:
        pytest.fail(f"{name} not found (scripts/install-deps.sh installs it)")
    return versioned[-1]


def stub(path, install_name, symbols):
    """A text-based library stub, as the macOS SDK ships them."""
    path.write_text(
        "--- !tapi-tbd\ntbd-version: 4\ntargets: [ x86_64-macos, arm64-macos ]\n"
        f"install-name: '{install_name}'\nexports:\n"
        "  - targets: [ x86_64-macos, arm64-macos ]\n"
        f"    symbols: [ {', '.join(symbols)} ]\n...\n")
    return path


class Linker:
    """Builds small macOS programs (and libraries) in a temporary folder."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.clang, self.ld, self.lipo = tool("clang"), tool("ld64.lld"), tool("llvm-lipo")
        (tmp / "main.c").write_text(
            "int puts(const char *);\nint compress(void);\n"
            "int main(void) { puts(\"hello\"); return compress(); }\n")
        self.system = stub(tmp / "libSystem.tbd", "/usr/lib/libSystem.B.dylib",
                           ["_puts", "dyld_stub_binder"])
        self.zlib = stub(tmp / "libz.tbd", "/usr/lib/libz.1.dylib", ["_compress"])
        self.count = 0

    def link(self, arch, min_os="11.0", libs=(), extra=(), info_plist=plistlib.dumps(INFO)):
        """One single-architecture file; `libs` are stubs to load as well,
        `info_plist` the bytes of its __TEXT,__info_plist section (None: no
        such section), placed there by the compiler as the build does."""
        self.count += 1
        out = self.tmp / f"{arch}-{self.count}"
        target = {"x86_64": "x86_64", "arm64": "arm64"}[arch]
        objects = []
        sources = [self.tmp / "main.c"]
        if info_plist is not None:
            sources.append(self.tmp / f"info-{self.count}.c")
            sources[-1].write_text(
                '__attribute__((used, section("__TEXT,__info_plist")))\n'
                f"static const unsigned char info[] = {{{', '.join(map(str, info_plist))}}};\n")
        for source in sources:
            objects.append(self.tmp / f"{source.stem}-{arch}-{self.count}.o")
            subprocess.run([self.clang, f"--target={target}-apple-macos{min_os}", "-c",
                            str(source), "-o", str(objects[-1])], check=True)
        subprocess.run([self.ld, "-arch", arch, "-platform_version", "macos", min_os, min_os,
                        "-o", str(out), *map(str, objects), str(self.system), str(self.zlib),
                        *map(str, libs), *extra], check=True)
        return out

    def join(self, *thin):
        self.count += 1
        out = self.tmp / f"universal-{self.count}"
        subprocess.run([self.lipo, "-create", *map(str, thin), "-output", str(out)], check=True)
        return out


@pytest.fixture
def linker(tmp_path):
    return Linker(tmp_path)


def run_check(path, capsys):
    status = check_binary.main([str(path)] + CHECK)
    out, err = capsys.readouterr()
    return status, out, err


def test_universal_binary_of_system_libraries_passes(linker, capsys):
    security = stub(linker.tmp / "Security.tbd", SECURITY, ["_SecCopyErrorMessageString"])
    fat = linker.join(linker.link("x86_64", libs=[security]), linker.link("arm64", libs=[security]))
    status, out, err = run_check(fat, capsys)
    assert (status, err) == (0, "")
    for arch in ("x86_64", "arm64"):
        assert (f"{arch}: macOS 11.0 and later; /usr/lib/libSystem.B.dylib, "
                f"/usr/lib/libz.1.dylib, {SECURITY}") in out
        assert (f"{arch}: CFBundleIdentifier updater-helper, CFBundleName updater, "
                "CFBundleShortVersionString 1.0.0, CFBundleVersion 1.0.0") in out


def test_what_a_mac_may_lack_fails(linker, capsys):
    homebrew = stub(linker.tmp / "libfmt.tbd", "/opt/homebrew/opt/fmt/lib/libfmt.9.dylib",
                    ["_fmt_stub"])
    weak = stub(linker.tmp / "libssl.tbd", "/usr/local/lib/libssl.3.dylib", ["_ssl_stub"])
    appkit = stub(linker.tmp / "AppKit.tbd",
                  "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit", ["_NSBeep"])
    cases = [
        ("one architecture, not universal", lambda: linker.link("arm64"),
         "architectures are ['arm64'], want ['arm64', 'x86_64']"),
        ("universal of one architecture", lambda: linker.join(linker.link("x86_64")),
         "architectures are ['x86_64'], want ['arm64', 'x86_64']"),
        ("a library from outside the system",
         lambda: linker.join(linker.link("x86_64"), linker.link("arm64", libs=[homebrew])),
         "arm64: loads /opt/homebrew/opt/fmt/lib/libfmt.9.dylib (LC_LOAD_DYLIB), "
         "which is not allowed"),
        ("a framework of the system that is not on the list",
         lambda: linker.join(linker.link("x86_64", libs=[appkit]), linker.link("arm64")),
         "x86_64: loads /System/Library/Frameworks/AppKit.framework/Versions/C/AppKit "
         "(LC_LOAD_DYLIB), which is not allowed"),
        ("a weakly loaded library from outside the system",
         lambda: linker.join(linker.link("x86_64", extra=["-weak_library", str(weak)]),
                             linker.link("arm64")),
         "x86_64: loads /usr/local/lib/libssl.3.dylib (LC_LOAD_WEAK_DYLIB), "
         "which is not allowed"),
        ("a newer oldest macOS",
         lambda: linker.join(linker.link("x86_64"), linker.link("arm64", min_os="12.0")),
         "arm64: oldest macOS is ['12.0'], want 11.0"),
        ("an older oldest macOS, in the older load command",
         lambda: linker.join(linker.link("x86_64", min_os="10.13"), linker.link("arm64")),
         "x86_64: oldest macOS is ['10.13'], want 11.0"),
        ("arm64 code without a signature",
         lambda: linker.join(linker.link("x86_64"),
                             linker.link("arm64", extra=["-no_adhoc_codesign"])),
         "arm64: no code signature"),
        ("no Info.plist",
         lambda: linker.join(linker.link("x86_64"), linker.link("arm64", info_plist=None)),
         "arm64: no __TEXT,__info_plist section"),
        ("an Info.plist of another version",
         lambda: linker.join(linker.link("x86_64", info_plist=plistlib.dumps(
             {**INFO, "CFBundleShortVersionString": "0.9"})), linker.link("arm64")),
         "x86_64: Info.plist CFBundleShortVersionString is 0.9, want 1.0.0"),
        ("an Info.plist without an identifier",
         lambda: linker.join(linker.link("x86_64"), linker.link("arm64", info_plist=plistlib.dumps(
             {k: v for k, v in INFO.items() if k != "CFBundleIdentifier"}))),
         "arm64: Info.plist has no CFBundleIdentifier"),
        ("an Info.plist section that holds no property list",
         lambda: linker.join(linker.link("x86_64", info_plist=b"version 1.0.0"),
                             linker.link("arm64")),
         "x86_64: __TEXT,__info_plist is not a property list"),
        ("a library, not an executable",
         lambda: linker.join(linker.link("x86_64", extra=["-dylib"]), linker.link("arm64")),
         "x86_64: not an executable"),
    ]
    for name, make, want in cases:
        status, _, err = run_check(make(), capsys)
        assert status == 1, name
        assert want in err, (name, err)


def test_files_that_are_no_mach_o_fail(linker, capsys):
    elf = linker.tmp / "linux-object.o"
    subprocess.run([linker.clang, "-c", str(linker.tmp / "main.c"), "-o", str(elf)], check=True)
    fat = linker.join(linker.link("x86_64"), linker.link("arm64"))
    cut = linker.tmp / "cut"
    cut.write_bytes(fat.read_bytes()[:fat.stat().st_size // 2])
    cases = [
        ("an ELF object", elf, "not a Mach-O file"),
        ("a universal file cut short", cut, "runs past the end of the file"),
        ("an empty file", linker.tmp / "main.c.empty", "truncated at byte 0"),
        ("no file", linker.tmp / "missing", "No such file or directory"),
    ]
    (linker.tmp / "main.c.empty").write_bytes(b"")
    for name, path, want in cases:
        status, _, err = run_check(path, capsys)
        assert status == 1, name
        assert want in err, (name, err)
