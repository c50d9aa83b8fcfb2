'use strict';
// The views of one analysed snapshot, in one list: open()'s handle has a
// method for each (lib/open.js), the Worker answers each over the host
// addon (lib/snapshot-worker.js), the command asks the same (lib/cli/), and
// a test holds the list against index.d.ts. A new view is one entry here,
// its query in the host addon (src/host/handle_queries.cc), its options in
// lib/options.js and a renderer per output.
//
// `params`: the method's arguments, entries of the option table, in order;
// `options`: the key of its options in the table's CALLS, or none;
// `defaults`: the view's own defaults of those options; `shorthand`: the
// option that a number given in place of the options stands for;
// `ask(handle, ...values, naming, byLocation)`: the host addon's answer,
// { json } or { error, code }, for the values checked; `naming` is how the
// handle names DOM classes, 'tag' or 'markup', and `byLocation` whether it
// counts the objects of one class name apart by their constructor's
// location. The objects of the answers carry their locations.
// `withWarnings`: the answer carries the load's warnings.

const { nativeHandle } = require('./source-maps');

const VIEWS = {
  /** The class report, { aggregate, scope }. */
  classes: {
    options: 'classes()',
    ask: (handle, { scope }, naming, byLocation) => handle.classes(scope, true, naming, byLocation),
  },
  /** The largest objects of `className`, or with null of any class. */
  objects: {
    params: ['className'],
    options: 'objects()',
    ask: (handle, className, { sort, limit, scope }, naming, byLocation) =>
      handle.objects(className, sort, limit, scope, naming, byLocation),
  },
  retainers: {
    params: ['id'],
    ask: (handle, id) => handle.retainers(id),
  },
  /** The shortest retainer path of the object and up to `more` others, avoiding the objects of `ignore`. */
  paths: {
    params: ['id'],
    options: 'paths()',
    // paths(id, more): a number in place of the options is `more`.
    shorthand: 'more',
    ask: (handle, id, { more, ignore }) => handle.paths(id, more, ignore),
  },
  /** What the object holds: its edges, the largest target first, a page of `limit` from `offset`. */
  edges: {
    params: ['id'],
    options: 'edges()',
    defaults: { limit: 50 },
    ask: (handle, id, { limit, offset }) => handle.edges(id, limit, offset),
  },
  /** The synthetic root, where the paths and the containment begin. */
  root: {
    ask: (handle) => handle.root(),
  },
  dominators: {
    params: ['id'],
    ask: (handle, id) => handle.dominators(id),
  },
  statistics: {
    ask: (handle) => handle.statistics(),
  },
  /** The strings held `minCount` times or more, the largest waste first: { strings, scope }. */
  strings: {
    options: 'strings()',
    ask: (handle, { limit, minCount, scope }) => handle.strings(scope, minCount, limit),
  },
  /**
   * The diagnoses, the finding that frees most first: { findings, scope, ... }.
   * `earlier`: handles of earlier snapshots of the process, the oldest first,
   * for the collections that grow in every step (the command's).
   */
  diagnose: {
    options: 'diagnose()',
    withWarnings: true,
    ask: (handle, { only, limit, failOverBytes }, naming, byLocation, earlier = []) =>
      handle.diagnose(earlier.map(nativeHandle), only, limit, failOverBytes),
  },
};

module.exports = { VIEWS };
