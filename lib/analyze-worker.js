'use strict';
// Runs one analysis off the caller's thread over the host addon; posts
// { json } with the report {"aggregate":[...],"scope":...}, or { error }
// with the failure message.

const { parentPort, workerData } = require('node:worker_threads');
const { load } = require('./native').host();

const { path, maxStringLength, gzip, verbose, compat, scope } = workerData;
const { snapshot, error } = load(path, { maxStringLength, gzip, verbose, compat });
if (error !== undefined) {
  parentPort.postMessage({ error });
} else {
  try {
    parentPort.postMessage({ json: snapshot.classes(scope, true).json });
  } finally {
    snapshot.close();
  }
}
