'use strict';
// Snapshots kept open by name in one Worker, for the live servers (ovrelin
// serve, ovrelin mcp): each is loaded once, asked the views of
// lib/views.js as open()'s handle is, and compared with another by diff or
// findLeaks without being loaded again.

const path = require('node:path');
const { Session } = require('./session');
const { viewValues, namingOf } = require('./open');
const { loadOptions } = require('./cli/snapshots');
const { failure, toError } = require('./errors');
const { known } = require('./options');

class SnapshotPool {
  #session;
  #values;
  #open = new Map();  // name -> { slot, file, warnings }
  #opened = 0;
  #surface;
  #baseNames;

  constructor(session, values, { surface, baseNames }) {
    this.#session = session;
    this.#surface = surface;
    this.#baseNames = baseNames;
    // A command without --scope counts as the table's default does.
    this.#values = { ...values, scope: values.scope ?? known('scope').default };
  }

  // A pool whose snapshots are read and counted as the command's switches
  // `values` say (maxStringLength, strict, maxMemory, threads, scope,
  // domAttributes); a refusal to compare snapshots that do not look like one
  // process's says how to go on as `surface` does, 'command' (--unrelated)
  // or 'api' (unrelated: true), and names the files by their paths or, with
  // `baseNames`, by their names alone.
  static async start(values, { surface = 'api', baseNames = false } = {}) {
    return new SnapshotPool(await Session.start([], {}, 0), values, { surface, baseNames });
  }

  // Loads `file` and names it; rejects with the failure (its code) when it
  // cannot be read or analysed. Only ever read, as a snapshot.
  async open(file) {
    const read = { ...loadOptions({ ...this.#values, quiet: true }), progress: false };
    const { slot, warnings } = await this.#session.load(file, read, 0,
      this.#baseNames ? path.basename(file) : file);
    const name = `s${++this.#opened}`;
    this.#open.set(name, { slot, file, warnings });
    return name;
  }

  // Every snapshot open: [{ snapshot, file, fileName, warnings }].
  list() {
    return [...this.#open].map(([name, { file, warnings }]) => ({ snapshot: name, file,
      fileName: path.basename(file), warnings: warnings.length }));
  }

  has(name) {
    return this.#open.has(name);
  }

  // The slot of `name`, or the Error of a snapshot that is not open.
  #slot(name) {
    const entry = this.#open.get(name);
    if (!entry) throw toError(failure('closed', `ovrelin: no snapshot is open as ${JSON.stringify(String(name))}`));
    return entry.slot;
  }

  // The answer of the view `view` on `name` to `args`, as open()'s handle
  // gives it (arguments checked by the option table).
  async ask(name, view, args) {
    const slot = this.#slot(name);
    const values = viewValues(view, args, { scope: this.#values.scope });
    return this.#session.call('on', [slot], view, ...values, namingOf(this.#values));
  }

  // What diff() answers, from `older` to `newer`; snapshots that do not
  // look like one process's are refused unless `unrelated`.
  async diff(older, newer, { why = false, unrelated = false } = {}) {
    const slots = [this.#slot(older), this.#slot(newer)];
    return this.#session.call('on', slots, 'diff', this.#values.scope, why, namingOf(this.#values), false, unrelated,
      this.#surface);
  }

  // The new and deleted objects of `className` from `older` to `newer`, at most `limit` of each.
  async classChanges(older, newer, className, limit) {
    const slots = [this.#slot(older), this.#slot(newer)];
    return this.#session.call('on', slots, 'classChanges', this.#values.scope, className, limit,
      namingOf(this.#values));
  }

  // What findLeaks() answers for two or three snapshots, with the leak options `options` (and `unrelated`).
  async findLeaks(names, options) {
    return this.#session.call('on', names.map((name) => this.#slot(name)), 'findLeaks', options, this.#surface);
  }

  async close(name) {
    const slot = this.#slot(name);
    this.#open.delete(name);
    await this.#session.call('unload', slot);
  }

  // Closes every snapshot and ends the Worker.
  closeAll() {
    this.#open.clear();
    return this.#session.close();
  }
}

module.exports = { SnapshotPool };
