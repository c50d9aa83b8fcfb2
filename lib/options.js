'use strict';
// Every option of ovrelin in one table: the command's switches, the options
// of analyze(), open(), diff() and findLeaks(), and the arguments and
// options of the snapshot handle's queries. The command parses its
// arguments and writes its help and usage lines from it (lib/cli/), the API
// validates against it, and a test holds it against index.d.ts, so a new
// option is one more entry here; who takes it is said by groups, so that a
// new command or query names its groups rather than touching each option.

const { WHY_CLASSES } = require('./why');
const { argumentError } = require('./errors');

const MAX_UINT32 = 4294967295;

// Kinds of values. `accepts` checks an analyze() value; `parse` reads a
// switch's text into a value, undefined when it is not one (no `parse`: the
// switch takes no value); `missing` and `expected` word the usage errors,
// `described` the analyze() errors; `most` is a number's bound, which the
// host addon's checks share.
const wholeNumberUpTo = (most) => ({
  most,
  schema: { type: 'integer', minimum: 0, maximum: most },
  described: `a whole number from 0 to ${most}`,
  missing: 'a number',
  expected: `a whole number from 0 to ${most}`,
  typeofs: ['number'],
  accepts: (value) => Number.isInteger(value) && value >= 0 && value <= most,
  // Digits only: no signs, exponents or spaces; compared exactly, as a
  // number past 2^53 would round.
  parse: (text) => (new RegExp(`^\\d{1,${String(most).length}}$`).test(text) && BigInt(text) <= BigInt(most)
    ? Number(text) : undefined),
});
const wholeNumber = wholeNumberUpTo(MAX_UINT32);
// A thread count; more than the machine has only waits, so it is bounded.
const threadCount = wholeNumberUpTo(256);
// A node id: some producers write ids past 32 bits, and the lenient reader
// keeps them up to 2^53, to which a JavaScript number holds every one.
const nodeId = wholeNumberUpTo(2 ** 53);

// Bytes: a number for analyze(), for a switch digits with an optional K, M,
// G or T (powers of 1024), as 512M or 2G.
const SIZE_UNITS = ['', 'K', 'M', 'G', 'T'];
const byteSize = {
  most: Number.MAX_SAFE_INTEGER,
  schema: { type: 'integer', minimum: 0, maximum: Number.MAX_SAFE_INTEGER },
  described: 'a whole number of bytes from 0 to 2^53 - 1',
  missing: 'a size',
  expected: 'a size: bytes, or a number with K, M, G or T (512M, 2G)',
  typeofs: ['number'],
  accepts: (value) => Number.isSafeInteger(value) && value >= 0,
  parse: (text) => {
    const match = /^(\d{1,16})([KMGT]?)$/i.exec(text);
    const bytes = match && Number(match[1]) * 1024 ** SIZE_UNITS.indexOf(match[2].toUpperCase());
    return match && Number.isSafeInteger(bytes) ? bytes : undefined;
  },
};

const flag = {
  schema: { type: 'boolean' },
  described: 'true or false',
  typeofs: ['boolean'],
  accepts: (value) => typeof value === 'boolean',
};

const fileName = {
  schema: { type: 'string', minLength: 1 },
  missing: 'a value',
  expected: 'a file name',
  parse: (text) => (text === '' ? undefined : text),
  // An empty name is no name: there is nothing to quote back.
  quotes: false,
};

// A folder, or null for none.
const folderName = {
  described: 'a folder name or null',
  missing: 'a folder',
  expected: 'a folder name',
  typeofs: ['string', 'object'],
  accepts: (value) => value === null || (typeof value === 'string' && value !== '' && !value.includes('\0')),
  parse: (text) => (text === '' ? undefined : text),
  quotes: false,
};

// A leak threshold: a whole number, or null for none.
const threshold = {
  schema: { type: ['integer', 'null'], minimum: 0 },
  described: 'a whole number or null',
  missing: 'a number',
  expected: 'a whole number',
  typeofs: ['number', 'object'],
  accepts: (value) => value === null || (Number.isSafeInteger(value) && value >= 0),
  parse: (text) => (/^\d{1,15}$/.test(text) ? Number(text) : undefined),
};

