"""The sandbox's view of its volumes, on a machine whose /Volumes is itself a
mount point (as a container may provide it). Needs root."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from sandbox import anchor_volumes, release_volumes  # noqa: E402

# Runs in a mount namespace of its own whose /Volumes is a tmpfs, so the
# machine's mounts are left alone.
_INSIDE = r"""
import sys
sys.path.insert(0, sys.argv[1])
from sandbox import Sandbox
with Sandbox() as box:
    before = box.mounts()
    box.run(["mkdir", "/Volumes/Image"], check=True)
    box.run(["mount", "-t", "tmpfs", "image", "/Volumes/Image"], check=True)
    during = box.mounts()
    box.run(["umount", "/Volumes/Image"], check=True)
    print(before, during, box.mounts())
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root (mount namespaces)")
def test_only_mounts_made_during_the_run_count_as_volumes():
    anchor = anchor_volumes()  # /Volumes must exist to be mounted over
    try:
        done = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
             'mount -t tmpfs machine /Volumes && exec "$0" -c "$1" "$2"',
             sys.executable, _INSIDE, str(HERE)],
            capture_output=True, text=True, timeout=120)
    finally:
        release_volumes(anchor)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[] ['/Volumes/Image'] []"
