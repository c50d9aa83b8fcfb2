'use strict';
// Runs one analysis off the caller's thread over the host addon; posts
// { json } with the report {"aggregate":[...],"scope":...}, or { error }
// with the failure message.

const fs = require('node:fs');
const { parentPort, workerData } = require('node:worker_threads');
const native = require('./native');

// Looked at only after a failure, without opening the file: a pipe must be
// read once.
function cannotOpen(file) {
  try {
    if (fs.statSync(file).isDirectory()) return true;
    fs.accessSync(file, fs.constants.R_OK);
    return false;
  } catch {
    return true;
  }
}

const { path, maxStringLength, gzip, verbose, compat, scope, maxMemory } = workerData;
const { snapshot, error } = native.host().load(path, { maxStringLength, gzip, verbose, compat, maxMemory });
if (error !== undefined) {
  // analyze() rejects a file that cannot be opened with aggregate()'s message
  // for it (an empty document), as it always has.
  parentPort.postMessage({ error: cannotOpen(path) ? native.addon().aggregate(path, 0, 0, false) : error });
} else {
  try {
    // { json } or { error }: the report may be too long for a string.
    const { json, error: failure } = snapshot.classes(scope, true);
    parentPort.postMessage(failure === undefined ? { json } : { error: failure });
  } finally {
    snapshot.close();
  }
}
