'use strict';
// analyze(path, options): the class report of the host addon in a worker
// thread, as a Promise of the parsed report.

const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { analyzeArguments } = require('./options');

const WORKER = path.join(__dirname, 'analyze-worker.js');

async function analyze(file, options) {
  // Throws before any work; being async, that is a rejection.
  const args = analyzeArguments(file, options);
  const { json, error } = await new Promise((resolve, reject) => {
    let reported = false;
    const worker = new Worker(WORKER, { workerData: args });
    worker.once('message', (message) => {
      reported = true;
      resolve(message);
    });
    worker.once('error', (failure) => {
      reported = true;
      reject(failure);
    });
    worker.once('exit', (code) => {
      if (!reported) reject(new Error(`ovrelin: the analysis worker stopped (exit code ${code}) before it reported`));
    });
  });
  if (error !== undefined) throw new Error(error);
  return JSON.parse(json);
}

module.exports = { analyze };
