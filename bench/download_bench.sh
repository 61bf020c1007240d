#!/usr/bin/env bash
# Download benchmark: the download step (through download_driver) and the
# whole program against `curl -s -o FILE URL` alone and followed by a separate
# SHA-256 pass (openssl dgst, sha256sum), for a 64 MiB and a 1 GiB file served
# by nginx on 127.0.0.1. The five are interleaved, a few rounds; medians are
# compared.
#   bench/download_bench.sh path/to/download_driver path/to/updater [rounds]
# The updater runs with all four flags and a process ID that is gone, so it
# downloads and verifies the file and then stops at once at the attach, where
# an `hdiutil` that exits 1 stands first on PATH: the time from its start to
# its exit is what a user waits for the download. It runs in a private mount
# namespace whose /tmp is a directory of the benchmark (root needed), so its
# log and image never reach the machine's /tmp.
# A last case times the step on the 1 GiB file through bench/cut_proxy.py,
# which cuts the transfer three times (at 1/4, 1/2 and 3/4 of the file), each
# time resumed by range after the step's pauses (1, 2 and 4 s), against the
# same download through the same proxy uncut plus those 7 seconds: resuming
# costs about that, not three restarts, and the peak RSS stays that of the
# uncut download.
# With UPDATER_BENCH_RESULTS set, result rows are appended to that file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
driver=$(realpath "$1")
updater=$(realpath "$2")
rounds=${3:-5}
if [ "$(id -u)" -ne 0 ]; then
  echo "download_bench.sh needs root (the updater's runs get a private /tmp)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench-XXXXXX")
nginx_pid=
proxy_pid=
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out" "$work/tmp/.bench/bin"
# What the updater's runs see at /tmp: its own copy (the clone may lie under
# the /tmp it covers) and the failing attach.
chmod 1777 "$work/tmp"
cp "$updater" "$work/tmp/.bench/updater"
ln -s "$(command -v false)" "$work/tmp/.bench/bin/hdiutil"
echo "creating test files in $work ..."
head -c $((64 << 20)) /dev/urandom >"$work/www/64m.bin"
head -c $((1 << 30)) /dev/urandom >"$work/www/1g.bin"

# nginx through the helper the tests share: it binds the port itself and
# prints it once nginx serves; it stops nginx on SIGTERM (the clean-up).
coproc nginx_server {
  exec "$root/tools/testbed/nginx_server.py" "$work/nginx" \
    "{\"sendfile\": true, \"servers\": [{\"root\": \"$work/www\"}]}"
}
nginx_pid=$nginx_server_PID
if ! read -r port <&"${nginx_server[0]}" || [ -z "$port" ]; then
  echo "nginx did not start" >&2
  exit 1
fi
# One fetch before the rounds, so that the first way timed meets a server
# that has already served.
curl -s -o /dev/null "http://127.0.0.1:$port/64m.bin"

out="$work/out/file"
step() { TMPDIR="$work/out" "$driver" "$1" "$2" >"$work/step.out"; }
curl_o() { curl -s -o "$out" "$1"; }
curl_openssl() { curl -s -o "$out" "$1" && openssl dgst -sha256 "$out" >/dev/null; }
curl_sha256sum() { curl -s -o "$out" "$1" && sha256sum "$out" >/dev/null; }

# One run of the updater in its private /tmp; prints "wall-seconds
# cpu-seconds peak-KiB" of the updater alone (the namespace's set-up is not
# timed) and fails unless it verified the download and stopped at the attach.
whole() {
  local gone
  gone=$(sh -c 'echo $$')
  env -u TMPDIR PATH="/tmp/.bench/bin:$PATH" \
    unshare --mount --propagation private -- bash -c '
      mount --bind "$0" /tmp || exit 1
      TIMEFORMAT="%R %U %S"
      { time /usr/bin/time -f %M -o /tmp/.bench/peak_kib /tmp/.bench/updater "$@" \
          >/dev/null 2>&1; } 2>/tmp/.bench/time
      exit 0' "$work/tmp" --download-url "$1" --checksum "$2" \
    --app-path /tmp/.bench/App.app --pid "$gone"
  local log="$work/tmp/updater.log"
  if ! grep -q 'msg="Checksum verified: ' "$log" || ! tail -n 1 "$log" | grep -q 'Error mounting DMG'; then
    echo "the updater did not verify the download and stop at the attach; its log:" >&2
    cat "$log" >&2
    return 1
  fi
  rm -f "$log" "$work"/tmp/update-*.dmg
  awk -v p="$(tail -n 1 "$work/tmp/.bench/peak_kib")" '{printf "%.3f %.3f %d\n", $1, $2 + $3, p}' \
    "$work/tmp/.bench/time"
}

