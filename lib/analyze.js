'use strict';
// analyze(path, options): the class report of the host addon in a worker
// thread, as a Promise of the parsed report.

const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { analyzeArguments } = require('./options');

const WORKER = path.join(__dirname, 'analyze-worker.js');

function fileError(file, code, problem) {
  const error = new Error(`analyze(): cannot read ${file}: ${problem}`);
  error.code = code;
  error.path = file;
  return error;
}

// Throws an Error with the system's code and the path when `file` cannot
// be read, without opening it: a pipe must be read once, by the worker.
function checkReadable(file) {
  if (file === '-') return;
  let stats;
  try {
    stats = fs.statSync(file);
    fs.accessSync(file, fs.constants.R_OK);
  } catch (error) {
    const problem = { ENOENT: 'no such file', EACCES: 'permission denied' }[error.code] || error.message;
    throw fileError(file, error.code, problem);
  }
  if (stats.isDirectory()) throw fileError(file, 'EISDIR', 'it is a directory');
}

async function analyze(file, options) {
  // Throws before any work; being async, that is a rejection.
  const args = analyzeArguments(file, options);
  checkReadable(file);
  const { json, error, warnings } = await new Promise((resolve, reject) => {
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
  if (error !== undefined) throw Object.assign(new Error(error), { path: file, warnings });
  return { ...JSON.parse(json), warnings };
}

module.exports = { analyze };
