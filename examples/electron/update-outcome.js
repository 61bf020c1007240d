// What became of the last update, read from the app's updater log at the
// next launch (the updater's exit status is lost once the app has quit).
//
// Before it starts the updater, the app appends a marker line of its own to
// the log (markerLine()); the updater's output follows it. Only what follows
// the last marker belongs to the last update: an older run's "Update
// completed successfully" says nothing about this one.
//
//   const { lastUpdateOutcome } = require('./update-outcome');
//   const outcome = lastUpdateOutcome(path.join(app.getPath('logs'), 'updater.log'));
//   // null, or { state: 'succeeded' | 'failed' | 'unfinished', message }

'use strict';

const fs = require('node:fs');

const MARKER = '# updater started by the app at ';

function markerLine(now = new Date()) {
  return `${MARKER}${now.toISOString()}\n`;
}

const ESCAPES = { a: '\x07', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t', v: '\v', '"': '"', '\\': '\\' };

// The value of `key` in one record: key=value entries, a value either bare or
// in double quotes with backslash escapes (\", \\, \n, \xNN, \uNNNN, ...).
function field(key, record) {
  const match = new RegExp(`(?:^| )${key}=("(?:[^"\\\\]|\\\\.)*"|\\S*)`).exec(record);
  if (!match) return null;
  const value = match[1];
  if (!value.startsWith('"')) return value;
  return value.slice(1, -1).replace(/\\(x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)/g, (_, code) => {
    if (code.length > 1) return String.fromCodePoint(parseInt(code.slice(1), 16));
    return ESCAPES[code] ?? code;
  });
}

// The outcome of the run that followed the last marker in `text`:
//   null                                  no update was started (no marker);
//   { state: 'succeeded', message }       "Update completed successfully", or
//                                         the relaunch was under way ("Restarting
//                                         app: ..." / "App restarted"): the app
//                                         that reads this is the new one, started
//                                         before the last records were written;
//   { state: 'failed', message }          the fatal record's message ("Usage:
//                                         updater-helper ...", "Error downloading
//                                         DMG: ..."), or, when the updater wrote no
//                                         record at all (a command line it could
//                                         not parse), the first line it printed;
//   { state: 'unfinished', message }      killed or still going: its last message
//                                         (null when it printed nothing yet).
function outcomeOf(text) {
  const lines = text.split('\n');
  let start = -1;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i].startsWith(MARKER)) {
      start = i;
      break;
    }
  }
  if (start < 0) return null;
  const run = lines.slice(start + 1).filter((line) => line.trim() !== '');
  const records = run.filter((line) => line.startsWith('time='));
  const messages = records.map((record) => field('msg', record));

  if (messages.includes('Update completed successfully')) {
    return { state: 'succeeded', message: 'Update completed successfully' };
  }
  const fatal = records.find((record) => field('level', record) === 'fatal');
  if (fatal) return { state: 'failed', message: field('msg', fatal) };
  const relaunch = messages.find((m) => m === 'App restarted' || m.startsWith('Restarting app: '));
  if (relaunch) return { state: 'succeeded', message: relaunch };
  if (records.length === 0 && run.length > 0) return { state: 'failed', message: run[0] };
  return { state: 'unfinished', message: messages.length ? messages[messages.length - 1] : null };
}

// The outcome of the last update in the log file at `logPath` (null when the
// file does not exist or no update was started).
function lastUpdateOutcome(logPath) {
  let text;
  try {
    text = fs.readFileSync(logPath, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  return outcomeOf(text);
}

module.exports = { MARKER, markerLine, field, outcomeOf, lastUpdateOutcome };
