'use strict';
// The commands of `ovrelin`: what each takes besides its switches (which
// lib/options.js lists) and what its help says. 'report --diff' is the
// report's form for two snapshots: `report` with the --diff switch.

const { WHY_OBJECTS } = require('../why');

// The exit statuses of every command.
const SUCCESS = 0;
const FAILURE = 1;  // a snapshot cannot be read or analysed, a page cannot be written
const USAGE_ERROR = 2;

const COMMANDS = {
  aggregate: {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    summary: 'the classes of one snapshot, largest retained size first',
    about: 'Reads a V8 heap snapshot (plain, or gzip, recognised by its first bytes) and prints the classes of the ' +
      'objects that the page owns: object count, shallow size and retained size, largest retained size first, ' +
      'then a totals line.',
  },
  diff: {
    operands: ['OLD', 'NEW'],
    missing: 'diff needs two snapshots, OLD and NEW',
    summary: 'what changed between two snapshots of one process',
    about: 'Compares two V8 heap snapshots (plain or gzip) of one process, an earlier (OLD) and a later (NEW) one, ' +
      'class by class: count, shallow size and retained size in each, and their change. Unchanged classes are ' +
      'left out; the largest growth of retained size comes first.',
  },
  report: {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    summary: 'one snapshot as an HTML page: totals, chart, sortable table',
    about: 'Writes one self-contained HTML page (it loads nothing from the network): the totals, a bar chart of ' +
      'the 20 classes with the largest retained size (with --diff: the largest changes of retained size, growth ' +
      'and shrink in two colours) and a table of every class that sorts by any column and filters by name. ' +
      'Snapshots may be plain or gzip.',
  },
  'report --diff': {
    operands: ['OLD', 'NEW'],
    missing: 'report --diff needs two snapshots, OLD and NEW',
    summary: 'the change between two snapshots as an HTML page',
  },
  // What keeps objects alive. An operand in brackets may be left out.
  objects: {
    operands: ['FILE', '[CLASS]'],
    missing: 'missing the snapshot FILE',
    summary: 'the largest objects of a class, or of any class',
    about: 'Lists the objects of CLASS, largest first (by retained size, or with --sort shallow by their own size): ' +
      'id, distance from the roots, shallow and retained size. Without CLASS, the objects with the largest ' +
      'retained sizes of any class, each with its dominator (the object that must let go of it). An id is ' +
      'written @ID, as why takes it.',
  },
  why: {
    operands: ['FILE', 'CLASS|@ID'],
    missing: 'why needs the snapshot FILE and a CLASS or an @ID',
    summary: 'what keeps objects alive: retainer paths and dominators',
    about: `Says why objects are still alive: for CLASS its ${WHY_OBJECTS} largest objects, for @ID that object, ` +
      'each with its shortest retainer path from the root (each step as JavaScript reads it: .property, [index], ' +
      'a context variable, (internal) edges) and its dominators up to the root, which must let go of it for its ' +
      'memory to be freed. An object that no root holds but through weak edges has no strong path: its weak ' +
      'retainers are shown.',
  },
  stats: {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    summary: 'the heap statistics: code, strings, arrays, native, system',
    about: 'Prints the total size and object count of one snapshot and how the size splits into JavaScript arrays, ' +
      'strings, code, native and system objects and the rest. The statistics cover every node of the snapshot, ' +
      'whatever the scope of the class table.',
  },
};

// The forms that a command line starting with `name` may take.
const FORMS = {
  aggregate: ['aggregate'],
  diff: ['diff'],
  report: ['report', 'report --diff'],
  objects: ['objects'],
  why: ['why'],
  stats: ['stats'],
};

module.exports = { COMMANDS, FORMS, SUCCESS, FAILURE, USAGE_ERROR };
