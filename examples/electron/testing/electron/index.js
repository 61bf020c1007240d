// A stand-in for the parts of Electron's `app` that start-updater.js uses,
// for running it under plain Node. FAKE_ELECTRON_EXE is the app's executable
// (App.app/Contents/MacOS/App), FAKE_ELECTRON_LOGS its logs folder,
// FAKE_ELECTRON_PACKAGED "0" for a development run; quit() only counts.
'use strict';

const app = {
  isPackaged: process.env.FAKE_ELECTRON_PACKAGED !== '0',
  quitCalls: 0,
  getPath(name) {
    const paths = { exe: process.env.FAKE_ELECTRON_EXE, logs: process.env.FAKE_ELECTRON_LOGS };
    if (!paths[name]) throw new Error(`no path ${name} in this stand-in`);
    return paths[name];
  },
  quit() {
    this.quitCalls += 1;
  },
};

module.exports = { app };
