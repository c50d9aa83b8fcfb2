'use strict';
// The options of analyze() and their command-line switches, in one table:
// analyze() validates against it and `ovrelin report` parses and forwards
// the switches from it, so a new option is one more entry here.

const MAX_UINT32 = 4294967295;

// Kinds of values: `accepts` checks an analyze() value, `parse` reads a
// switch's text (null: the switch takes no value), `expected` names the
// values for messages.
const wholeNumber = {
  expected: `a whole number from 0 to ${MAX_UINT32}`,
  typeofs: ['number'],
  accepts: (value) => Number.isInteger(value) && value >= 0 && value <= MAX_UINT32,
  // Digits only, as the native command reads them: no signs, exponents or spaces.
  parse: (text) => (/^\d{1,10}$/.test(text) && Number(text) <= MAX_UINT32 ? Number(text) : undefined),
};

const flag = {
  expected: 'true or false',
  typeofs: ['boolean'],
  accepts: (value) => typeof value === 'boolean',
  parse: null,
};

function oneOf(...values) {
  const shown = values.map((value) => (typeof value === 'string' ? `'${value}'` : String(value)));
  return {
    expected: `${shown.slice(0, -1).join(', ')} or ${shown[shown.length - 1]}`,
    typeofs: [...new Set(values.map((value) => typeof value))],
    accepts: (value) => values.includes(value),
    parse: (text) => (values.includes(text) ? text : undefined),
  };
}

// `switch`: the command's switch for the option, `commands`: the native
// commands that take it (the report forwards it to them), `help`: its line
// in the report's help.
const ANALYZE_OPTIONS = [
  { name: 'maxStringLength', kind: wholeNumber, default: 0,
    switch: '--max-string-length', value: 'N', commands: ['aggregate'],
    help: 'keep at most N bytes of each string of the snapshot, so of class names; 0, the default, keeps them whole' },
  // 'auto': by the file's first two bytes, as the command does.
  { name: 'gzip', kind: oneOf('auto', true, false), default: 'auto' },
  { name: 'verbose', kind: flag, default: false, switch: '--verbose', commands: ['aggregate'],
    help: 'print the analysis steps on standard error' },
  { name: 'compat', kind: flag, default: false, switch: '--compat', commands: ['aggregate', 'diff'],
    help: 'read snapshots of current V8 (Chromium): skip the sections this reader does not know and add a ' +
      'missing trace_node_id field' },
  // 'auto': every object when the page owns none, as current Chromium writes them.
  { name: 'scope', kind: oneOf('auto', 'page', 'all'), default: 'auto',
    switch: '--scope', value: 'page|all|auto', commands: ['aggregate', 'diff'],
    help: 'count the objects the page owns (page), every object (all), or every object when the page owns none ' +
      '(auto, the default)' },
];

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
        `must be ${option.kind.expected}, got ${describe(value)}`, code);
    }
  }
  return resolved;
}

// The switches that a report of `command` ('aggregate' or 'diff') accepts.
function switchesOf(command) {
  return ANALYZE_OPTIONS.filter((option) => option.switch && option.commands.includes(command));
}

module.exports = { ANALYZE_OPTIONS, analyzeArguments, switchesOf };
