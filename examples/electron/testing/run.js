// Runs one function of the Electron example under Node and prints what came
// of it as one JSON line:
//   node run.js start <image url> <sha256>   {"result": "started"|"<error>", "quitCalls": n}
//   node run.js outcome <log file>           the outcome object, or null
'use strict';

const path = require('node:path');

const examples = path.join(__dirname, '..');
const [command, ...args] = process.argv.slice(2);

if (command === 'start') {
  const { app } = require('electron');
  const { startUpdater } = require(path.join(examples, 'start-updater.js'));
  startUpdater(args[0], args[1]).then(
    () => 'started',
    (err) => err.message,
  ).then((result) => {
    console.log(JSON.stringify({ result, quitCalls: app.quitCalls }));
  });
} else if (command === 'outcome') {
  const { lastUpdateOutcome } = require(path.join(examples, 'update-outcome.js'));
  console.log(JSON.stringify(lastUpdateOutcome(args[0])));
} else {
  console.error('usage: run.js start URL SHA256 | outcome LOG');
  process.exit(2);
}
