'use strict';
// open(path, options): a handle on one analysed snapshot kept in a Worker,
// answering the queries of lib/views.js asynchronously. diff(oldPath,
// newPath, options): the class and object diffs of two snapshots, and with
// `why` the retainer paths of the objects that grew most in the classes that
// grew most.

const { analyzeArguments, callArgument, callOptions } = require('./options');
const { Session } = require('./session');
const { VIEWS } = require('./views');

// Symbol.asyncDispose is Node's own symbol where the language has none yet.
const asyncDispose = Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose');

// The host's load options: lenient unless strict (`compat` asks no more than that).
const readOptions = ({ maxStringLength, gzip, verbose, strict, maxMemory, threads }) =>
  ({ maxStringLength, gzip, verbose, compat: !strict, maxMemory, threads });

// How DOM element classes are named: by tag, or by their whole markup.
const namingOf = ({ domAttributes }) => (domAttributes ? 'markup' : 'tag');

// The options of `view` as given to its method (`given`), checked, with
// the view's own defaults over the handle's `defaults`.
function viewOptions(view, given, defaults, caller) {
  const shorthand = view.shorthand && typeof given !== 'object' && given !== undefined;
  const options = shorthand ? { [view.shorthand]: callArgument(given, view.shorthand, caller) } : given;
  return callOptions(options, view.options, { ...defaults, ...view.defaults });
}

// The values that the view `name` is asked with for the arguments `args`
// of its method: its params, then its options, each checked (a TypeError
// names it as `caller`'s), the view's own defaults over `defaults`.
function viewValues(name, args, defaults, caller = `${name}()`) {
  const view = VIEWS[name];
  const params = view.params || [];
  const values = params.map((param, at) => callArgument(args[at], param, caller));
  if (view.options) values.push(viewOptions(view, args[params.length], defaults, caller));
  return values;
}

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

  /** Releases the snapshot and its Worker; later calls reject. */
  close() {
    return this.#session.close();
  }

  [asyncDispose]() {
    return this.close();
  }

  // The answer of the view `name` to `args`, checked here: a bad one
  // rejects with a TypeError before the Worker is asked. A query's scope
  // is the handle's unless it names its own.
  async #ask(name, args) {
    const view = VIEWS[name];
    const answer = await this.#session.call(name, ...viewValues(name, args, { scope: this.#scope }), this.#naming,
      this.#byLocation);
    return view.withWarnings ? { ...answer, warnings: this.warnings } : answer;
  }

  // A method for each view.
  static {
    for (const name of Object.keys(VIEWS)) {
      Object.defineProperty(Snapshot.prototype, name, {
        value: { [name](...args) { return this.#ask(name, args); } }[name],
        writable: true,
        configurable: true,
      });
    }
  }
}

async function open(file, options) {
  const args = analyzeArguments(file, options, 'open()');
  // The handle's queries by id follow: the ids are indexed at load.
  const session = await Session.start([file], { ...readOptions(args), indexIds: true }, args.concurrency,
    args.sourceMaps);
  return new Snapshot(session, args.scope, namingOf(args), args.splitByLocation);
}

async function diff(oldFile, newFile, options) {
  const args = analyzeArguments([oldFile, newFile], options, 'diff()');
  const session = await Session.start([oldFile, newFile], readOptions(args), args.concurrency, args.sourceMaps);
  try {
    return { ...await session.call('diff', args.scope, args.why, namingOf(args), args.splitByLocation,
      args.unrelated),
      warnings: session.warnings };
  } finally {
    await session.close();
  }
}

module.exports = { open, diff, Snapshot, readOptions, namingOf, viewValues };
