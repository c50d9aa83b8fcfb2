'use strict';
// The command line of `ovrelin`, read with the option table: which command
// (form), its files and the value of every switch it takes.

const fs = require('node:fs');
const { switchesOf, formDefault } = require('../options');
const { COMMANDS, FORMS } = require('./commands');

// What is wrong with the command line; `form` names the usage line to show
// (null: the program's).
class UsageError extends Error {
  constructor(message, form) {
    super(message);
    this.form = form;
  }
}

const isHelp = (arg) => arg === '--help' || arg === '-h';

// The edits (insert, delete, replace, swap two neighbours) between a and b.
function editDistance(a, b) {
  const rows = [...Array(a.length + 1)].map((_, i) => [i, ...Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) rows[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      rows[i][j] = Math.min(rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) {
        rows[i][j] = Math.min(rows[i][j], rows[i - 2][j - 2] + 1);
      }
    }
  }
  return rows[a.length][b.length];
}

// The closest of `words` to `written`, if it is close enough to be a slip
// (a third of its letters at most), or a word it begins.
function closest(written, words) {
  let best = null;
  let bestDistance = Infinity;
  for (const word of words) {
    const distance = word.startsWith(written) && written.length >= 3 ? 0 : editDistance(written, word);
    if (distance < bestDistance) [best, bestDistance] = [word, distance];
  }
  return best !== null && bestDistance <= Math.max(1, Math.floor(written.length / 3)) ? best : null;
}

const didYouMean = (written, words) => {
  const match = closest(written, words);
  return match ? ` (did you mean '${match}'?)` : '';
};

function switchTable(forms) {
  const table = new Map();
  for (const form of forms) {
    for (const option of switchesOf(form)) {
      table.set(option.switch, option);
      if (option.short) table.set(option.short, option);
    }
  }
  return table;
}

// The value of the switch `written` (the option `option`): after '=' or in
// the next argument. Returns it and the position of the last argument used.
function switchValue(option, written, inline, args, at, form) {
  const { kind } = option;
  if (!kind.parse) {
    if (inline !== undefined) throw new UsageError(`option '${written}' takes no value`, form);
    return [true, at];
  }
  let text = inline;
  if (text === undefined) {
    if (at + 1 >= args.length) throw new UsageError(`option '${written}' needs ${kind.missing}`, form);
    at += 1;
    text = args[at];
  }
  const value = kind.parse(text);
  if (value === undefined) {
    const quoted = kind.quotes === false ? '' : `, not '${text}'`;
    throw new UsageError(`option '${written}' needs ${kind.expected}${quoted}`, form);
  }
  return [value, at];
}

function checkFiles(files, form) {
  const { operands } = COMMANDS[form];
  const wanted = operands.filter((operand) => !operand.startsWith('[')).length;
  if (files.length < wanted) throw new UsageError(COMMANDS[form].missing, form);
  // An operand written [NAME…] takes any number more.
  const variadic = operands.some((operand) => operand.endsWith('…]'));
  if (files.length > operands.length && !variadic) {
    throw new UsageError(`unexpected argument '${files[operands.length]}'`, form);
  }
  // An empty argument names no file and no class.
  const empty = files.indexOf('');
  if (empty >= 0) {
    const operand = operands[Math.min(empty, operands.length - 1)];
    throw new UsageError(`${operand.replace(/^\[(.*?)…?\]$/, '$1')} is empty`, form);
  }
}

// The files and the switches found (option to { written, value }) in the
// arguments after the command's name.
function readArguments(args, forms) {
  const switches = switchTable(forms);
  const files = [];
  const found = new Map();
  let filesOnly = false;
  for (let at = 0; at < args.length; at++) {
    const arg = args[at];
    if (filesOnly || arg.length < 2 || !arg.startsWith('-')) {
      files.push(arg);
    } else if (arg === '--') {
      filesOnly = true;
    } else {
      const equals = arg.indexOf('=');
      const written = equals < 0 ? arg : arg.slice(0, equals);
      const option = switches.get(written);
      if (!option) {
        throw new UsageError(`unknown option '${arg}'${didYouMean(written, [...switches.keys()])}`, forms[0]);
      }
      const inline = equals < 0 ? undefined : arg.slice(equals + 1);
      let value;
      [value, at] = switchValue(option, written, inline, args, at, forms[0]);
      if (option.kind.repeats) value = [...(found.get(option)?.value || []), value];
      found.set(option, { written, value });
    }
  }
  return { files, found };
}

// The command a line starts with and the arguments after it. A line that
// starts with no command is aggregate's (`ovrelin FILE`), unless its first
// word is no file and looks like a misspelt command.
function commandOf(args) {
  const [name, ...rest] = args;
  if (name === '') throw new UsageError('the command or FILE is empty', null);
  if (Object.hasOwn(FORMS, name)) return [name, rest];
  if (!name.startsWith('-') && !fs.existsSync(name)) {
    const match = closest(name, Object.keys(FORMS));
    if (match) throw new UsageError(`unknown command '${name}' (did you mean '${match}'?)`, null);
  }
  return ['aggregate', args];
}

// The arguments after the program name as { form, help } when they ask for
// help, { version } for --version, else { form, files, values, given }:
// `values` holds every option of the form (defaults for those not given),
// `given` the names of those given. Throws a UsageError.
function parseCommandLine(args) {
  if (args.length === 0) throw new UsageError('missing a command', null);
  if (isHelp(args[0])) return { form: null, help: true };
  if (args[0] === '--version') return { version: true };
  const [name, rest] = commandOf(args);
  const forms = FORMS[name];
  const { files, found } = readArguments(rest, forms);
  const given = new Set([...found.keys()].map((option) => option.name));
  // A later form is named by its switch ('report --leaks').
  const form = forms.find((each) => given.has(each.split(' --')[1])) || forms[0];
  if (given.has('help')) return { form, help: true };
  checkFiles(files, form);
  for (const [option, { written }] of found) {
    if (form in option.commands) continue;
    const switchOf = (each) => each.split(' ').slice(1).join(' ');
    const other = forms.find((each) => each in option.commands);
    if (form !== forms[0]) throw new UsageError(`option '${written}' does not go with ${switchOf(form)}`, form);
    throw new UsageError(`option '${written}' needs ${switchOf(other)}`, form);
  }
  const values = {};
  for (const option of switchesOf(form)) {
    values[option.name] = found.has(option) ? found.get(option).value : formDefault(option, form);
  }
  return { form, files, values, given };
}

module.exports = { parseCommandLine, UsageError };
