#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# As root it installs what is missing; otherwise it prints the one apt-get line to run and fails.
# `install-deps.sh fuzz` adds what only `make fuzz` needs.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev
  libfmt-dev libutf8proc-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  squashfs-tools squashfuse fuse3 7zip
  nginx-light
  util-linux procps mount python3
  python3-pytest
  time
  curl
)

# libFuzzer and its sanitizer runtimes come with clang's compiler-rt.
fuzz_packages=(clang libclang-rt-dev)
if [ "${1:-}" = fuzz ]; then
  packages+=("${fuzz_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; run as root:" >&2
  echo "apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || true
apt-get install -y -qq --no-install-recommends "${missing[@]}"