// Seconds, or null for none; a timer holds at most 2^31 - 1 milliseconds.
const MAX_SECONDS = 2147483;
const secondsOrNone = {
  ...wholeNumberUpTo(MAX_SECONDS),
  schema: { type: ['integer', 'null'], minimum: 1, maximum: MAX_SECONDS },
  described: `a whole number of seconds from 1 to ${MAX_SECONDS}, or null`,
  expected: `a whole number of seconds from 1 to ${MAX_SECONDS}`,
  typeofs: ['number', 'object'],
  accepts: (value) => value === null || (Number.isInteger(value) && value >= 1 && value <= MAX_SECONDS),
  parse: (text) => {
    const value = wholeNumberUpTo(MAX_SECONDS).parse(text);
    return value === 0 ? undefined : value;
  },
};

// Class names; the switch may be given again, each time one more name.
const classNames = {
  schema: { type: 'array', items: { type: 'string' } },
  described: 'an array of class names',
  missing: 'a class name',
  expected: 'a class name',
  typeofs: ['object'],
  repeats: true,
  accepts: (value) => Array.isArray(value) && value.every((name) => typeof name === 'string'),
  parse: (text) => (text === '' ? undefined : text),
  quotes: false,
};

// The detectors of diagnose; the switch may be given again, each time one more.
const DETECTORS = ['strings', 'sliced-strings', 'listeners', 'timers', 'collections', 'closures', 'shapes'];
const detectorNames = {
  described: `an array of detector names (${DETECTORS.map((name) => `'${name}'`).join(', ')})`,
  missing: 'a detector name',
  expected: `one of ${listed(DETECTORS)}`,
  typeofs: ['object'],
  items: DETECTORS,
  repeats: true,
  schema: { type: 'array', items: { enum: DETECTORS } },
  accepts: (value) => Array.isArray(value) && value.every((name) => DETECTORS.includes(name)),
  parse: (text) => (DETECTORS.includes(text) ? text : undefined),
};

function listed(words) {
  return `${words.slice(0, -1).join(', ')} or ${words[words.length - 1]}`;
}

// One of `values`; a switch takes the string ones as they are written.
function oneOf(...values) {
  const words = values.filter((value) => typeof value === 'string');
  return {
    values,
    schema: { enum: values },
    described: listed(values.map((value) => (typeof value === 'string' ? `'${value}'` : String(value)))),
    missing: listed(words),
    expected: listed(words),
    typeofs: [...new Set(values.map((value) => typeof value))],
    accepts: (value) => values.includes(value),
    parse: (text) => (words.includes(text) ? text : undefined),
  };
}

// Node ids, as @ID on the command line; the switch may be given again, each time one more.
const nodeIds = {
  schema: { type: 'array', items: nodeId.schema },
  described: 'an array of node ids (whole numbers from 0 to 2^53)',
  missing: 'an object id (@ID)',
  expected: 'an object id (@ID)',
  typeofs: ['object'],
  repeats: true,
  accepts: (value) => Array.isArray(value) && value.every((id) => nodeId.accepts(id)),
  parse: (text) => (text.startsWith('@') ? nodeId.parse(text.slice(1)) : undefined),
};

// A class name, or null for the largest objects of any class.
const classNameOrNull = {
  schema: { type: ['string', 'null'] },
  described: 'a class name or null',
  typeofs: ['string', 'object'],
  accepts: (value) => value === null || typeof value === 'string',
};

