#!/usr/bin/env python3
"""Checks that a macOS executable is fit to ship inside an application.

    check_binary.py BINARY --arch x86_64 --arch arm64 --min-os 11.0 \\
        --allow-dylib /usr/lib/libSystem.B.dylib ... [--version 1.0.0]

Reads the Mach-O file itself (a universal "fat" file or a single-architecture
one) and fails unless it holds an executable for exactly the given
architectures, each of which loads only the allowed libraries and states the
given oldest macOS release, and whose arm64 code is signed (Apple silicon
runs no unsigned code; the linker's ad-hoc signature serves until the app's
developer signs the binary). Each must also carry an Info.plist in its
__TEXT,__info_plist section that names the program and its version (with
--version, that version). Prints what it found either way.
"""

import argparse
import plistlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
FAT_MAGIC_64 = 0xCAFEBABF
MH_MAGIC_64 = 0xFEEDFACF
MH_MAGIC = 0xFEEDFACE
MH_EXECUTE = 2

CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64", 7: "i386", 12: "arm"}

LC_REQ_DYLD = 0x80000000
DYLIB_COMMANDS = {
    0x0C: "LC_LOAD_DYLIB",
    0x18 | LC_REQ_DYLD: "LC_LOAD_WEAK_DYLIB",
    0x1F | LC_REQ_DYLD: "LC_REEXPORT_DYLIB",
    0x20: "LC_LAZY_LOAD_DYLIB",
    0x23 | LC_REQ_DYLD: "LC_LOAD_UPWARD_DYLIB",
}
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1
# What the embedded Info.plist must name, each a non-empty text.
PLIST_KEYS = ("CFBundleIdentifier", "CFBundleName", "CFBundleShortVersionString",
              "CFBundleVersion")


class BadBinary(Exception):
    pass


