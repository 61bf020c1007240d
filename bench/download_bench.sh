#!/usr/bin/env bash
# Download benchmark: the download step (through download_driver) against
# `curl -s -o FILE URL` alone and followed by a separate SHA-256 pass
# (openssl dgst, sha256sum), for a 64 MiB and a 1 GiB file served by nginx on
# 127.0.0.1. The four are interleaved, a few rounds; medians are compared.
#   bench/download_bench.sh path/to/download_driver [rounds]
# With UPDATER_BENCH_RESULTS set, result rows are appended to that file.
set -euo pipefail

driver=$(realpath "$1")
rounds=${2:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench-XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/temp" "$work/out"
echo "creating test files in $work ..."
head -c $((64 << 20)) /dev/urandom >"$work/www/64m.bin"
head -c $((1 << 30)) /dev/urandom >"$work/www/1g.bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/64m.bin" && break
  sleep 0.05
done

out="$work/out/file"
step() { TMPDIR="$work/out" "$driver" "$1" "$2" >"$work/step.out"; }
curl_o() { curl -s -o "$out" "$1"; }
curl_openssl() { curl -s -o "$out" "$1" && openssl dgst -sha256 "$out" >/dev/null; }
curl_sha256sum() { curl -s -o "$out" "$1" && sha256sum "$out" >/dev/null; }

# Runs a command, prints "wall-seconds cpu-seconds" (CPU: user + system of
# everything it started) and removes what it downloaded.
timed() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  rm -f "$work"/out/*
  echo "$t" | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

for name in 64m 1g; do
  url="http://127.0.0.1:$port/$name.bin"
  sum=$(sha256sum "$work/www/$name.bin" | cut -d' ' -f1)
  declare -A wall=() cpu=()
  peak=0
  for r in $(seq "$rounds"); do
    line="  $name round $r:"
    for way in step curl_o curl_openssl curl_sha256sum; do
      if [ "$way" = step ]; then
        read -r w c < <(timed step "$url" "$sum")
        p=$(sed -n 's/.*peak_rss_kib=//p' "$work/step.out")
        [ "${p:-0}" -gt "$peak" ] && peak=$p
      else
        read -r w c < <(timed "$way" "$url")
      fi
      wall[$way]+="$w "
      cpu[$way]+="$c "
      line+=" $way ${w}s (cpu ${c}s)"
    done
    echo "$line"
  done
  for way in step curl_o curl_openssl curl_sha256sum; do
    declare "w_$way=$(tr ' ' '\n' <<<"${wall[$way]}" | grep . | median)"
    declare "c_$way=$(tr ' ' '\n' <<<"${cpu[$way]}" | grep . | median)"
  done
  echo "$name, medians of $rounds rounds (wall / cpu seconds):"
  echo "  step ${w_step}/${c_step}  curl -o ${w_curl_o}/${c_curl_o}  curl+openssl dgst ${w_curl_openssl}/${c_curl_openssl}  curl+sha256sum ${w_curl_sha256sum}/${c_curl_sha256sum}"
  awk -v s="$w_step" -v c="$w_curl_o" -v o="$w_curl_openssl" -v h="$w_curl_sha256sum" \
      -v cs="$c_step" -v cc="$c_curl_o" -v co="$c_curl_openssl" -v ch="$c_curl_sha256sum" -v p="$peak" 'BEGIN {
    printf "  wall: step / curl -o = %.2fx  step / (curl+openssl dgst) = %.2fx  step / (curl+sha256sum) = %.2fx\n", s / c, s / o, s / h
    printf "  cpu:  step / curl -o = %.2fx  step / (curl+openssl dgst) = %.2fx  step / (curl+sha256sum) = %.2fx\n", cs / cc, cs / co, cs / ch
    printf "  step peak RSS = %.1f MiB\n", p / 1024 }'
  if [ -n "${UPDATER_BENCH_RESULTS:-}" ]; then  # rows for `make bench`'s table
    size=$([ "$name" = 64m ] && echo "64 MiB file" || echo "1 GiB file")
    peak_mib=$(awk -v p="$peak" 'BEGIN {printf "%.1f", p / 1024}')
    {
      printf 'download\t%s\tstep\t%s\t%s\t%s\t%s\n' "$size" "$w_step" "curl -s -o" "$w_curl_o" "$peak_mib"
      printf 'download\t%s\tstep\t%s\t%s\t%s\t%s\n' "$size" "$w_step" "curl -s -o + openssl dgst" "$w_curl_openssl" "$peak_mib"
      printf 'download\t%s\tstep\t%s\t%s\t%s\t%s\n' "$size" "$w_step" "curl -s -o + sha256sum" "$w_curl_sha256sum" "$peak_mib"
    } >>"$UPDATER_BENCH_RESULTS"
  fi
  unset wall cpu
done
