'use strict';
// Every option of ovrelin in one table: the command's switches and
// analyze()'s options. The command parses its arguments and writes its help
// and usage lines from it (lib/cli/), analyze() validates against it, and a
// test holds it against index.d.ts, so a new option is one more entry here.

const { WHY_CLASSES } = require('./why');

const MAX_UINT32 = 4294967295;

// Kinds of values. `accepts` checks an analyze() value; `parse` reads a
// switch's text into a value, undefined when it is not one (no `parse`: the
// switch takes no value); `missing` and `expected` word the usage errors,
// `described` the analyze() errors.
const wholeNumberUpTo = (most) => ({
  described: `a whole number from 0 to ${most}`,
  missing: 'a number',
  expected: `a whole number from 0 to ${most}`,
  typeofs: ['number'],
  accepts: (value) => Number.isInteger(value) && value >= 0 && value <= most,
  // Digits only: no signs, exponents or spaces.
  parse: (text) => (new RegExp(`^\\d{1,${String(most).length}}$`).test(text) && Number(text) <= most
    ? Number(text) : undefined),
});
const wholeNumber = wholeNumberUpTo(MAX_UINT32);
// A thread count; more than the machine has only waits, so it is bounded.
const threadCount = wholeNumberUpTo(256);

// Bytes: a number for analyze(), for a switch digits with an optional K, M,
// G or T (powers of 1024), as 512M or 2G.
const SIZE_UNITS = ['', 'K', 'M', 'G', 'T'];
const byteSize = {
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
  described: 'true or false',
  typeofs: ['boolean'],
  accepts: (value) => typeof value === 'boolean',
};

const fileName = {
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
  described: 'a whole number or null',
  missing: 'a number',
  expected: 'a whole number',
  typeofs: ['number', 'object'],
  accepts: (value) => value === null || (Number.isSafeInteger(value) && value >= 0),
  parse: (text) => (/^\d{1,15}$/.test(text) ? Number(text) : undefined),
};

// Class names; the switch may be given again, each time one more name.
const classNames = {
  described: 'an array of class names',
  missing: 'a class name',
  expected: 'a class name',
  typeofs: ['object'],
  repeats: true,
  accepts: (value) => Array.isArray(value) && value.every((name) => typeof name === 'string'),
  parse: (text) => (text === '' ? undefined : text),
  quotes: false,
};

function listed(words) {
  return `${words.slice(0, -1).join(', ')} or ${words[words.length - 1]}`;
}

// One of `values`; a switch takes the string ones as they are written.
function oneOf(...values) {
  const words = values.filter((value) => typeof value === 'string');
  return {
    values,
    described: listed(values.map((value) => (typeof value === 'string' ? `'${value}'` : String(value)))),
    missing: listed(words),
    expected: listed(words),
    typeofs: [...new Set(values.map((value) => typeof value))],
    accepts: (value) => values.includes(value),
    parse: (text) => (words.includes(text) ? text : undefined),
  };
}

const maxMemory = (which) => `fail early when the arrays of ${which} would need more than SIZE (bytes, or with ` +
  'K, M, G or T: 512M, 2G; default 0: no limit)';
const COMPAT = 'accepted for older command lines: snapshots of current V8 (Chromium) read without it';
const STRICT = 'read exactly as aggregate() does: refuse the sections this reader does not know (default: skip them)';
const SCOPE = 'count every object (all, the default), the objects the page owns (page, as aggregate() does), or ' +
  'every object when the page owns none (auto)';
const DOM_ATTRIBUTES = 'name DOM element classes by their whole markup (<a href="#x">), not by tag (<a>)';
// The commands that read snapshots, each with the same line of help for `text`.
const READING = ['aggregate', 'diff', 'report', 'report --diff', 'objects', 'why', 'stats', 'leaks', 'report --leaks'];
const everyReading = (text) => Object.fromEntries(READING.map((command) => [command, text]));
const MAX_STRING_LENGTH = 'keep at most N bytes of each string of the snapshot, so of class names';
const SPLIT_BY_LOCATION = 'count the objects of one class name apart by the location of their constructor, ' +
  'Name (script:line:column), as the developer tools do (default: one class per name, so that tables compare)';