// `name`: the API's option or argument, or the command's own name for the
// value; `switch`, `short`, `value`: the command's switch, its one-letter
// form and the name of its value. Who takes which option is said below, by
// groups (CALLS for the API, FORM_SWITCHES for the command); the table's
// order is the order of the help and of the messages that list options.
const OPTIONS = [
  { name: 'output', kind: fileName, default: 'report.html', switch: '--output', short: '-o', value: 'FILE' },
  { name: 'diff', kind: flag, default: false, switch: '--diff' },
  { name: 'top', kind: wholeNumber, default: 25, switch: '--top', value: 'N' },
  { name: 'maxStringLength', kind: wholeNumber, default: 0, switch: '--max-string-length', value: 'N' },
  // 'auto': by the file's first bytes, which the host addon reads.
  { name: 'gzip', kind: oneOf('auto', true, false), default: 'auto' },
  { name: 'json', kind: flag, default: false, switch: '--json' },
  { name: 'objects', kind: flag, default: false, switch: '--objects' },
  { name: 'verbose', kind: flag, default: false, switch: '--verbose' },
  { name: 'compat', kind: flag, default: false, switch: '--compat' },
  { name: 'strict', kind: flag, default: false, switch: '--strict' },
  // 'all': every live object, as V8 collects garbage before it writes a snapshot.
  { name: 'scope', kind: oneOf('page', 'all', 'auto'), default: 'all', switch: '--scope', value: 'page|all|auto' },
  { name: 'domAttributes', kind: flag, default: false, switch: '--dom-attributes' },
  { name: 'splitByLocation', kind: flag, default: false, switch: '--split-by-location' },
  // A folder of source maps, or null: the maps that scripts on disk name.
  { name: 'sourceMaps', kind: folderName, default: null, switch: '--source-maps', value: 'DIR' },
  { name: 'quiet', kind: flag, default: false, switch: '--quiet', short: '-q' },
  { name: 'byAllocationSite', kind: flag, default: false, switch: '--by-allocation-site' },
  { name: 'detached', kind: flag, default: false, switch: '--detached' },
  // What keeps objects alive.
  { name: 'sort', kind: oneOf('retained', 'shallow'), default: 'retained', switch: '--sort', value: 'retained|shallow' },
  { name: 'paths', kind: wholeNumber, default: 0, switch: '--paths', value: 'N' },
  { name: 'why', kind: flag, default: false, switch: '--why' },
  // The arguments and options of the snapshot handle's queries (lib/views.js);
  // `about` says what each is where no switch's help does (ovrelin mcp's tools).
  { name: 'className', kind: classNameOrNull, default: null,
    about: 'the class whose objects to list, as the class table names it; null: the largest objects of any class' },
  { name: 'id', kind: nodeId, about: 'the object\'s node id (the number after @)' },
  { name: 'more', kind: wholeNumber, default: 0,
    about: 'how many more retainer paths to give, through other first retainers' },
  { name: 'limit', kind: wholeNumber, default: 25, about: 'at most this many items (0: every one)' },
  { name: 'offset', kind: wholeNumber, default: 0, switch: '--offset', value: 'N',
    about: 'skip this many items first, to page through them' },
  // Objects a retainer path must avoid, by id; the switch may be given again.
  { name: 'ignore', kind: nodeIds, default: [], switch: '--ignore', value: '@ID',
    about: 'node ids of objects the paths must avoid, as if they held nothing ("ignore this retainer")' },
  // Leaks across three snapshots.
  { name: 'leaks', kind: flag, default: false, switch: '--leaks' },
  { name: 'failOverBytes', kind: threshold, default: null, switch: '--fail-over-bytes', value: 'N' },
  { name: 'failOverCount', kind: threshold, default: null, switch: '--fail-over-count', value: 'N' },
  { name: 'classes', kind: classNames, default: [], switch: '--class', value: 'NAME' },
  { name: 'includeInternal', kind: flag, default: false, switch: '--include-internal' },
  // The strings held fewer times.
  { name: 'minCount', kind: wholeNumber, default: 2, switch: '--min-count', value: 'N' },
  { name: 'force', kind: flag, default: false, switch: '--force' },
  { name: 'unrelated', kind: flag, default: false, switch: '--unrelated',
    about: 'compare them even when they do not look like snapshots of one process (else the answer is that failure)' },
  // The diagnoses to run; none named: all of them.
  { name: 'only', kind: detectorNames, default: [], switch: '--only', value: 'NAME' },
  { name: 'maxMemory', kind: byteSize, default: 0, switch: '--max-memory', value: 'SIZE' },
  // 0: the number of cores, at most 8 (the host addon decides).
  { name: 'threads', kind: threadCount, default: 0, switch: '--threads', value: 'N' },
  // 0: the number of cores, at most 4 (lib/analysis-slots.js).
  { name: 'concurrency', kind: wholeNumber, default: 0 },
  // The live servers.
  { name: 'port', kind: wholeNumberUpTo(65535), default: 0, switch: '--port', value: 'N' },
  { name: 'open', kind: flag, default: false, switch: '--open' },
  { name: 'idleTimeout', kind: secondsOrNone, default: null, switch: '--idle-timeout', value: 'SECONDS' },
  { name: 'help', kind: flag, default: false, switch: '--help', short: '-h' },
];

