'use strict';
// The one option table (lib/options.js) and the list of views (lib/views.js)
// against index.d.ts and docs/api.md, and the command's help and usage lines
// against the table.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const {
  OPTIONS, ANALYZE_OPTIONS, DIFF_OPTIONS, LEAK_OPTIONS, LEAK_FILTERS, CALLS, optionsOf, switchesOf,
} = require('../../lib/options');
const { VIEWS } = require('../../lib/views');
const { FORMS } = require('../../lib/cli/commands');
const { helpText, usageLine } = require('../../lib/cli/help');

const root = path.resolve(__dirname, '..', '..');
// A dev dependency: npm ci installs it.
const ts = require(require.resolve('typescript', { paths: [root] }));
const declarations = (() => {
  const file = path.join(root, 'index.d.ts');
  return ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true).statements;
})();

function declared(name) {
  const declaration = declarations.find((node) => ts.isInterfaceDeclaration(node) && node.name.text === name);
  assert.ok(declaration, `index.d.ts declares ${name}`);
  return declaration;
}

// The values a type admits: literals as themselves, boolean as true and
// false, number as 'number', null as null, string as 'string', an array
// of them as each bracketed.
function valuesOf(type) {
  if (ts.isUnionTypeNode(type)) return type.types.flatMap(valuesOf);
  if (type.kind === ts.SyntaxKind.BooleanKeyword) return [true, false];
  if (type.kind === ts.SyntaxKind.NumberKeyword) return ['number'];
  if (type.kind === ts.SyntaxKind.StringKeyword) return ['string'];
  if (ts.isLiteralTypeNode(type) && type.literal.kind === ts.SyntaxKind.NullKeyword) return [null];
  if (ts.isLiteralTypeNode(type) && ts.isStringLiteral(type.literal)) return [type.literal.text];
  // An array, which tableValues() names by its kind's typeof 'object' as null.
  if (ts.isArrayTypeNode(type)) return [null];
  // An array of some values: each of them, bracketed.
  if (ts.isTypeReferenceNode(type) && type.typeName.getText() === 'Array' && type.typeArguments.length === 1) {
    return valuesOf(type.typeArguments[0]).map((value) => `[${value}]`);
  }
  throw new Error(`index.d.ts: a type this test does not know: ${type.getText()}`);
}

// The members of an options interface, each with the values its type admits.
function declaredOptions(name = 'AnalyzeOptions') {
  return Object.fromEntries(declared(name).members.map((member) => {
    assert.ok(member.questionToken, `${member.name.getText()} is optional`);
    return [member.name.getText(), valuesOf(member.type)];
  }));
}

function tableValues(option) {
  if (option.kind.values) return option.kind.values;
  if (option.kind.items) return option.kind.items.map((value) => `[${value}]`);
  if (option.kind.typeofs.includes('boolean')) return [true, false];
  // An object that may be null is null (an array is declared as such, not here).
  return option.kind.typeofs.map((type) => (type === 'object' ? null : type));
}

const sorted = (values) => [...values].map(String).sort();

test('every analyze() option of the table is a member of AnalyzeOptions with the same values, and no other', () => {
  const declared = declaredOptions();
  assert.deepStrictEqual(Object.keys(declared).sort(), ANALYZE_OPTIONS.map((option) => option.name).sort());
  for (const option of ANALYZE_OPTIONS) {
    assert.deepStrictEqual(sorted(declared[option.name]), sorted(tableValues(option)), option.name);
    assert.ok(option.kind.accepts(option.default), `${option.name}: its default is one of its values`);
  }
});

test("diff()'s own options are the members DiffOptions adds to AnalyzeOptions", () => {
  const own = DIFF_OPTIONS.filter((option) => !ANALYZE_OPTIONS.includes(option));
  const members = declaredOptions('DiffOptions');
  assert.deepStrictEqual(Object.keys(members).sort(), own.map((option) => option.name).sort());
  for (const option of own) assert.deepStrictEqual(sorted(members[option.name]), sorted(tableValues(option)));
});