const SOURCE_MAPS = "map the locations of minified scripts back to their sources with the maps in DIR (a script's " +
  'map is found there by the name its sourceMappingURL comment gives, or as SCRIPT.map); without it, a script ' +
  'on disk whose sourceMappingURL comment names a map that exists is mapped all the same';
// The commands that show locations.
const LOCATING = ['aggregate', 'diff', 'report', 'report --diff', 'objects', 'why', 'leaks', 'report --leaks'];

// `name`: the analyze() option or the command's own name for the value;
// `analyze`: whether analyze() takes it; `switch`, `short`, `value`: the
// command's switch, its one-letter form and the name of its value;
// `commands`: the commands that take the switch, each with the switch's line
// of help there ('report --diff' is the report of two snapshots).
const OPTIONS = [
  { name: 'output', kind: fileName, default: 'report.html', switch: '--output', short: '-o', value: 'FILE',
    commands: {
      report: "write the page to FILE (default report.html; '-': standard output)",
      'report --diff': "write the page to FILE (default report.html; '-': standard output)",
      'report --leaks': "write the page to FILE (default report.html; '-': standard output)",
    } },
  { name: 'diff', kind: flag, default: false, switch: '--diff',
    commands: { 'report --diff': 'compare two snapshots of one process, OLD and NEW' } },
  { name: 'top', kind: wholeNumber, default: 25, switch: '--top', value: 'N',
    commands: {
      aggregate: 'print at most N classes (default 25; 0 prints all)',
      diff: 'print at most N changed classes (default 25; 0 prints all)',
      objects: 'print at most N objects (default 25; 0 prints all)',
    } },
  { name: 'maxStringLength', analyze: true, kind: wholeNumber, default: 0, switch: '--max-string-length', value: 'N',
    commands: {
      aggregate: `${MAX_STRING_LENGTH} (default 0: keep them whole)`,
      report: `${MAX_STRING_LENGTH} (default 0: keep them whole)`,
    } },
  // 'auto': by the file's first bytes, which the host addon reads.
  { name: 'gzip', analyze: true, kind: oneOf('auto', true, false), default: 'auto' },
  { name: 'json', kind: flag, default: false, switch: '--json',
    commands: {
      aggregate: 'print the JSON report instead, with the scope under "scope" (with --strict --scope page: the ' +
        'report of aggregate(), byte for byte)',
      diff: 'print the JSON diff report instead of the tables (with --objects, the object view is added under ' +
        'the key "objectDiff")',
      objects: 'print the objects as JSON instead',
      why: 'print the objects, their paths and dominators as JSON instead',
      stats: 'print the statistics as JSON instead',
      leaks: 'print the leak report as JSON instead',
    } },
  { name: 'objects', kind: flag, default: false, switch: '--objects',
    commands: {
      diff: 'also match the objects of each class by node id: new and deleted objects, allocated and freed ' +
        'sizes. Shows objects that were replaced even when the class totals stayed the same.',
    } },
  { name: 'verbose', analyze: true, kind: flag, default: false, switch: '--verbose',
    commands: everyReading('print the analysis steps and the reader\'s warnings on standard error') },
  { name: 'compat', analyze: true, kind: flag, default: false, switch: '--compat', commands: everyReading(COMPAT) },
  { name: 'strict', analyze: true, kind: flag, default: false, switch: '--strict', commands: everyReading(STRICT) },
  // 'all': every live object, as V8 collects garbage before it writes a snapshot.
  { name: 'scope', analyze: true, kind: oneOf('page', 'all', 'auto'), default: 'all', switch: '--scope',
    value: 'page|all|auto',
    commands: {
      aggregate: SCOPE,
      diff: 'which objects the class tables count, as for aggregate; auto counts every object in both when ' +
        'either page owns none',
      report: SCOPE,
      'report --diff': SCOPE,
      objects: 'which objects count as the class\'s, as for aggregate (default all)',
      why: 'which objects count as the class\'s, as for aggregate (default all)',
    } },
  { name: 'domAttributes', analyze: true, kind: flag, default: false, switch: '--dom-attributes',
    commands: {
      aggregate: DOM_ATTRIBUTES, diff: DOM_ATTRIBUTES, report: DOM_ATTRIBUTES, 'report --diff': DOM_ATTRIBUTES,
      objects: DOM_ATTRIBUTES, why: DOM_ATTRIBUTES,
    } },
  { name: 'splitByLocation', analyze: true, kind: flag, default: false, switch: '--split-by-location',
    commands: { aggregate: SPLIT_BY_LOCATION, diff: SPLIT_BY_LOCATION, report: SPLIT_BY_LOCATION,
      'report --diff': SPLIT_BY_LOCATION } },
  { name: 'sourceMaps', analyze: true, kind: folderName, default: null, switch: '--source-maps', value: 'DIR',
    commands: Object.fromEntries(LOCATING.map((command) => [command, SOURCE_MAPS])) },
  { name: 'quiet', kind: flag, default: false, switch: '--quiet', short: '-q',
    commands: everyReading('show no progress line on a terminal') },
  { name: 'byAllocationSite', kind: flag, default: false, switch: '--by-allocation-site',
    commands: {
      aggregate: 'group each class by where its objects were allocated (function, script, line, column), with the ' +
        'whole stack of each group and where its objects\' code is defined (snapshots taken with allocation tracking)',
    } },
  { name: 'detached', kind: flag, default: false, switch: '--detached',
    commands: {
      aggregate: 'list the classes of the nodes marked detached instead (snapshots with a detachedness field)',
    } },
  // What keeps objects alive. `diffOption`: diff() takes it too.
  { name: 'sort', kind: oneOf('retained', 'shallow'), default: 'retained', switch: '--sort', value: 'retained|shallow',
    commands: {
      objects: 'the largest objects of CLASS by retained size (the default) or by their own size; those of any ' +
        'class go by retained size',
    } },
  { name: 'paths', kind: wholeNumber, default: 0, switch: '--paths', value: 'N',
    commands: { why: 'also show up to N more retainer paths, through other first retainers (default 0)' } },
  { name: 'why', diffOption: true, kind: flag, default: false, switch: '--why',
    commands: {
      diff: `for each of the ${WHY_CLASSES} classes that grew most (the engine's own kinds after the others), the ` +
        'retainer path of its object that grew most in retained size, new or matched by node id (with --json, ' +
        'under the key "why")',
    } },
  // Leaks across three snapshots. `leakOption`: findLeaks() and the host's findLeaks take it.
  { name: 'leaks', kind: flag, default: false, switch: '--leaks',
    commands: { 'report --leaks': 'the leak suspects of three snapshots of one process, BASE, TARGET and FINAL' } },
  { name: 'failOverBytes', leakOption: true, kind: threshold, default: null, switch: '--fail-over-bytes', value: 'N',
    commands: { leaks: 'exit 3 when a reported group retains more than N bytes' } },
  { name: 'failOverCount', leakOption: true, kind: threshold, default: null, switch: '--fail-over-count', value: 'N',
    commands: { leaks: 'exit 3 when a reported group has more than N objects' } },
  { name: 'classes', leakOption: true, kind: classNames, default: [], switch: '--class', value: 'NAME',
    commands: {
      leaks: 'look only at the objects of class NAME; give it again for more classes',
      'report --leaks': 'look only at the objects of class NAME; give it again for more classes',
    } },
  { name: 'includeInternal', leakOption: true, kind: flag, default: false, switch: '--include-internal',
    commands: {
      leaks: "also the engine's own kinds: hidden, array, code, object shape, synthetic, system / natives",
      'report --leaks': "also the engine's own kinds: hidden, array, code, object shape, synthetic, system / natives",
    } },
  { name: 'minCount', leakOption: true, kind: wholeNumber, default: 2, switch: '--min-count', value: 'N',
    commands: {
      leaks: 'stragglers: leave out groups of fewer than N objects that retain less than 1 MiB (default 2)',
      'report --leaks': 'stragglers: leave out groups of fewer than N objects that retain less than 1 MiB ' +
        '(default 2)',
    } },
  { name: 'force', kind: flag, default: false, switch: '--force',
    commands: {
      report: 'write FILE even when it is an input or does not look like an earlier report',
      'report --diff': 'write FILE even when it is an input or does not look like an earlier report',
      leaks: 'go on when the snapshots do not look like snapshots of one process (else exit 4)',
      'report --leaks': 'go on when the snapshots do not look like snapshots of one process (else exit 4); ' +
        'write FILE even when it is an input or does not look like an earlier report',
    } },
  { name: 'maxMemory', analyze: true, kind: byteSize, default: 0, switch: '--max-memory', value: 'SIZE',
    commands: { aggregate: maxMemory('the snapshot'), diff: maxMemory('either snapshot'),
      report: maxMemory('the snapshot'), 'report --diff': maxMemory('either snapshot'),
      objects: maxMemory('the snapshot'), why: maxMemory('the snapshot'), stats: maxMemory('the snapshot'),
      leaks: maxMemory('any snapshot'), 'report --leaks': maxMemory('any snapshot') } },
  // 0: the number of cores, at most 8 (the host addon decides).
  { name: 'threads', analyze: true, kind: threadCount, default: 0, switch: '--threads', value: 'N',
    commands: everyReading('read and analyse each snapshot with up to N threads (default 0: the cores, at most ' +
      '8); the results are the same with any number') },
  // 0: the number of cores, at most 4 (lib/analysis-slots.js).
  { name: 'concurrency', analyze: true, kind: wholeNumber, default: 0 },
  { name: 'help', kind: flag, default: false, switch: '--help', short: '-h',
    commands: {
      aggregate: 'print this help',
      diff: 'print this help',
      report: 'print this help',
      'report --diff': 'print this help',
      objects: 'print this help',
      why: 'print this help',
      stats: 'print this help',
      leaks: 'print this help',
      'report --leaks': 'print this help',
    } },
];

