'use strict';
// analyze(path, options): the class report of the host addon in a worker
// thread, as a Promise of the parsed report.

const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { analyzeArguments } = require('./options');
const { inSlot } = require('./analysis-slots');
const { checkedReport } = require('./string-limit');

const WORKER = path.join(__dirname, 'analyze-worker.js');

// The worker's message; it settles when the worker has exited, so that its
// model is gone before the next analysis takes the slot.
function runWorker(args) {
  return new Promise((resolve, reject) => {
    let message;
    let failure;
    const worker = new Worker(WORKER, { workerData: args });
    worker.once('message', (posted) => { message = posted; });
    worker.once('error', (error) => { failure = error; });
    worker.once('exit', (code) => {
      if (message !== undefined) resolve(message);
      else reject(failure || new Error(`ovrelin: the analysis worker stopped (exit code ${code}) before it reported`));
    });
  });
}

async function analyze(file, options) {
  // Throws before any work; being async, that is a rejection.
  const args = analyzeArguments(file, options);
  // At most a few at once: the rest wait here before their Worker starts.
  const { json, error } = checkedReport(await inSlot(args.concurrency, () => runWorker(args)));
  if (error !== undefined) throw new Error(error);
  return JSON.parse(json);
}

module.exports = { analyze };
