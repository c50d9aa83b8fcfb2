'use strict';
// The help texts and usage lines of `ovrelin`, written from the command
// list and the option table.

const { OPTIONS, switchesOf } = require('../options');
const { COMMANDS, FORMS } = require('./commands');
const { wrap, definitionList } = require('../render/text');

const LINE_WIDTH = 80;
// Longer terms of a help list get a line of their own: an option's
// (`--scope page|all|auto` still fits), a command's ('report --diff OLD NEW'
// does not).
const MAX_OPTION_TERM = 21;
const MAX_COMMAND_TERM = 16;

// How a switch is written in a synopsis (`[--top N]`) and in a help list
// (`-o, --output FILE`).
const withValue = (written, option) => (option.value ? `${written} ${option.value}` : written);
const synopsisTerm = (option) => `[${withValue(option.short || option.switch, option)}]`;
const listTerm = (option) => withValue(option.short ? `${option.short}, ${option.switch}` : option.switch, option);

// The switches a form's synopsis lists: not --help, nor a switch that its
// name already holds ('report --diff').
function synopsisSwitches(form) {
  const words = form.split(' ');
  return switchesOf(form).filter((option) => option.name !== 'help' && !words.includes(option.switch));
}

function synopsis(form) {
  return [`ovrelin ${form}`, ...COMMANDS[form].operands, ...synopsisSwitches(form).map(synopsisTerm)];
}

// "Usage: ..." in one line, for usage errors; `form` null: the program's.
function usageLine(form) {
  const forms = form ? FORMS[form.split(' ')[0]] : null;
  if (!forms) {
    const commands = Object.values(FORMS)
      .map(([first]) => `ovrelin ${first} ${COMMANDS[first].operands.join(' ')} [options]`);
    return `Usage: ${[...commands, 'ovrelin --help', 'ovrelin --version'].join(' | ')}`;
  }
  return `Usage: ${forms.map((each) => synopsis(each).join(' ')).join(' | ')}`;
}

// A synopsis wrapped under its command name.
function wrappedSynopsis(prefix, [command, ...words]) {
  const head = `${prefix}${command} `;
  const lines = wrap(words, LINE_WIDTH - head.length);
  return `${head}${lines.join(`\n${' '.repeat(head.length)}`)}\n`;
}

// Every form of every command with its operands, and its summary.
function commandList() {
  return Object.values(FORMS).flat().map((form) => [`${form} ${COMMANDS[form].operands.join(' ')}`,
    COMMANDS[form].summary]);
}

function programHelp() {
  const commands = commandList();
  return `ovrelin: analyses V8 heap snapshots (.heapsnapshot files, plain or gzip)

Usage: ovrelin <command> [options]
       ovrelin FILE [options]    (the same as ovrelin aggregate FILE)
       ovrelin --version

Commands:
${definitionList(commands, MAX_COMMAND_TERM)}
Run 'ovrelin <command> --help' for the options of a command.
Exit status: 0 on success, 1 when a snapshot cannot be read or analysed or a
page cannot be written, 2 on a usage error; leaks: 3 when a group is over a
threshold; leaks, and a diff that matches objects by id: 4 when the snapshots
do not come from one process.
`;
}

// The switch that names a later form: 'report --diff' -> '--diff'.
const switchOf = (form) => form.split(' ').slice(1).join(' ');

// A switch that only later forms take, besides their own: " (with --leaks)".
function onlyWith(option, forms) {
  const later = forms.slice(1).filter((form) => form in option.commands && switchOf(form) !== option.switch);
  return later.length ? ` (with ${later.map(switchOf).join(' or ')})` : '';
}

// What the help of a command says, its forms together: the synopsis of
// each form (its words), the command's description and its options, each
// [term, text]. --help and docs/cli.md (tools/make-docs.js) are made from it.
function commandDoc(name) {
  const forms = FORMS[name];
  const options = OPTIONS.filter((option) => option.switch && forms.some((form) => form in option.commands))
    .map((option) => {
      const text = option.commands[forms.find((form) => form in option.commands)];
      // A switch of the first form that a later one does not take.
      const without = forms.slice(1).filter((form) => !(form in option.commands)).map(switchOf);
      const notWith = without.length ? ` (not with ${without.join(' or ')})` : '';
      const note = forms[0] in option.commands ? notWith : onlyWith(option, forms);
      return [listTerm(option), text + note];
    });
  return { synopses: forms.map(synopsis), about: COMMANDS[name].about, options };
}

// The help of a command.
function commandHelp(name) {
  const { synopses, about, options } = commandDoc(name);
  const usage = synopses.map((words, at) => wrappedSynopsis(at === 0 ? 'Usage: ' : '       ', words)).join('');
  return `${usage}\n${wrap(about, LINE_WIDTH).join('\n')}\n\nOptions:\n${definitionList(options, MAX_OPTION_TERM)}`;
}

// The text of --help; `form` null: the program's.
function helpText(form) {
  return form ? commandHelp(form.split(' ')[0]) : programHelp();
}

module.exports = { helpText, usageLine, commandList, commandDoc };
