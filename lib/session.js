'use strict';
// The caller's side of lib/snapshot-worker.js: starts the Worker on the
// files, and turns each call into a Promise of its result. The Worker keeps
// the process alive only while a call is under way.

const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { acquireSlot } = require('./analysis-slots');
const { limit } = require('./string-limit');

const WORKER = path.join(__dirname, 'snapshot-worker.js');

function fileError(where, file, code, problem) {
  const error = new Error(`${where}: cannot read ${file}: ${problem}`);
  error.code = code;
  error.path = file;
  return error;
}

// Throws an Error with the system's code and the path when `file` cannot
// be read, without opening it: a pipe must be read once, by the worker.
function checkReadable(file, where) {
  if (file === '-') return;
  let stats;
  try {
    stats = fs.statSync(file);
    fs.accessSync(file, fs.constants.R_OK);
  } catch (error) {
    const problem = { ENOENT: 'no such file', EACCES: 'permission denied' }[error.code] || error.message;
    throw fileError(where, file, error.code, problem);
  }
  if (stats.isDirectory()) throw fileError(where, file, 'EISDIR', 'it is a directory');
}

class Session {
  #worker;
  #calls = new Map();
  #next = 0;
  #ended = null;  // why no more calls are answered

  constructor(worker, warnings) {
    this.#worker = worker;
    // The reader's and the model's diagnostic lines, never written to the host's standard error.
    this.warnings = warnings;
    worker.on('message', (message) => this.#settle(message));
    worker.on('error', (failure) => this.#end(failure));
    worker.on('exit', (code) => this.#end(new Error(`ovrelin: the analysis worker stopped (exit code ${code})`)));
    worker.unref();
  }

  // A Session on `files` read with `read` ({ maxStringLength, gzip, verbose, compat, maxMemory, threads }),
  // once they are loaded; rejects with the failure message (and `path`,
  // `warnings`), or before any Worker with the system's `code` when a file
  // cannot be read (`where` names the caller). The loading holds one of the
  // `concurrency` analysis slots, an idle Session none.
  // `sourceMaps`: the folder of source maps, or null (lib/source-maps.js).
  static async start(files, read, concurrency, where, sourceMaps = null) {
    for (const file of files) checkReadable(file, where);
    const release = await acquireSlot(concurrency);
    try {
      return await Session.#load(files, read, sourceMaps);
    } finally {
      release();
    }
  }

  static #load(files, read, sourceMaps) {
    return new Promise((resolve, reject) => {
      // The worker checks its reports against the caller's string limit.
      const worker = new Worker(WORKER, { workerData: { files, read, stringLimit: limit.length, sourceMaps } });
      let reported = false;
      worker.once('message', (message) => {
        reported = true;
        if (message.error !== undefined) {
          reject(Object.assign(new Error(message.error), { path: message.path, warnings: message.warnings }));
        } else {
          resolve(new Session(worker, message.warnings));
        }
      });
      worker.once('error', (failure) => {
        reported = true;
        reject(failure);
      });
      worker.once('exit', (code) => {
        if (!reported) reject(new Error(`ovrelin: the analysis worker stopped (exit code ${code}) before it reported`));
      });
    });
  }

  get closed() {
    return this.#ended !== null;
  }

  // The result of `method` on the Worker's snapshots.
  call(method, ...args) {
    if (this.#ended) return Promise.reject(new Error('ovrelin: the snapshot is closed'));
    const call = this.#next++;
    if (this.#calls.size === 0) this.#worker.ref();
    return new Promise((resolve, reject) => {
      this.#calls.set(call, { resolve, reject });
      this.#worker.postMessage({ call, method, args });
    });
  }

  // Releases the snapshots and ends the Worker; closing twice is no error.
  async close() {
    if (this.#ended) return;
    const closing = this.call('close');
    this.#ended = new Error('ovrelin: the snapshot is closed');
    await closing;
  }

  #settle({ call, result, error, thrown }) {
    const pending = this.#calls.get(call);
    if (!pending) return;
    this.#calls.delete(call);
    if (this.#calls.size === 0) this.#worker.unref();
    if (thrown) pending.reject(thrown.name === 'TypeError' ? new TypeError(thrown.message) : new Error(thrown.message));
    else if (error !== undefined) pending.reject(new Error(error));
    else pending.resolve(result);
  }

  #end(failure) {
    if (!this.#ended) this.#ended = failure;
    for (const { reject } of this.#calls.values()) reject(failure);
    this.#calls.clear();
  }
}

module.exports = { Session };