const BY_NAME = new Map(OPTIONS.map((option) => [option.name, option]));

// Groups of the API's options that its functions take together.
// How analyze(), open(), diff() and findLeaks() read snapshots, and map
// the locations of their answers:
const LOAD = ['maxStringLength', 'gzip', 'verbose', 'compat', 'strict', 'sourceMaps', 'maxMemory', 'threads',
  'concurrency'];
// Which objects the class tables count, and how classes are named (DOM
// elements, a name split by location):
const COUNTING = ['scope', 'domAttributes', 'splitByLocation'];
// What findLeaks() looks at, and its verdict:
const LEAK_FILTERS = ['failOverBytes', 'failOverCount', 'classes', 'includeInternal'];

// The options of each function of the API, and of each query of open()'s
// handle: its groups and its own options.
const CALLS = {
  'analyze()': [...LOAD, ...COUNTING],
  'open()': [...LOAD, ...COUNTING],
  'diff()': [...LOAD, ...COUNTING, 'why', 'unrelated'],
  'findLeaks()': [...LOAD, ...LEAK_FILTERS, 'unrelated'],
  'classes()': ['scope'],
  'objects()': ['sort', 'limit', 'scope'],
  'strings()': ['limit', 'minCount', 'scope'],
  'paths()': ['more', 'ignore'],
  'edges()': ['limit', 'offset'],
  'diagnose()': ['only', 'limit', 'failOverBytes'],
};

const maxMemory = (which) => `keep what ${which} and the answers take within SIZE, failing early past it ` +
  '(bytes, or with K, M, G or T: 512M, 2G; default 0: no limit)';
const MAX_STRING_LENGTH = 'keep at most N bytes of each string of the snapshot, so of class names (default 0: keep ' +
  'them whole)';
const SCOPE = 'count every object (all, the default), the objects the page owns (page, as aggregate() does), or ' +
  'every object when the page owns none (auto)';
const CLASS_SCOPE = 'which objects count as the class\'s, as for aggregate (default all)';
const OUTPUT = "write the page to FILE (default report.html; '-': standard output)";
const UNRELATED = 'go on when the snapshots do not look like snapshots of one process (else exit 4)';
const PAGE_FORCE = 'write FILE even when it does not look like an earlier report (never over an input snapshot)';
const SPLIT_BY_LOCATION = 'count the objects of one class name apart by the location of their constructor, ' +
  'Name (script:line:column), as the developer tools do (default: one class per name, so that tables compare)';

