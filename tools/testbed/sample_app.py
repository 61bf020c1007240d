"""A small application bundle in the layout of a real one, its disk image, and
snapshots of directory trees to compare. Standard library only.

    write_app(Path("v1/Sample.app"), "1.0", marker="/tmp/sample-runs")
    digest = make_image(Path("v2"), Path("www/Sample-2.0.dmg"))

The bundle's executable is a shell script that appends its version and
process ID to `marker` and then stays up like an app, so a test or the demo
can tell which version runs and stop it.
"""

import hashlib
import os
import plistlib
import stat
import subprocess
from pathlib import Path

APP_NAME = "Sample"
EXECUTABLE = f"""#!/bin/sh
# {APP_NAME} {{version}}: tells whoever watches that it runs, then stays up.
printf '%s %s\\n' '{{version}}' "$$" >> '{{marker}}'
exec sleep 86400
"""


def write_app(bundle, version, marker, extra=None, legacy=False, attributes=None,
              framework=True):
    """Writes Sample.app version `version` at `bundle`. `extra` maps paths
    inside the bundle to further file contents; `legacy` adds a resource
    that later versions dropped, which must not survive an update;
    `attributes` maps paths inside the bundle ("." for the bundle itself) to
    the extended attributes (name: bytes) they carry; `framework` adds a
    framework with the usual links (Versions/Current -> A)."""
    contents = Path(bundle) / "Contents"
    _file(contents / "Info.plist", plistlib.dumps({
        "CFBundleExecutable": APP_NAME,
        "CFBundleIdentifier": "com.example.sample",
        "CFBundleName": APP_NAME,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
    }))
    _file(contents / "PkgInfo", b"APPL????")
    _file(contents / "MacOS" / APP_NAME,
          EXECUTABLE.format(version=version, marker=marker).encode(), 0o755)

    if framework:
        kit = contents / "Frameworks" / "SampleKit.framework"
        _file(kit / "Versions" / "A" / "SampleKit", f"SampleKit {version}\n".encode(), 0o755)
        _file(kit / "Versions" / "A" / "Resources" / "Info.plist",
              plistlib.dumps({"CFBundleShortVersionString": version}))
        os.symlink("A", kit / "Versions" / "Current")
        os.symlink("Versions/Current/SampleKit", kit / "SampleKit")
        os.symlink("Versions/Current/Resources", kit / "Resources")

    resources = contents / "Resources"
    _file(resources / "version.txt", f"{version}\n".encode())
    _file(resources / "en.lproj" / "Welcome.txt", f"Welcome to {APP_NAME} {version}.\n".encode())
    if legacy:
        _file(resources / "Legacy.txt", b"only in old versions\n")
    for name, data in (extra or {}).items():
        _file(Path(bundle) / name, data)
    for name, values in (attributes or {}).items():
        for key, value in values.items():
            os.setxattr(Path(bundle) / name, key, value, follow_symlinks=False)


def write_image_content(root, version, marker, **app_args):
    """The top level of the disk image: the bundle and the usual link to
    /Applications beside it."""
    root = Path(root)
    write_app(root / f"{APP_NAME}.app", version, marker, **app_args)
    os.symlink("/Applications", root / "Applications")


def make_image(content, image):
    """Packs the directory `content` into a squashfs image at `image` (what the
    hdiutil stand-in attaches); gives the image's SHA-256 in hexadecimal."""
    Path(image).parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mksquashfs", str(content), str(image), "-quiet", "-no-progress",
                    "-noappend", "-all-root"], check=True, stdout=subprocess.DEVNULL)
    return sha256_file(image)


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def tree(root):
    """What a copy must carry over, for every entry below `root`: kind, mode,
    content digest and the "user." extended attributes, or link target.
    Empty when `root` is missing."""
    root = Path(root)
    entries = {}
    if not os.path.lexists(root):
        return entries
    paths = [root]
    for directory, dirs, files in os.walk(root):  # never into linked directories
        paths += [Path(directory) / name for name in dirs + files]
    for path in sorted(paths):
        relative = str(path.relative_to(root))
        info = path.lstat()
        if stat.S_ISLNK(info.st_mode):
            entries[relative] = ("link", os.readlink(path))
        elif stat.S_ISDIR(info.st_mode):
            entries[relative] = ("dir", oct(stat.S_IMODE(info.st_mode)), attributes(path))
        else:
            entries[relative] = ("file", oct(stat.S_IMODE(info.st_mode)), sha256_file(path),
                                 attributes(path))
    return entries


def attributes(path):
    """The "user." extended attributes of `path` itself, as sorted pairs;
    none where Python cannot read them (macOS, where the signature check
    stands in)."""
    if not hasattr(os, "listxattr"):
        return ()
    names = os.listxattr(path, follow_symlinks=False)
    return tuple(sorted((n, os.getxattr(path, n, follow_symlinks=False))
                        for n in names if n.startswith("user.")))


def _file(path, data, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.chmod(path, mode)