def unpack(fmt, data, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise BadBinary(f"truncated at byte {offset}")
    return struct.unpack_from(fmt, data, offset)


def version_text(packed):
    """xxxx.yy.zz as Mach-O packs it into 32 bits; a zero patch is left out."""
    major, minor, patch = packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def slices(data):
    """The (offset, size) of each single-architecture image in the file."""
    (magic,) = unpack(">I", data, 0)
    if magic not in (FAT_MAGIC, FAT_MAGIC_64):
        return [(0, len(data))]
    (count,) = unpack(">I", data, 4)
    out = []
    at = 8
    for _ in range(count):
        if magic == FAT_MAGIC:
            _, _, offset, size, _ = unpack(">iiIII", data, at)
            at += 20
        else:
            _, _, offset, size, _, _ = unpack(">iiQQII", data, at)
            at += 32
        if offset + size > len(data):
            raise BadBinary(f"architecture at byte {offset} runs past the end of the file")
        out.append((offset, size))
    return out


def read_image(data):
    """Architecture, file type, loaded libraries and oldest macOS of one image."""
    (magic,) = unpack("<I", data, 0)
    if magic == MH_MAGIC_64:
        _, cputype, _, filetype, ncmds, _, _, _ = unpack("<IiiIIIII", data, 0)
        at = 32
    elif magic == MH_MAGIC:
        _, cputype, _, filetype, ncmds, _, _ = unpack("<IiiIIII", data, 0)
        at = 28
    else:
        raise BadBinary(f"not a Mach-O file (magic {magic:#010x})")
    image = {
        "arch": CPU_TYPES.get(cputype, f"cputype {cputype:#x}"),
        "executable": filetype == MH_EXECUTE,
        "dylibs": [],
        "min_os": [],
        "signed": False,
        "info_plist": None,
    }
    for _ in range(ncmds):
        cmd, cmdsize = unpack("<II", data, at)
        if cmdsize < 8:
            raise BadBinary(f"load command at byte {at} has size {cmdsize}")
        if cmd in DYLIB_COMMANDS:
            (name_offset,) = unpack("<I", data, at + 8)
            end = data.find(b"\0", at + name_offset, at + cmdsize)
            if name_offset >= cmdsize or end < 0:
                raise BadBinary(f"{DYLIB_COMMANDS[cmd]} at byte {at} has no name")
            name = data[at + name_offset:end].decode("utf-8", "replace")
            image["dylibs"].append((DYLIB_COMMANDS[cmd], name))
        elif cmd == LC_BUILD_VERSION:
            platform, minos = unpack("<II", data, at + 8)
            if platform == PLATFORM_MACOS:
                image["min_os"].append(version_text(minos))
        elif cmd == LC_SEGMENT_64:
            plist = section(data, at, b"__TEXT", b"__info_plist")
            if plist is not None:
                image["info_plist"] = plist
        elif cmd == LC_CODE_SIGNATURE:
            image["signed"] = True
        elif cmd == LC_VERSION_MIN_MACOSX:
            (version,) = unpack("<I", data, at + 8)
            image["min_os"].append(version_text(version))
        at += cmdsize
    return image


def section(data, at, segment, name):
    """The bytes of section `segment,name` in the LC_SEGMENT_64 at `at`, if
    it has one."""
    segname, nsects = unpack("<16s", data, at + 8)[0], unpack("<I", data, at + 64)[0]
    if segname.rstrip(b"\0") != segment:
        return None
    for i in range(nsects):
        header = at + 72 + 80 * i
        sectname, _, _, size, offset = unpack("<16s16sQQI", data, header)
        if sectname.rstrip(b"\0") == name:
            if offset + size > len(data):
                raise BadBinary(f"section {segment.decode()},{name.decode()} runs past the end")
            return data[offset:offset + size]
    return None


def info_plist_problems(image, version):
    """What is wrong with one image's embedded Info.plist, and what it says."""
    arch = image["arch"]
    if image["info_plist"] is None:
        return [f"{arch}: no __TEXT,__info_plist section"], "no Info.plist"
    try:
        plist = plistlib.loads(image["info_plist"].rstrip(b"\0"))
    except Exception as e:  # plistlib raises several kinds for bad input
        return [f"{arch}: __TEXT,__info_plist is not a property list ({e})"], "bad Info.plist"
    if not isinstance(plist, dict):
        return [f"{arch}: __TEXT,__info_plist is not a dictionary"], "bad Info.plist"
    out = []
    for key in PLIST_KEYS:
        value = plist.get(key)
        if not isinstance(value, str) or not value:
            out.append(f"{arch}: Info.plist has no {key}")
        elif version and key in ("CFBundleShortVersionString", "CFBundleVersion") \
                and value != version:
            out.append(f"{arch}: Info.plist {key} is {value}, want {version}")
    said = ", ".join(f"{key} {plist.get(key)}" for key in PLIST_KEYS)
    return out, said


def problems(path, arches, min_os, allowed, version=None):
    """Every way the file at `path` falls short, and what it holds."""
    with open(path, "rb") as f:
        data = f.read()
    found = []
    for offset, size in slices(data):
        found.append(read_image(data[offset:offset + size]))
    report = []
    out = []
    for image in found:
        report.append(f"{image['arch']}: macOS {', '.join(image['min_os']) or '?'} and later; "
                      + ", ".join(name for _, name in image["dylibs"]))
        plist_problems, said = info_plist_problems(image, version)
        report.append(f"{image['arch']}: {said}")
        out.extend(plist_problems)
        if not image["executable"]:
            out.append(f"{image['arch']}: not an executable")
        if image["min_os"] != [min_os]:
            out.append(f"{image['arch']}: oldest macOS is {image['min_os'] or 'not stated'}, "
                       f"want {min_os}")
        if image["arch"] == "arm64" and not image["signed"]:
            out.append("arm64: no code signature, so Apple silicon would not run it")
        for command, name in image["dylibs"]:
            if name not in allowed:
                out.append(f"{image['arch']}: loads {name} ({command}), which is not allowed")
    got = sorted(image["arch"] for image in found)
    if got != sorted(arches):
        out.append(f"architectures are {got}, want {sorted(arches)}")
    return out, report


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--arch", action="append", required=True)
    parser.add_argument("--min-os", required=True)
    parser.add_argument("--allow-dylib", action="append", default=[])
    parser.add_argument("--version", help="the version the Info.plist must state")
    args = parser.parse_args(argv)
    try:
        found_problems, report = problems(args.binary, args.arch, args.min_os, args.allow_dylib,
                                          args.version)
    except (OSError, BadBinary) as e:
        print(f"{args.binary}: {e}", file=sys.stderr)
        return 1
    for line in report:
        print(f"{args.binary}: {line}")
    for problem in found_problems:
        print(f"{args.binary}: {problem}", file=sys.stderr)
    return 1 if found_problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
