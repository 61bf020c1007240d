// Starts the updater shipped with an Electron app so that it outlives the
// app, with its records in ~/Library/Logs/<App>/updater.log, and quits the
// app once the updater runs.
//
// The helper must be a real file outside app.asar, in Contents/MacOS (where
// macOS expects code), signed with the app: electron-builder's
//   "mac": {
//     "extraFiles": [{ "from": "bin/updater", "to": "MacOS/updater" }],
//     "binaries": ["Contents/MacOS/updater"]
//   }
// puts it at App.app/Contents/MacOS/updater.
//
//   const { startUpdater } = require('./start-updater');
//   startUpdater('https://example.com/App-2.0.dmg', '<64 hex digits>')
//     .catch((err) => dialog.showErrorBox('Update', err.message));
//
// At the next launch, update-outcome.js tells what became of the update.

'use strict';

const { app } = require('electron');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { markerLine } = require('./update-outcome');

// Contents/MacOS/<App> -> the bundle, App.app (never with a trailing slash).
function appBundlePath() {
  return path.resolve(path.dirname(app.getPath('exe')), '..', '..');
}

// Contents/MacOS/updater, beside the app's own executable.
function helperPath() {
  return path.join(path.dirname(app.getPath('exe')), 'updater');
}

// What would make the update fail after the app has quit, which would leave
// the user without a running app; null when nothing does.
function whyNotUpdatable(bundle, helper, sha256) {
  // In development the executable is Electron's own, inside node_modules.
  if (!app.isPackaged) return 'the app is not packaged';
  if (!/^[0-9a-fA-F]{64}$/.test(sha256)) return 'the checksum is not 64 hexadecimal digits';
  try {
    fs.accessSync(helper, fs.constants.X_OK);
    if (!fs.statSync(helper).isFile()) throw new Error('not a file');
  } catch {
    return `no updater to start at ${helper}`;
  }
  // A translocated app runs from a random read-only path; one started from a
  // disk image runs from /Volumes, read-only too. Either fails the check that
  // this user may write to the app's folder, which also catches
  // /Applications for a user who is not an administrator.
  if (bundle.includes('/AppTranslocation/')) return 'the app runs translocated; move it to Applications first';
  try {
    fs.accessSync(path.dirname(bundle), fs.constants.W_OK);
  } catch {
    return `this user may not write to ${path.dirname(bundle)} (or it is read-only)`;
  }
  if (fs.existsSync(`${bundle}.backup`)) return `${bundle}.backup is left from an earlier update`;
  if (process.env.APP_SANDBOX_CONTAINER_ID) return 'the app is sandboxed';
  return null;
}

// Resolves once the updater runs, and quits the app then; rejects, leaving
// the app running, when the update cannot start.
function startUpdater(imageUrl, sha256) {
  const bundle = appBundlePath();
  const helper = helperPath();
  const why = whyNotUpdatable(bundle, helper, sha256);
  if (why) return Promise.reject(new Error(`cannot update in place: ${why}`));

  const logDir = app.getPath('logs'); // ~/Library/Logs/<App>
  fs.mkdirSync(logDir, { recursive: true });
  const logPath = path.join(logDir, 'updater.log');
  // Only what follows the last marker belongs to this update.
  fs.appendFileSync(logPath, markerLine());
  // A file, never a pipe: once the app has quit nobody would read a pipe.
  const log = fs.openSync(logPath, 'a');

  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn(helper, [
        `--download-url=${imageUrl}`,
        `--checksum=${sha256}`,
        `--app-path=${bundle}`,
        `--pid=${process.pid}`,
      ], { detached: true, stdio: ['ignore', log, log] });
    } catch (err) {
      reject(new Error(`updater did not start: ${err.message}`));
      return;
    } finally {
      fs.closeSync(log); // the child has its own copy
    }
    child.once('error', (err) => reject(new Error(`updater did not start: ${err.message}`)));
    // Quit only once the updater runs: it waits up to 30 s for this process
    // to end. A failed start (ENOENT, EACCES) comes as 'error' instead, and
    // the app stays.
    child.once('spawn', () => {
      child.unref();
      app.quit();
      resolve();
    });
  });
}

module.exports = { startUpdater, whyNotUpdatable };