// Groups of the command's switches that its forms take together, each with
// its line of help. Every command reads snapshots:
const READING_SWITCHES = {
  verbose: 'print the analysis steps and the reader\'s warnings on standard error',
  compat: 'accepted for older command lines: snapshots of current V8 (Chromium) read without it',
  strict: 'read exactly as aggregate() does: refuse the sections this reader does not know (default: skip them)',
  quiet: 'show no progress line on a terminal',
  maxMemory: maxMemory('the snapshot'),
  threads: 'read and analyse each snapshot with up to N threads (default 0: the cores, at most 8); the results are ' +
    'the same with any number',
  help: 'print this help',
};
// The commands that count objects by class:
const COUNTING_SWITCHES = {
  scope: SCOPE,
  domAttributes: 'name DOM element classes by their whole markup (<a href="#x">), not by tag (<a>)',
};
// The commands that show locations:
const LOCATING_SWITCHES = {
  sourceMaps: "map the locations of minified scripts back to their sources with the maps in DIR (a script's map " +
    'is found there by the name its sourceMappingURL comment gives, or as SCRIPT.map); without it, a script on ' +
    'disk whose sourceMappingURL comment names a map that exists is mapped all the same',
};
const LEAK_SWITCHES = {
  failOverBytes: 'exit 3 when a finding retains more than N bytes',
  failOverCount: 'exit 3 when a finding holds more than N objects',
  classes: 'look only at the objects of class NAME, whose findings are never noise; give it again for more classes',
  includeInternal: "also the findings of the engine's own first-run growth: compiled code and its constants, object " +
    "shapes, hidden and system / objects, Blink's internals, Node.js's own modules loaded on first use",
};

