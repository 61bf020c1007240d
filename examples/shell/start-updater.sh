#!/bin/sh
# Starts the updater so that it outlives the calling app, with its records
# appended to ~/Library/Logs/<App>/updater.log; the app then quits.
#
#   start-updater.sh /Applications/App.app https://example.com/App-2.0.dmg <sha256> <app pid>
set -eu
app=$1 url=$2 sha256=$3 pid=$4

name=$(basename "$app" .app)
log="$HOME/Library/Logs/$name/updater.log"
mkdir -p "$(dirname "$log")"

# Standard input from /dev/null and output to a file, never a pipe: once the
# app has quit nobody would read a pipe. nohup keeps a closed terminal from
# ending it.
nohup "$app/Contents/Helpers/updater" --download-url="$url" --checksum="$sha256" \
  --app-path="$app" --pid="$pid" </dev/null >>"$log" 2>&1 &