test("findLeaks()'s own options are the members FindLeaksOptions adds to AnalyzeOptions less the scope and naming", () => {
  const declaration = declared('FindLeaksOptions');
  assert.match(declaration.heritageClauses[0].getText(),
    /Omit<AnalyzeOptions, 'scope' \| 'domAttributes' \| 'splitByLocation'>/);
  const own = [...LEAK_FILTERS, 'unrelated'].sort();
  assert.deepStrictEqual(declaration.members.map((member) => member.name.getText()).sort(), own);
  assert.deepStrictEqual(LEAK_OPTIONS.filter((option) => !ANALYZE_OPTIONS.includes(option))
    .map((option) => option.name).sort(), own);
  for (const option of LEAK_OPTIONS) assert.ok(option.kind.accepts(option.default), option.name);
});

test("the handle's methods are the views, each with the table's arguments and options", () => {
  const snapshot = declared('Snapshot');
  const methods = new Map();
  for (const member of snapshot.members.filter(ts.isMethodSignature)) {
    const name = member.name.getText();
    if (!methods.has(name)) methods.set(name, member);  // an overload's first signature
  }
  assert.deepStrictEqual([...methods.keys()].sort(),
    [...Object.keys(VIEWS), 'close', '[Symbol.asyncDispose]'].sort());
  for (const [name, view] of Object.entries(VIEWS)) {
    const parameters = methods.get(name).parameters;
    const params = view.params || [];
    assert.deepStrictEqual(parameters.map((parameter) => parameter.name.getText()),
      [...params, ...(view.options ? ['options'] : [])], name);
    params.forEach((param, at) => {
      const option = OPTIONS.find((each) => each.name === param);
      const admitted = valuesOf(parameters[at].type);
      assert.ok(admitted.every((value) => tableValues(option).includes(value)), `${name}(): ${param}`);
    });
    if (!view.options) continue;
    const type = parameters[params.length].type;
    assert.ok(ts.isTypeReferenceNode(type), `${name}(): its options are a named interface`);
    const members = declaredOptions(type.typeName.getText());
    assert.deepStrictEqual(Object.keys(members).sort(), CALLS[view.options].slice().sort(), name);
    for (const option of optionsOf(view.options)) {
      assert.deepStrictEqual(sorted(members[option.name]), sorted(tableValues(option)), `${name}(): ${option.name}`);
    }
  }
});

test('the help and the usage line of every form list exactly the switches the table gives it', () => {
  const switchesIn = (text) => new Set(text.match(/(?<![\w-])--?[a-z][a-z-]*/g));
  for (const [command, forms] of Object.entries(FORMS)) {
    const help = helpText(command);
    // The terms of the Options list: a switch at the start of a line.
    const terms = help.slice(help.indexOf('\nOptions:\n')).split('\n')
      .filter((line) => /^ {2}-/.test(line)).map((line) => line.split(/ {2,}/)[1]).join(' ');
    const wanted = new Set(forms.flatMap((form) => switchesOf(form)).flatMap((option) =>
      [option.switch, option.short].filter(Boolean)));
    assert.deepStrictEqual(switchesIn(terms), wanted, command);
    for (const form of forms) {
      const usage = switchesIn(usageLine(form));
      for (const option of switchesOf(form)) {
        if (option.name !== 'help') assert.ok(usage.has(option.short || option.switch), `${form}: ${option.switch}`);
      }
    }
    for (const line of help.trimEnd().split('\n')) assert.ok(line.length <= 80, `${command}: ${line}`);
  }
  // Each switch goes with some command, and each option with a command, a function or a view.
  const called = new Set([...Object.values(CALLS).flat(), ...Object.values(VIEWS).flatMap((view) => view.params || [])]);
  for (const option of OPTIONS) {
    assert.ok(called.has(option.name) || Object.keys(option.commands).length > 0, option.name);
    if (option.switch) assert.ok(Object.keys(option.commands).length > 0, option.switch);
  }
});

test("docs/api.md's option table names every option of analyze() with its default", () => {
  const api = fs.readFileSync(path.join(root, 'docs', 'api.md'), 'utf8');
  // Its rows: the option, then its default.
  const rows = new Map([...api.matchAll(/^\| `(\w+)` \| `([^`]*)` \|/gm)].map(([, name, shown]) => [name, shown]));
  for (const option of ANALYZE_OPTIONS) {
    const shown = typeof option.default === 'string' ? `'${option.default}'` : String(option.default);
    assert.strictEqual(rows.get(option.name), shown, `docs/api.md: analyze() option ${option.name}`);
  }
});
