'use strict';
// The commands of `ovrelin`: what each takes besides its switches (which
// lib/options.js lists) and what its help says. 'report --diff' is the
// report's form for two snapshots: `report` with the --diff switch.

// The exit statuses of every command.
const SUCCESS = 0;
const FAILURE = 1;  // a snapshot cannot be read or analysed, a page cannot be written
const USAGE_ERROR = 2;

const COMMANDS = {
  aggregate: {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    summary: 'the classes of one snapshot, largest retained size first',
    about: 'Reads a V8 heap snapshot (plain, or gzip, recognised by its first bytes; Node.js, Chromium, with or ' +
      'without allocation tracking) and prints the classes of its objects (every object, unless --scope says ' +
      'otherwise): object count, shallow size and retained size, largest retained size first, then a totals ' +
      'line. \'ovrelin FILE\' is the same as \'ovrelin aggregate FILE\'.',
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
};

// The forms that a command line starting with `name` may take.
const FORMS = {
  aggregate: ['aggregate'],
  diff: ['diff'],
  report: ['report', 'report --diff'],
};

module.exports = { COMMANDS, FORMS, SUCCESS, FAILURE, USAGE_ERROR };
