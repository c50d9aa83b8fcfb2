'use strict';
// open(path, options): a handle on one analysed snapshot kept in a Worker,
// answering the queries asynchronously. diff(oldPath, newPath, options):
// the class and object diffs of two snapshots, and with `why` the retainer
// paths of the objects that grew most in the classes that grew most.

const { analyzeArguments, DIFF_OPTIONS } = require('./options');
const { Session } = require('./session');

// Symbol.asyncDispose is Node's own symbol where the language has none yet.
const asyncDispose = Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose');

// The objects a query lists when no limit is given.
const DEFAULT_LIMIT = 25;

// The host's load options: lenient unless strict (`compat` asks no more than that).
const readOptions = ({ maxStringLength, gzip, verbose, strict, maxMemory, threads }) =>
  ({ maxStringLength, gzip, verbose, compat: !strict, maxMemory, threads });

// How DOM element classes are named: by tag, or by their whole markup.
const namingOf = ({ domAttributes }) => (domAttributes ? 'markup' : 'tag');

class Snapshot {
  #session;
  #scope;
  #naming;
  #byLocation;

  constructor(session, scope, naming, byLocation) {
    this.#session = session;
    this.#scope = scope;
    this.#naming = naming;
    this.#byLocation = byLocation;
  }

  /** The reader's and the model's diagnostic lines of the load. */
  get warnings() {
    return this.#session.warnings;
  }

  /** The class report, { aggregate, scope }. */
  classes({ scope = this.#scope } = {}) {
    return this.#session.call('classes', scope, this.#naming, this.#byLocation);
  }

  /** The largest objects of `className`, or with null of any class. */
  objects(className = null, { sort = 'retained', limit = DEFAULT_LIMIT, scope = this.#scope } = {}) {
    return this.#session.call('objects', className,
      { sort, limit, scope, naming: this.#naming, byLocation: this.#byLocation });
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
  const session = await Session.start([file], readOptions(args), args.concurrency, 'open()', args.sourceMaps);
  return new Snapshot(session, args.scope, namingOf(args), args.splitByLocation);
}

async function diff(oldFile, newFile, options) {
  const args = analyzeArguments([oldFile, newFile], options, 'diff()', DIFF_OPTIONS);
  const session = await Session.start([oldFile, newFile], readOptions(args), args.concurrency, 'diff()',
    args.sourceMaps);
  try {
    return { ...await session.call('diff', args.scope, args.why, namingOf(args), args.splitByLocation),
      warnings: session.warnings };
  } finally {
    await session.close();
  }
}

module.exports = { open, diff, Snapshot, readOptions, namingOf };