const ANALYZE_OPTIONS = OPTIONS.filter((option) => option.analyze);
// diff(): analyze()'s options and its own.
const DIFF_OPTIONS = OPTIONS.filter((option) => option.analyze || option.diffOption);
// findLeaks(): how to read the snapshots (analyze()'s options but the scope
// and the DOM class naming: the suspects are every new object, DOM elements
// by tag) and its own.
const LEAK_OPTIONS = OPTIONS.filter((option) => (option.analyze && option.name !== 'scope' &&
  option.name !== 'domAttributes' && option.name !== 'splitByLocation') || option.leakOption);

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

function argumentError(where, problem, code) {
  const error = new TypeError(`${where} ${problem}`);
  error.code = code;
  return error;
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

// analyze(path, options): the path and every option with its default, or a
// TypeError that names the argument. open() takes the same (`where` names
// the function); diff() gives its two paths and its own `table`.
function analyzeArguments(path, options, where = 'analyze()', table = ANALYZE_OPTIONS) {
  for (const each of Array.isArray(path) ? path : [path]) checkPath(each, where);
  if (options !== undefined && (options === null || typeof options !== 'object' || Array.isArray(options))) {
    throw argumentError(`${where}: options`, `must be an object, got ${describe(options)}`,
      'ERR_INVALID_ARG_TYPE');
  }
  const given = options || {};
  const known = new Set(table.map((option) => option.name));
  for (const name of Object.keys(given)) {
    if (!known.has(name)) {
      throw argumentError(`${where}: options.${name}`,
        `is not an option (the options are ${[...known].join(', ')})`, 'ERR_INVALID_ARG_VALUE');
    }
  }
  const resolved = { path };
  for (const option of table) {
    const value = given[option.name];
    if (value === undefined) {
      resolved[option.name] = option.default;
    } else if (option.kind.accepts(value)) {
      resolved[option.name] = value;
    } else {
      const code = option.kind.typeofs.includes(typeof value) ? 'ERR_INVALID_ARG_VALUE' : 'ERR_INVALID_ARG_TYPE';
      throw argumentError(`${where}: options.${option.name}`,
        `must be ${option.kind.described}, got ${describe(value)}`, code);
    }
  }
  return resolved;
}

module.exports = { OPTIONS, ANALYZE_OPTIONS, DIFF_OPTIONS, LEAK_OPTIONS, switchesOf, analyzeArguments };
