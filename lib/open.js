'use strict';
// open(path, options): a handle on one analysed snapshot kept in a Worker,
// answering the queries asynchronously. diff(oldPath, newPath, options):
// the class and object diffs of two snapshots, and with `why` the retainer
// paths of the grown classes' largest new objects.

const { analyzeArguments, DIFF_OPTIONS } = require('./options');
const { Session } = require('./session');

// Symbol.asyncDispose is Node's own symbol where the language has none yet.
const asyncDispose = Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose');

// The objects a query lists when no limit is given.
const DEFAULT_LIMIT = 25;

const readOptions = ({ maxStringLength, gzip, verbose, compat, maxMemory }) =>
  ({ maxStringLength, gzip, verbose, compat, maxMemory });

class Snapshot {
  #session;
  #scope;

  constructor(session, scope) {
    this.#session = session;
    this.#scope = scope;
  }

  /** The class report, { aggregate, scope }. */
  classes({ scope = this.#scope } = {}) {
    return this.#session.call('classes', scope);
  }

  /** The largest objects of `className`, or with null of any class. */
  objects(className = null, { sort = 'retained', limit = DEFAULT_LIMIT, scope = this.#scope } = {}) {
    return this.#session.call('objects', className, { sort, limit, scope });
  }

  retainers(id) {
    return this.#session.call('retainers', id);
  }

  /** The shortest retainer path of the object and up to `more` others. */
  paths(id, more = 0) {
    return this.#session.call('paths', id, more);
  }

  dominators(id) {
    return this.#session.call('dominators', id);
  }

  statistics() {
    return this.#session.call('statistics');
  }

  /** Releases the snapshot and its Worker; later calls reject. */
  close() {
    return this.#session.close();
  }

  [asyncDispose]() {
    return this.close();
  }
}

async function open(file, options) {
  const args = analyzeArguments(file, options, 'open()');
  return new Snapshot(await Session.start([file], readOptions(args), args.concurrency), args.scope);
}

async function diff(oldFile, newFile, options) {
  const args = analyzeArguments([oldFile, newFile], options, 'diff()', DIFF_OPTIONS);
  const session = await Session.start([oldFile, newFile], readOptions(args), args.concurrency);
  try {
    return await session.call('diff', args.scope, args.why);
  } finally {
    await session.close();
  }
}

module.exports = { open, diff, Snapshot, readOptions };
