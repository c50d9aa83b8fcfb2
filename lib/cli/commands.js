'use strict';
// The commands of `ovrelin`: what each takes besides its switches (which
// lib/options.js lists) and what its help says. 'report --diff' is the
// report's form for two snapshots: `report` with the --diff switch.

const { WHY_OBJECTS } = require('../why');
const { exitStatus, FAILURE_STATUS } = require('../errors');

// The exit statuses of every command: a failure's follows from its kind
// (lib/errors.js: 1, 2 for usage, 4 for snapshots of different processes).
const SUCCESS = 0;
const FAILURE = FAILURE_STATUS;  // a snapshot cannot be read or analysed, a page cannot be written
const USAGE_ERROR = exitStatus('ERR_OVRELIN_USAGE');
const LEAK_FOUND = 3;  // leaks, report --leaks, diagnose: a finding is over a threshold
// leaks, and a diff that matches objects by node id: the snapshots do not come from one process
const UNRELATED = exitStatus('ERR_OVRELIN_UNRELATED');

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
      'left out; the largest growth of retained size comes first. Snapshots that do not look like snapshots of ' +
      'one process (as for leaks) get a warning, and with --objects or --why, which match objects by node id, ' +
      'exit status 4, unless --unrelated.',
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
  'report --leaks': {
    operands: ['BASE', 'TARGET', 'FINAL'],
    missing: 'report --leaks needs three snapshots, BASE, TARGET and FINAL',
    summary: 'the leak findings of three snapshots as an HTML page, with the verdict',
  },
  // What keeps objects alive. An operand in brackets may be left out.
  objects: {
    operands: ['FILE', '[CLASS]'],
    missing: 'missing the snapshot FILE',
    summary: 'the largest objects of a class, or of any class',
    about: 'Lists the objects of CLASS, largest first (by retained size, or with --sort shallow by their own size): ' +
      'id, distance from the roots (marked (engine) when it counts from the engine\'s roots, as no user root ' +
      'reaches the object: every object of a Chromium snapshot), shallow and retained size. Without CLASS, the ' +
      'objects with the largest retained sizes of any class, each with its dominator (the object that must let go ' +
      'of it). An id is written @ID, as why takes it.',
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
  show: {
    operands: ['FILE', '@ID'],
    missing: 'show needs the snapshot FILE and an object @ID',
    summary: 'one object: what it holds, what holds it, where it was made',
    about: 'Shows the object @ID: its class, name, sizes, distance and location; its edges, the objects and values ' +
      'it holds (strings, numbers and booleans as values), largest retained size first, as DevTools\' ' +
      '"Containment" shows them; and its retainers, the objects that hold it, closest to a root first.',
  },
  serve: {
    operands: ['FILE', '[OTHER]', '[FINAL]'],
    missing: 'missing the snapshot FILE',
    summary: 'explore snapshots live in the browser, each loaded once',
    about: 'Loads FILE (and OTHER, and FINAL) once and serves a page to explore them on 127.0.0.1: the classes, ' +
      'each expandable to its objects and each object to its edges and retainers; a tree of retainers with ' +
      '"ignore this retainer"; the containment from the root; the statistics; the diagnoses; with OTHER the ' +
      'comparison of FILE to OTHER (new and deleted objects by class); with FINAL the leak findings of the three. ' +
      'It prints the address, whose token lets the browser in (every other request gets 403), and runs until ' +
      'Ctrl-C or --idle-timeout.',
  },
  mcp: {
    operands: [],
    missing: '',
    summary: 'a Model Context Protocol server for AI assistants, on standard input and output',
    about: 'Answers an AI assistant over the Model Context Protocol on standard input and output: its tools open ' +
      'snapshots by path (read-only, each loaded once and kept until closed) and ask them what the commands ' +
      'print as JSON, each answer bounded by a limit: classes, objects, show_object, retainer_paths, ' +
      'dominators, statistics, diagnose, diff and find_leaks. It writes no file, and ends when standard input closes.',
  },
  stats: {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    summary: 'the heap statistics: code, strings, arrays, native, system, extra native bytes',
    about: 'Prints the total size and object count of one snapshot and how the size splits, by node type, into ' +
      'JavaScript arrays, strings, code, native and system objects and the rest, and the native memory the ' +
      'snapshot says no object holds (extra_native_bytes). The statistics cover every node of the snapshot, ' +
      'whatever the scope of the class table.',
  },
  strings: {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    summary: 'the strings held more than once, largest waste first',
    about: 'Lists the strings of one snapshot whose text is held more than once (at least --min-count times), ' +
      'largest waste first: the bytes of every copy but one, the copies, the size of one copy and the text (the ' +
      'first 200 characters, as a JavaScript literal). The copies of one text and one size are one row. ' +
      'Concatenated and sliced strings, which V8 does not name by their text, are left out; the strings they are ' +
      'made of count. V8 writes only the first 1024 characters of a longer string, so long strings that begin ' +
      'alike and have one size are one row.',
  },
  'what-if': {
    operands: ['FILE'],
    missing: 'missing the snapshot FILE',
    needs: { cut: 'what-if needs --cut @ID or --cut @ID.STEP' },
    summary: 'what cutting one edge, or taking one object away, would free',
    about: 'Says what would be freed if the object @ID no longer held what its edge STEP leads to (STEP as why ' +
      'prints it: .cache, [3], a context variable, or quoted when it has spaces, "(internal) table"; every edge of ' +
      'the object with that step is cut), or without STEP if the object itself were gone: the bytes and the count ' +
      'of the objects that the roots no longer reach over strong edges, and the largest of them by retained size. ' +
      'A WeakMap entry goes with its key.',
  },
  'retained-only-by': {
    operands: ['FILE', 'FILTER'],
    operandKinds: { FILTER: 'filter' },
    missing: 'retained-only-by needs the snapshot FILE and a FILTER: detached, handlers, contexts or console',
    summary: 'the classes that only detached DOM nodes, handlers, contexts or the console keep alive',
    about: 'Lists, by class with counts and bytes, what would be freed if the nodes of one named filter were ' +
      'gone: detached (the DOM nodes marked detached), handlers (the event handler callbacks: the closures of ' +
      'Chromium\'s V8EventListener objects and of Node.js emitters\' _events), contexts (closure contexts: the ' +
      'system / Context objects that closures hold, and every context variable) or console (the DevTools console\'s ' +
      'entries in (Global handles)). The selected nodes count among what is freed. A filter that selects nothing on ' +
      'the snapshot says so (detached on Node.js).',
  },
  leaks: {
    operands: ['BASE', 'TARGET', '[FINAL]'],
    missing: 'leaks needs the snapshots BASE and TARGET, and FINAL',
    summary: 'leaks across three snapshots, one finding per culprit, with a verdict',
    about: 'Finds what leaked: of three snapshots of one process, a baseline (BASE), one taken after the action ' +
      'under test (TARGET) and one after the action was undone or repeated (FINAL), the suspects are the objects ' +
      'of FINAL that are in TARGET and not in BASE, matched by node id (without FINAL: the objects of TARGET not ' +
      'in BASE). Each suspect is charged to its owner, the nearest object on its dominator chain that was alive ' +
      'in BASE and holds the new objects through a step of its own or of its inner parts (a Map\'s table, an ' +
      "array's elements, a context's slots, an emitter's listeners). A finding is one owner, or the owners of " +
      'one class reached the same way; it is shown with the step that holds it, the step to cut and what cutting ' +
      'it frees, the classes it holds (each byte counted once), its growth from BASE to FINAL and the path to ' +
      'its owner, the largest first. Noise is left out and counted: a finding of fewer than 2 objects and under ' +
      "64 KiB, or of the engine's own first-run growth only (compiled code and its constants, object shapes, " +
      "hidden and system / objects, Blink's internals, a module of Node.js's own loaded on first use). Take " +
      'BASE after a warm-up round of the action, so that ' +
      'what runs once (caches, lazily loaded modules) is in it. Exit status: 0, or 3 when a finding is over ' +
      '--fail-over-bytes or --fail-over-count, or 4 when the snapshots do not look like snapshots of one process ' +
      "(more than 1% of the shared node ids name another kind of object, or fewer than 10% of BASE's ids are in " +
      'TARGET), unless --unrelated.',
  },
  diagnose: {
    operands: ['FILE', '[MORE…]'],
    missing: 'missing the snapshot FILE',
    summary: "the heap's known failure modes, each with the edge to cut and what it frees",
    about: 'Runs every detector (or those --only names) over one snapshot and prints the findings, the one that ' +
      'frees most first: duplicated strings (strings) and the holder of most copies; sliced strings that keep ' +
      'large parents alive (sliced-strings), by their holder; listener lists of an EventEmitter, an EventTarget or ' +
      'a DOM node past Node.js\'s warning of 10, or one function registered many times (listeners); pending timers and promises by the function they will ' +
      'call (timers); Maps, Sets and arrays of many entries (collections); the variables of a closure\'s context ' +
      'that no live closure reads (where the snapshot has scopes, as Chromium\'s) or else the largest, with the ' +
      'closures that share it (closures); many plain objects of one shape (shapes). ' +
      'Each finding names its culprit, the step to cut and what cutting it frees. With MORE snapshots of the ' +
      'same process (FILE the oldest, the last the one diagnosed), the collections whose entries grow in every ' +
      'step, matched by node id (or by their path from the root where the ids differ), are flagged as unbounded. ' +
      'Exit status: 0, or 3 when a finding frees more than ' +
      '--fail-over-bytes.',
  },
};

// The forms that a command line starting with `name` may take.
const FORMS = {
  aggregate: ['aggregate'],
  diff: ['diff'],
  report: ['report', 'report --diff', 'report --leaks'],
  objects: ['objects'],
  why: ['why'],
  show: ['show'],
  serve: ['serve'],
  mcp: ['mcp'],
  stats: ['stats'],
  strings: ['strings'],
  'what-if': ['what-if'],
  'retained-only-by': ['retained-only-by'],
  leaks: ['leaks'],
  diagnose: ['diagnose'],
};

module.exports = { COMMANDS, FORMS, SUCCESS, FAILURE, USAGE_ERROR, LEAK_FOUND, UNRELATED };
