'use strict';
// Every option of ovrelin in one table: the command's switches and
// analyze()'s options. The command parses its arguments and writes its help
// and usage lines from it (lib/cli/), analyze() validates against it, and a
// test holds it against index.d.ts, so a new option is one more entry here.

const MAX_UINT32 = 4294967295;

// Kinds of values. `accepts` checks an analyze() value; `parse` reads a
// switch's text into a value, undefined when it is not one (no `parse`: the
// switch takes no value); `missing` and `expected` word the usage errors,
// `described` the analyze() errors.
const wholeNumber = {
  described: `a whole number from 0 to ${MAX_UINT32}`,
  missing: 'a number',
  expected: `a whole number from 0 to ${MAX_UINT32}`,
  typeofs: ['number'],
  accepts: (value) => Number.isInteger(value) && value >= 0 && value <= MAX_UINT32,
  // Digits only: no signs, exponents or spaces.
  parse: (text) => (/^\d{1,10}$/.test(text) && Number(text) <= MAX_UINT32 ? Number(text) : undefined),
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

const COMPAT = 'accepted for older command lines: snapshots of current V8 (Chromium) read without it';
const STRICT = 'read exactly as aggregate() does: refuse the sections this reader does not know (default: skip them)';
const SCOPE = 'count every object (all, the default), the objects the page owns (page, as aggregate() does), or ' +
  'every object when the page owns none (auto)';
const DOM_ATTRIBUTES = 'name DOM element classes by their whole markup (<a href="#x">), not by tag (<a>)';
const MAX_STRING_LENGTH = 'keep at most N bytes of each string of the snapshot, so of class names';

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
    } },
  { name: 'diff', kind: flag, default: false, switch: '--diff',
    commands: { 'report --diff': 'compare two snapshots of one process, OLD and NEW' } },
  { name: 'top', kind: wholeNumber, default: 25, switch: '--top', value: 'N',
    commands: {
      aggregate: 'print at most N classes (default 25; 0 prints all)',
      diff: 'print at most N changed classes (default 25; 0 prints all)',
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
    } },
  { name: 'objects', kind: flag, default: false, switch: '--objects',
    commands: {
      diff: 'also match the objects of each class by node id: new and deleted objects, allocated and freed ' +
        'sizes. Shows objects that were replaced even when the class totals stayed the same.',
    } },
  { name: 'verbose', analyze: true, kind: flag, default: false, switch: '--verbose',
    commands: {
      aggregate: 'print the analysis steps and the reader\'s warnings on standard error',
      diff: 'print the analysis steps and the reader\'s warnings on standard error',
      report: 'print the analysis steps and the reader\'s warnings on standard error',
      'report --diff': 'print the analysis steps and the reader\'s warnings on standard error',
    } },
  { name: 'compat', analyze: true, kind: flag, default: false, switch: '--compat',
    commands: {
      aggregate: COMPAT,
      diff: COMPAT,
      report: COMPAT,
      'report --diff': COMPAT,
    } },
  { name: 'strict', analyze: true, kind: flag, default: false, switch: '--strict',
    commands: { aggregate: STRICT, diff: STRICT, report: STRICT, 'report --diff': STRICT } },
  // 'all': every live object, as V8 collects garbage before it writes a snapshot.
  { name: 'scope', analyze: true, kind: oneOf('page', 'all', 'auto'), default: 'all', switch: '--scope',
    value: 'page|all|auto',
    commands: {
      aggregate: SCOPE,
      diff: 'which objects the class tables count, as for aggregate; auto counts every object in both when ' +
        'either page owns none',
      report: SCOPE,
      'report --diff': SCOPE,
    } },
  { name: 'domAttributes', analyze: true, kind: flag, default: false, switch: '--dom-attributes',
    commands: {
      aggregate: DOM_ATTRIBUTES, diff: DOM_ATTRIBUTES, report: DOM_ATTRIBUTES, 'report --diff': DOM_ATTRIBUTES,
    } },
  { name: 'force', kind: flag, default: false, switch: '--force',
    commands: {
      report: 'write FILE even when it is an input or does not look like an earlier report',
      'report --diff': 'write FILE even when it is an input or does not look like an earlier report',
    } },
  { name: 'quiet', kind: flag, default: false, switch: '--quiet', short: '-q',
    commands: {
      aggregate: 'show no progress line on a terminal',
      diff: 'show no progress line on a terminal',
      report: 'show no progress line on a terminal',
      'report --diff': 'show no progress line on a terminal',
    } },
  { name: 'byAllocationSite', kind: flag, default: false, switch: '--by-allocation-site',
    commands: {
      aggregate: 'group each class by where its objects were allocated (function, script, line, column), with the ' +
        'whole stack of each group (snapshots taken with allocation tracking)',
    } },
  { name: 'detached', kind: flag, default: false, switch: '--detached',
    commands: {
      aggregate: 'list the classes of the nodes marked detached instead (snapshots with a detachedness field)',
    } },
  { name: 'help', kind: flag, default: false, switch: '--help', short: '-h',
    commands: {
      aggregate: 'print this help',
      diff: 'print this help',
      report: 'print this help',
      'report --diff': 'print this help',
    } },
];

const ANALYZE_OPTIONS = OPTIONS.filter((option) => option.analyze);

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

// analyze(path, options): the path and every option with its default, or a
// TypeError that names the argument.
function analyzeArguments(path, options) {
  if (typeof path !== 'string') {
    throw argumentError('analyze(): the path', `must be a string, got ${describe(path)}`, 'ERR_INVALID_ARG_TYPE');
  }
  // An empty path is no path; a NUL byte would cut it short.
  if (path === '' || path.includes('\0')) {
    throw argumentError('analyze(): the path', `must be a file name, got ${describe(path)}`,
      'ERR_INVALID_ARG_VALUE');
  }
  if (options !== undefined && (options === null || typeof options !== 'object' || Array.isArray(options))) {
    throw argumentError('analyze(): options', `must be an object, got ${describe(options)}`,
      'ERR_INVALID_ARG_TYPE');
  }
  const given = options || {};
  const known = new Set(ANALYZE_OPTIONS.map((option) => option.name));
  for (const name of Object.keys(given)) {
    if (!known.has(name)) {
      throw argumentError(`analyze(): options.${name}`,
        `is not an option (the options are ${[...known].join(', ')})`, 'ERR_INVALID_ARG_VALUE');
    }
  }
  const resolved = { path };
  for (const option of ANALYZE_OPTIONS) {
    const value = given[option.name];
    if (value === undefined) {
      resolved[option.name] = option.default;
    } else if (option.kind.accepts(value)) {
      resolved[option.name] = value;
    } else {
      const code = option.kind.typeofs.includes(typeof value) ? 'ERR_INVALID_ARG_VALUE' : 'ERR_INVALID_ARG_TYPE';
      throw argumentError(`analyze(): options.${option.name}`,
        `must be ${option.kind.described}, got ${describe(value)}`, code);
    }
  }
  return resolved;
}

module.exports = { OPTIONS, ANALYZE_OPTIONS, switchesOf, analyzeArguments };