// The switches of each form of the command ('report --diff' is the report
// of two snapshots): its groups, then its own switches and the lines of
// help in which it differs from a group's.
const FORM_SWITCHES = {
  aggregate: [READING_SWITCHES, COUNTING_SWITCHES, LOCATING_SWITCHES, {
    top: 'print at most N classes (default 25; 0 prints all)',
    splitByLocation: SPLIT_BY_LOCATION,
    maxStringLength: MAX_STRING_LENGTH,
    json: 'print the JSON report instead, with the scope under "scope" (with --strict --scope page: the report of ' +
      'aggregate(), byte for byte)',
    byAllocationSite: 'group each class by where its objects were allocated (function, script, line, column), with ' +
      'the whole stack of each group and where its objects\' code is defined (snapshots taken with allocation ' +
      'tracking)',
    detached: 'list the classes of the nodes marked detached instead (snapshots with a detachedness field)',
  }],
  diff: [READING_SWITCHES, COUNTING_SWITCHES, LOCATING_SWITCHES, {
    top: 'print at most N changed classes (default 25; 0 prints all)',
    json: 'print the JSON diff report instead of the tables (with --objects, the object view is added under the key ' +
      '"objectDiff")',
    objects: 'also match the objects of each class by node id: new and deleted objects, allocated and freed sizes. ' +
      'Shows objects that were replaced even when the class totals stayed the same.',
    scope: 'which objects the class tables count, as for aggregate; auto counts every object in both when either ' +
      'page owns none',
    splitByLocation: SPLIT_BY_LOCATION,
    why: `for each of the ${WHY_CLASSES} classes that grew most (the engine's own kinds after the others), the ` +
      'retainer path of its object that grew most in retained size, new or matched by node id (with --json, under ' +
      'the key "why")',
    unrelated: 'go on with --objects or --why when the snapshots do not look like snapshots of one process (else ' +
      'exit 4), and warn of it no more',
    maxMemory: maxMemory('either snapshot'),
  }],
  report: [READING_SWITCHES, COUNTING_SWITCHES, LOCATING_SWITCHES, { output: OUTPUT,
    maxStringLength: MAX_STRING_LENGTH, splitByLocation: SPLIT_BY_LOCATION, force: PAGE_FORCE }],
  'report --diff': [READING_SWITCHES, COUNTING_SWITCHES, LOCATING_SWITCHES, { output: OUTPUT,
    diff: 'compare two snapshots of one process, OLD and NEW', splitByLocation: SPLIT_BY_LOCATION,
    force: PAGE_FORCE, unrelated: UNRELATED, maxMemory: maxMemory('either snapshot') }],
  objects: [READING_SWITCHES, COUNTING_SWITCHES, LOCATING_SWITCHES, {
    top: 'print at most N objects (default 25; 0 prints all)',
    json: 'print the objects as JSON instead',
    scope: CLASS_SCOPE,
    sort: 'the largest objects of CLASS by retained size (the default) or by their own size; those of any class go ' +
      'by retained size',
  }],
  why: [READING_SWITCHES, COUNTING_SWITCHES, LOCATING_SWITCHES, {
    json: 'print the objects, their paths and dominators as JSON instead',
    scope: CLASS_SCOPE,
    paths: 'also show up to N more retainer paths, through other first retainers (default 0)',
    ignore: 'find the paths that avoid the object @ID, as if it held nothing ("ignore this retainer"); give it ' +
      'again for more objects',
  }],
  show: [READING_SWITCHES, {
    json: 'print the object, its edges and its retainers as JSON instead',
    top: { help: 'show at most N edges and N retainers (default 50; 0 shows all)', default: 50 },
    offset: 'skip the first N edges, largest first (default 0), to page through them',
  }],
  serve: [READING_SWITCHES, COUNTING_SWITCHES, {
    port: 'listen on port N of 127.0.0.1 (default 0: a free port)',
    open: 'open the page in the default browser',
    idleTimeout: 'stop after SECONDS without a request (default: never)',
    unrelated: 'compare the snapshots and look for leaks even when they do not look like snapshots of one process ' +
      '(else those views say so)',
    maxMemory: maxMemory('any snapshot'),
  }],
  mcp: [READING_SWITCHES, {
    maxMemory: maxMemory('each snapshot opened'),
  }],
  stats: [READING_SWITCHES, { json: 'print the statistics as JSON instead' }],
  strings: [READING_SWITCHES, {
    top: 'print at most N strings (default 25; 0 prints all)',
    minCount: 'leave out the strings held fewer than N times (default 2)',
    json: 'print the duplicated strings as JSON instead',
    scope: SCOPE,
  }],
  leaks: [READING_SWITCHES, LOCATING_SWITCHES, LEAK_SWITCHES, {
    json: 'print the leak report as JSON instead',
    unrelated: UNRELATED,
    maxMemory: maxMemory('any snapshot'),
  }],
  diagnose: [READING_SWITCHES, LOCATING_SWITCHES, {
    only: `run only the detector NAME (${DETECTORS.join(', ')}); give it again for more`,
    top: 'print at most N findings (default 25; 0 prints all)',
    json: 'print the findings as JSON instead: { findings, scope, warnings, ... }',
    failOverBytes: 'exit 3 when a finding frees more than N bytes',
    maxMemory: maxMemory('any snapshot'),
  }],
  'report --leaks': [READING_SWITCHES, LOCATING_SWITCHES, LEAK_SWITCHES, { output: OUTPUT,
    leaks: 'the leak findings of three snapshots of one process, BASE, TARGET and FINAL',
    failOverBytes: 'show the verdict on the page, and exit 3 when a finding retains more than N bytes',
    failOverCount: 'show the verdict on the page, and exit 3 when a finding holds more than N objects',
    force: PAGE_FORCE, unrelated: UNRELATED, maxMemory: maxMemory('any snapshot') }],
};

function known(name) {
  if (!BY_NAME.has(name)) throw new Error(`lib/options.js: no option ${name}`);
  return BY_NAME.get(name);
}

// Each option's `commands`: the forms that take its switch, each with the
// switch's line of help there.
// A form's entry is the line of help, or { help, default } where the form's
// default is not the option's (`defaults`, by form).
for (const option of OPTIONS) {
  option.commands = {};
  option.defaults = {};
}
for (const [form, groups] of Object.entries(FORM_SWITCHES)) {
  for (const [name, entry] of Object.entries(Object.assign({}, ...groups))) {
    const option = known(name);
    if (!option.switch) throw new Error(`lib/options.js: ${name} has no switch for ${form}`);
    option.commands[form] = typeof entry === 'string' ? entry : entry.help;
    if (typeof entry !== 'string') option.defaults[form] = entry.default;
  }
}