# Runs a command, prints "wall-seconds cpu-seconds" (CPU: user + system of
# everything it started) and removes what it downloaded.
timed() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  rm -f "$work"/out/*
  echo "$t" | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# What each way is called in the summary and in the table.
declare -A label=([step]="step" [updater]="updater" [curl_o]="curl -s -o"
                  [curl_openssl]="curl -s -o + openssl dgst"
                  [curl_sha256sum]="curl -s -o + sha256sum")
ways=(step updater curl_o curl_openssl curl_sha256sum)

for name in 64m 1g; do
  url="http://127.0.0.1:$port/$name.bin"
  sum=$(sha256sum "$work/www/$name.bin" | cut -d' ' -f1)
  declare -A wall=() cpu=() peak=([step]=0 [updater]=0)
  for r in $(seq "$rounds"); do
    line="  $name round $r:"
    # Each round starts one further along, so no way always runs first.
    for i in "${!ways[@]}"; do
      way=${ways[$(((i + r) % ${#ways[@]}))]}
      case $way in
        step)
          read -r w c < <(timed step "$url" "$sum")
          p=$(sed -n 's/.*peak_rss_kib=//p' "$work/step.out") ;;
        updater)
          got=$(whole "$url" "$sum")
          read -r w c p <<<"$got" ;;
        *)
          read -r w c < <(timed "$way" "$url")
          p= ;;
      esac
      if [ -n "$p" ] && [ "$p" -gt "${peak[$way]}" ]; then peak[$way]=$p; fi
      wall[$way]+="$w "
      cpu[$way]+="$c "
      line+=" $way ${w}s (cpu ${c}s)"
    done
    echo "$line"
  done
  declare -A w_med=() c_med=()
  for way in "${ways[@]}"; do
    w_med[$way]=$(tr ' ' '\n' <<<"${wall[$way]}" | grep . | median)
    c_med[$way]=$(tr ' ' '\n' <<<"${cpu[$way]}" | grep . | median)
  done
  echo "$name, medians of $rounds rounds (wall / cpu seconds):"
  line=" "
  for way in "${ways[@]}"; do line+=" ${label[$way]} ${w_med[$way]}/${c_med[$way]} "; done
  echo "$line"
  size=$([ "$name" = 64m ] && echo "64 MiB file" || echo "1 GiB file")
  for ours in step updater; do
    peak_mib=$(awk -v p="${peak[$ours]}" 'BEGIN {printf "%.1f", p / 1024}')
    for ref in curl_o curl_openssl curl_sha256sum; do
      awk -v o="$ours" -v r="${label[$ref]}" -v w="${w_med[$ours]}" -v rw="${w_med[$ref]}" \
          -v c="${c_med[$ours]}" -v rc="${c_med[$ref]}" 'BEGIN {
        printf "  %s / (%s): wall %.2fx, cpu %.2fx\n", o, r, w / rw, c / rc }'
      if [ -n "${UPDATER_BENCH_RESULTS:-}" ]; then  # rows for `make bench`'s table
        printf 'download\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$ours" "${w_med[$ours]}" \
          "${label[$ref]}" "${w_med[$ref]}" "$peak_mib" >>"$UPDATER_BENCH_RESULTS"
      fi
    done
    echo "  $ours peak RSS = $peak_mib MiB"
  done
  unset wall cpu peak w_med c_med
done

# The 1 GiB file cut three times, against the same uncut plus the pauses.
coproc cut_proxy { exec "$root/bench/cut_proxy.py" "$port"; }
proxy_pid=$cut_proxy_PID
if ! read -r proxy_port <&"${cut_proxy[0]}" || [ -z "$proxy_port" ]; then
  echo "the cutting proxy did not start" >&2
  exit 1
fi
pauses=7  # 1 + 2 + 4 seconds before the second, third and fourth requests
sum=$(sha256sum "$work/www/1g.bin" | cut -d' ' -f1)
uncut_walls= cut_walls= uncut_peak=0 cut_peak=0
for r in $(seq "$rounds"); do
  for way in uncut cut; do
    url="http://127.0.0.1:$proxy_port/1g.bin"
    [ "$way" = cut ] && url+="?cut=3"
    read -r w c < <(timed step "$url" "$sum")
    p=$(sed -n 's/.*peak_rss_kib=//p' "$work/step.out")
    if [ "$way" = cut ]; then
      cut_walls+="$w "
      if [ "$p" -gt "$cut_peak" ]; then cut_peak=$p; fi
    else
      uncut_walls+="$w "
      if [ "$p" -gt "$uncut_peak" ]; then uncut_peak=$p; fi
    fi
    echo "  1g through the proxy, round $r: $way ${w}s (cpu ${c}s)"
  done
done
cut_med=$(tr ' ' '\n' <<<"$cut_walls" | grep . | median)
uncut_med=$(tr ' ' '\n' <<<"$uncut_walls" | grep . | median)
expected=$(awk -v u="$uncut_med" -v p="$pauses" 'BEGIN {printf "%.3f", u + p}')
awk -v c="$cut_med" -v e="$expected" -v cp="$cut_peak" -v up="$uncut_peak" 'BEGIN {
  printf "1g cut three times: %.3fs, uncut + %ds of pauses %.3fs: %.2fx; peak RSS %.1f MiB (uncut %.1f MiB)\n",
    c, 7, e, c / e, cp / 1024, up / 1024 }'
if [ -n "${UPDATER_BENCH_RESULTS:-}" ]; then
  printf 'download\t%s\t%s\t%s\t%s\t%s\t%s\n' "1 GiB file cut 3 times" "step" "$cut_med" \
    "the same uncut + ${pauses}s of pauses" "$expected" \
    "$(awk -v p="$cut_peak" 'BEGIN {printf "%.1f", p / 1024}')" >>"$UPDATER_BENCH_RESULTS"
fi
