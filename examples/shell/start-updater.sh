#!/bin/sh
# Starts the updater in the app's bundle so that it outlives the calling app,
# with its records appended to ~/Library/Logs/<App>/updater.log; the app
# quits once this has exited 0. Any other status: nothing was started, and
# the app must stay.
#
#   start-updater.sh /Applications/App.app https://example.com/App-2.0.dmg <sha256> <app pid>
set -eu

fail() {
  printf 'start-updater: %s\n' "$1" >&2
  exit 1
}

[ $# -eq 4 ] || fail "usage: start-updater.sh APP_PATH IMAGE_URL SHA256 PID"
app=$1 url=$2 sha256=$3 pid=$4

# A trailing / would put the updater's backup inside the app itself.
app=${app%"${app##*[!/]}"}
[ -n "$app" ] || fail "no app path"
[ -d "$app" ] || fail "no app at $app"
case $sha256 in
  *[!0-9a-fA-F]*) fail "the checksum is not 64 hexadecimal digits" ;;
esac
[ ${#sha256} -eq 64 ] || fail "the checksum is not 64 hexadecimal digits"

helper="$app/Contents/Helpers/updater"
[ -f "$helper" ] && [ -x "$helper" ] || fail "no updater to start at $helper"

name=$(basename "$app" .app)
log="$HOME/Library/Logs/$name/updater.log"
mkdir -p "$(dirname "$log")"
# Only what follows the last marker belongs to this update (see the Electron
# example's update-outcome.js for a reader).
printf '# updater started by the app at %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >>"$log"

# Standard input from /dev/null and output to a file, never a pipe: once the
# app has quit nobody would read a pipe. nohup keeps a closed terminal from
# ending it.
nohup "$helper" --download-url="$url" --checksum="$sha256" \
  --app-path="$app" --pid="$pid" </dev/null >>"$log" 2>&1 &