// The value of `option` on a command line of `form` that does not give it.
const formDefault = (option, form) => (form in option.defaults ? option.defaults[form] : option.default);

// The options of `caller` (a key of CALLS), in the table's order.
function optionsOf(caller) {
  const names = new Set(CALLS[caller].map((name) => known(name).name));
  return OPTIONS.filter((option) => names.has(option.name));
}

const ANALYZE_OPTIONS = optionsOf('analyze()');
const DIFF_OPTIONS = optionsOf('diff()');
const LEAK_OPTIONS = optionsOf('findLeaks()');

// The switches of `command`, in the table's order.
function switchesOf(command) {
  return OPTIONS.filter((option) => option.switch && command in option.commands);
}

function describe(value) {
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'symbol' || typeof value === 'function') return `a ${typeof value}`;
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return 'an object';
  return String(value);
}

// `value` if `option` accepts it, else a TypeError that names it as `what`.
// An array is copied: what goes to a Worker must be cloneable, and a Proxy
// of one is not.
function checked(option, value, what) {
  if (option.kind.accepts(value)) return Array.isArray(value) ? [...value] : value;
  const code = option.kind.typeofs.includes(typeof value) ? 'ERR_INVALID_ARG_VALUE' : 'ERR_INVALID_ARG_TYPE';
  throw argumentError(what, `must be ${option.kind.described}, got ${describe(value)}`, code);
}

function checkPath(path, where) {
  if (typeof path !== 'string') {
    throw argumentError(`${where}: the path`, `must be a string, got ${describe(path)}`, 'ERR_INVALID_ARG_TYPE');
  }
  // An empty path is no path; a NUL byte would cut it short.
  if (path === '' || path.includes('\0')) {
    throw argumentError(`${where}: the path`, `must be a file name, got ${describe(path)}`,
      'ERR_INVALID_ARG_VALUE');
  }
}

// The options object of `caller` (a key of CALLS): every option with its
// value, or its default (those of `defaults` first), or a TypeError that
// names the option.
function callOptions(options, caller, defaults = {}) {
  if (options !== undefined && (options === null || typeof options !== 'object' || Array.isArray(options))) {
    throw argumentError(`${caller}: options`, `must be an object, got ${describe(options)}`,
      'ERR_INVALID_ARG_TYPE');
  }
  const given = options || {};
  const table = optionsOf(caller);
  const names = new Set(table.map((option) => option.name));
  for (const name of Object.keys(given)) {
    if (!names.has(name)) {
      throw argumentError(`${caller}: options.${name}`,
        `is not an option (the options are ${[...names].join(', ')})`, 'ERR_INVALID_ARG_VALUE');
    }
  }
  const resolved = {};
  for (const option of table) {
    const value = given[option.name];
    resolved[option.name] = value === undefined ? (option.name in defaults ? defaults[option.name] : option.default)
      : checked(option, value, `${caller}: options.${option.name}`);
  }
  return resolved;
}

// The argument `name` (an entry of the table) of `caller`, or its default
// when it is undefined and has one; a TypeError when it is not of its kind.
function callArgument(value, name, caller) {
  const option = known(name);
  if (value === undefined && 'default' in option) return option.default;
  return checked(option, value, `${caller}: ${name}`);
}

// analyze(path, options): the path and every option with its default, or a
// TypeError that names the argument. open(), diff() and findLeaks() take
// the same, `caller` naming the function (a key of CALLS); diff() and
// findLeaks() give their paths as a list.
function analyzeArguments(path, options, caller = 'analyze()') {
  for (const each of Array.isArray(path) ? path : [path]) checkPath(each, caller);
  return { path, ...callOptions(options, caller) };
}

module.exports = {
  DETECTORS, OPTIONS, CALLS, FORM_SWITCHES, LEAK_FILTERS, ANALYZE_OPTIONS, DIFF_OPTIONS, LEAK_OPTIONS, optionsOf,
  switchesOf, formDefault, analyzeArguments, callOptions, callArgument, checked, known,
};
