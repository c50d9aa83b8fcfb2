'use strict';
// `ovrelin objects FILE [CLASS]`, `ovrelin why FILE CLASS|@ID`, `ovrelin
// stats FILE` and `ovrelin strings FILE`: what keeps objects alive and what
// the heap is made of, as tables and trees or as JSON.

const {
  objectTable, whyText, whyClassText, statisticsTable, stringsTable, scopeLine, showText,
} = require('../render/text');
const { checkedReport } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, domKeys, printJson, printAsJson } = require('./snapshots');
const { explainObject, explainClass, showObject } = require('../why');
const { VIEWS } = require('../views');
const { OPTIONS } = require('../options');
const { UsageError } = require('./arguments');
const { failure } = require('../errors');
const { unreadable } = require('../session');

// Prints `result` (JSON, or the text `render` makes), or why there is none.
function print(result, file, values, render) {
  if (result.error !== undefined) return failed(result, file, values.strict);
  if (values.json) return printAsJson(result);
  process.stdout.write(render(result));
  return SUCCESS;
}

// Prints a query's { json }, as it is or as the text `render` makes of it,
// or its failure, { error, code }.
function printQuery(result, file, values, render) {
  const checked = checkedReport(result);
  if (checked.error !== undefined) return failed(checked, file, values.strict);
  if (values.json) printJson(checked.json);
  else process.stdout.write(render(JSON.parse(checked.json)));
  return SUCCESS;
}

// The scope that --scope names for `snapshot`: auto counts every object when the page owns none.
const appliedScope = (snapshot, scope) => (scope !== 'auto' ? scope : snapshot.hasPageOwnedNodes() ? 'page' : 'all');

function runObjects({ files: [file, className], values }) {
  return withSnapshots([file], values, (snapshot) => {
    const options = { sort: values.sort, limit: values.top, scope: values.scope };
    // The largest objects of any class are looked for among every object.
    const scope = className === undefined ? 'all' : appliedScope(snapshot, values.scope);
    const found = VIEWS.objects.ask(snapshot, className === undefined ? null : className, options, domKeys(values));
    return printQuery(found, file, values, (result) => scopeLine(scope) + objectTable(result));
  });
}

// The option table's node id: up to 2^53, as some producers write ids past 32 bits.
const ID = OPTIONS.find((option) => option.name === 'id').kind;

// "@123" names an object by its node id, and "@" anything else no object;
// any other operand is a class name (null).
function objectId(operand) {
  return operand.startsWith('@') ? ID.parse(operand.slice(1)) : null;
}

// No snapshot has an object of the id `operand`: said without reading one, once the file is found.
const noSuchId = (file, operand) => failed(unreadable(file) || failure('noObject', `No object has the id ${operand}`),
  file);

function runWhy({ files: [file, operand], values }) {
  const id = objectId(operand);
  if (id === undefined) return noSuchId(file, operand);
  return withSnapshots([file], values, (snapshot) => {
    if (id !== null) return print(explainObject(snapshot, id, values.paths, values.ignore), file, values, whyText);
    const scope = appliedScope(snapshot, values.scope);
    return print(explainClass(snapshot, operand, { morePaths: values.paths, scope, naming: domKeys(values),
      ignore: values.ignore }), file, values, (result) => scopeLine(scope) + whyClassText(result));
  });
}

function runShow({ files: [file, operand], values }) {
  const id = objectId(operand);
  if (id === null) throw new UsageError(`show needs an object id, @ID, not '${operand}'`, 'show');
  if (id === undefined) return noSuchId(file, operand);
  return withSnapshots([file], values, (snapshot) =>
    print(showObject(snapshot, id, { limit: values.top, offset: values.offset }), file, values, showText));
}

function runStats({ files: [file], values }) {
  return withSnapshots([file], values, (snapshot) => printQuery(VIEWS.statistics.ask(snapshot), file, values,
    (result) => scopeLine(result.scope) + statisticsTable(result)));
}

// The duplicated strings; the text says when --top left some out, for
// which it asks for one more.
function runStrings({ files: [file], values }) {
  return withSnapshots([file], values, (snapshot) => {
    const asked = { limit: values.top, minCount: values.minCount, scope: values.scope };
    if (values.json) return printQuery(VIEWS.strings.ask(snapshot, asked), file, values);
    const more = values.top === 0 ? asked : { ...asked, limit: Math.min(values.top + 1, 0xffffffff) };
    return printQuery(VIEWS.strings.ask(snapshot, more), file, values,
      (result) => scopeLine(result.scope) + stringsTable(result, values.top));
  });
}

module.exports = { RUNS: { objects: runObjects, why: runWhy, show: runShow, stats: runStats, strings: runStrings } };
