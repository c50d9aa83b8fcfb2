'use strict';
// analyze(path, options): aggregate() in a worker thread, as a Promise of the
// parsed report.

const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { analyzeArguments } = require('./options');

const WORKER = path.join(__dirname, 'analyze-worker.js');

async function analyze(file, options) {
  // Throws before any work; being async, that is a rejection.
  const args = analyzeArguments(file, options);
  const text = await new Promise((resolve, reject) => {
    let reported = false;
    const worker = new Worker(WORKER, { workerData: args });
    worker.once('message', (message) => {
      reported = true;
      resolve(message);
    });
    worker.once('error', (error) => {
      reported = true;
      reject(error);
    });
    worker.once('exit', (code) => {
      if (!reported) reject(new Error(`ovrelin: the analysis worker stopped (exit code ${code}) before it reported`));
    });
  });
  // The report is one JSON object; anything else is the failure message.
  if (!text.startsWith('{')) throw new Error(text);
  return JSON.parse(text);
}

module.exports = { analyze };
