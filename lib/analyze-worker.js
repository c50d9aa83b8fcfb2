'use strict';
// Runs one analysis off the caller's thread over the host addon; posts
// { json, warnings } with the report {"aggregate":[...],"scope":...} and
// the reader's and the model's warning lines, or { error, warnings } with
// the failure message.

const { parentPort, workerData } = require('node:worker_threads');
const native = require('./native');

const { path, maxStringLength, gzip, verbose, strict, scope, domAttributes } = workerData;
// Lenient unless strict: `compat` asks no more than that.
const { snapshot, error, warnings } = native.host().load(path, { maxStringLength, gzip, verbose, compat: !strict });
if (error !== undefined) {
  parentPort.postMessage({ error, warnings });
} else {
  try {
    const { json, error: failure } = snapshot.classes(scope, true, domAttributes ? 'markup' : 'tag');
    parentPort.postMessage(failure !== undefined ? { error: failure, warnings } : { json, warnings });
  } finally {
    snapshot.close();
  }
}
