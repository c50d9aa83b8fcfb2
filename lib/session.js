'use strict';
// The caller's side of lib/snapshot-worker.js: starts the Worker on the
// files, and turns each call into a Promise of its result. The Worker keeps
// the process alive only while a call is under way.

const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { acquireSlot, inSlot } = require('./analysis-slots');
const { limit } = require('./string-limit');
const { failure, fileFailure, toError, fromPosted, argumentError } = require('./errors');

const WORKER = path.join(__dirname, 'snapshot-worker.js');

// Why `file` cannot be read, with the system's code and the path, or null
// when it can; found without opening it, as a pipe must be read once.
function unreadable(file) {
  if (file === '-') return null;
  let stats;
  try {
    stats = fs.statSync(file);
    fs.accessSync(file, fs.constants.R_OK);
  } catch (error) {
    return fileFailure(file, error.code, { errno: error.errno, message: error.message });
  }
  return stats.isDirectory() ? fileFailure(file, 'EISDIR') : null;
}

const stopped = (code, when = '') =>
  toError(failure('workerStopped', `ovrelin: the analysis worker stopped (exit code ${code})${when}`));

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
    worker.on('error', (thrown) => this.#end(thrown));
    worker.on('exit', (code) => this.#end(stopped(code)));
    worker.unref();
  }

  // A Session on `files` read with `read` ({ maxStringLength, gzip, verbose, compat, maxMemory, threads }),
  // once they are loaded; rejects with the failure (its `code`, `path` and
  // `warnings`), before any Worker when a file cannot be read. The loading
  // holds one of the `concurrency` analysis slots, an idle Session none.
  // `sourceMaps`: the folder of source maps, or null (lib/source-maps.js).
  static async start(files, read, concurrency, sourceMaps = null) {
    for (const file of files) {
      const failed = unreadable(file);
      if (failed) throw toError(failed);
    }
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
          reject(toError(message));
        } else {
          resolve(new Session(worker, message.warnings));
        }
      });
      worker.once('error', (thrown) => {
        reported = true;
        reject(thrown);
      });
      worker.once('exit', (code) => {
        if (!reported) reject(stopped(code, ' before it reported'));
      });
    });
  }

  // A pool's snapshot (a Session started on no files) loaded from `file`
  // with `read`: { slot, warnings }; rejects as start() does. A failure
  // that compares it with another names it as `shownAs`.
  async load(file, read, concurrency, shownAs = file) {
    const failed = unreadable(file);
    if (failed) throw toError(failed);
    return inSlot(concurrency, () => this.call('load', file, read, shownAs));
  }

  get closed() {
    return this.#ended !== null;
  }

  // The result of `method` on the Worker's snapshots. The call is kept,
  // and the Worker referenced, only once the message is on its way: an
  // argument that cannot be sent (a function, a Symbol) rejects with nothing
  // left behind. The answer comes in a later turn, so it finds the call kept.
  call(method, ...args) {
    if (this.#ended) return Promise.reject(toError(failure('closed')));
    const call = this.#next++;
    try {
      this.#worker.postMessage({ call, method, args });
    } catch (error) {
      return Promise.reject(argumentError(`${method}(): an argument`, `cannot be sent to the analysis worker (${
        error.message})`, 'ERR_INVALID_ARG_TYPE'));
    }
    if (this.#calls.size === 0) this.#worker.ref();
    return new Promise((resolve, reject) => {
      this.#calls.set(call, { resolve, reject });
    });
  }

  // Releases the snapshots and ends the Worker; closing twice is no error.
  async close() {
    if (this.#ended) return;
    const closing = this.call('close');
    this.#ended = toError(failure('closed'));
    await closing;
  }

  #settle({ call, result, error, code, thrown }) {
    const pending = this.#calls.get(call);
    if (!pending) return;
    this.#calls.delete(call);
    if (this.#calls.size === 0) this.#worker.unref();
    if (thrown) pending.reject(fromPosted(thrown));
    else if (error !== undefined) pending.reject(toError({ error, code }));
    else pending.resolve(result);
  }

  #end(why) {
    if (!this.#ended) this.#ended = why;
    for (const { reject } of this.#calls.values()) reject(why);
    this.#calls.clear();
  }
}

module.exports = { Session, unreadable };
