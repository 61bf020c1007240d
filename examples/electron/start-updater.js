// Starts the updater shipped with an Electron app so that it outlives the
// app, with its records in ~/Library/Logs/<App>/updater.log, then quits.
//
// The helper must lie outside app.asar, as a real file that can be started
// and signed: list it in electron-builder's "extraResources" (it then is
// Contents/Resources/updater) or "asarUnpack" (app.asar.unpacked/...), and
// among the binaries that are signed with the app.
//
//   const { startUpdater } = require('./start-updater');
//   startUpdater('https://example.com/App-2.0.dmg', '<64 hex digits>');

'use strict';

const { app } = require('electron');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// Contents/MacOS/<App> -> the bundle, App.app.
function appBundlePath() {
  return path.resolve(path.dirname(app.getPath('exe')), '..', '..');
}

// What would make the update fail after the app has quit, which would leave
// the user without a running app; null when nothing does.
function whyNotUpdatable(bundle) {
  if (bundle.includes('/AppTranslocation/')) return 'the app runs translocated';
  if (bundle.startsWith('/Volumes/')) return 'the app runs from a disk image';
  try {
    fs.accessSync(path.dirname(bundle), fs.constants.W_OK);
  } catch {
    return `this user may not write to ${path.dirname(bundle)}`;
  }
  if (fs.existsSync(`${bundle}.backup`)) return `${bundle}.backup is left from an earlier update`;
  if (process.env.APP_SANDBOX_CONTAINER_ID) return 'the app is sandboxed';
  return null;
}

function startUpdater(imageUrl, sha256) {
  const bundle = appBundlePath();
  const why = whyNotUpdatable(bundle);
  if (why) throw new Error(`cannot update in place: ${why}`);

  const helper = path.join(process.resourcesPath, 'updater');
  const logDir = app.getPath('logs');  // ~/Library/Logs/<App>
  fs.mkdirSync(logDir, { recursive: true });
  // A file, never a pipe: once the app has quit nobody would read a pipe.
  const log = fs.openSync(path.join(logDir, 'updater.log'), 'a');

  const child = spawn(helper, [
    `--download-url=${imageUrl}`,
    `--checksum=${sha256}`,
    `--app-path=${bundle}`,
    `--pid=${process.pid}`,
  ], { detached: true, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  child.on('error', (err) => console.error(`updater did not start: ${err.message}`));
  child.unref();

  // The updater waits up to 30 s for this process to end.
  app.quit();
}

module.exports = { startUpdater, whyNotUpdatable };
