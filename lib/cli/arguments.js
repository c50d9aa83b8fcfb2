'use strict';
// The command line of `ovrelin`, read with the option table: which command
// (form), its files and the value of every switch it takes.

const { switchesOf } = require('../options');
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
  if (files.length > operands.length) throw new UsageError(`unexpected argument '${files[operands.length]}'`, form);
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
      if (!option) throw new UsageError(`unknown option '${arg}'`, forms[0]);
      const inline = equals < 0 ? undefined : arg.slice(equals + 1);
      let value;
      [value, at] = switchValue(option, written, inline, args, at, forms[0]);
      if (option.kind.repeats) value = [...(found.get(option)?.value || []), value];
      found.set(option, { written, value });
    }
  }
  return { files, found };
}

// The arguments after the program name as { form, help } when they ask for
// help, else { form, files, values, given }: `values` holds every option of
// the form (defaults for those not given), `given` the names of those given.
// Throws a UsageError.
function parseCommandLine(args) {
  if (args.length === 0) throw new UsageError('missing a command', null);
  const [name, ...rest] = args;
  if (isHelp(name)) return { form: null, help: true };
  if (!Object.hasOwn(FORMS, name)) {
    throw new UsageError(`${name.startsWith('-') ? 'unknown option' : 'unknown command'} '${name}'`, null);
  }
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
    values[option.name] = found.has(option) ? found.get(option).value : option.default;
  }
  return { form, files, values, given };
}

module.exports = { parseCommandLine, UsageError };
