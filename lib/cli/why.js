'use strict';
// `ovrelin objects FILE [CLASS]`, `ovrelin why FILE CLASS|@ID` and
// `ovrelin stats FILE`: what keeps objects alive, as tables and trees or as
// JSON.

const { objectTable, whyText, whyClassText, statisticsTable, scopeLine } = require('../render/text');
const { checkedReport } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, domKeys, printJson, printAsJson } = require('./snapshots');
const { explainObject, explainClass } = require('../why');

// Prints `result` (JSON, or the text `render` makes), or why there is none.
function print(result, file, values, render) {
  if (result.error !== undefined) return failed(file, result.error, values.strict);
  if (values.json) return printAsJson(result);
  process.stdout.write(render(result));
  return SUCCESS;
}

// Prints a query's { json }, as it is or as the text `render` makes of it, or its { error }.
function printQuery(result, file, values, render) {
  const { json, error } = checkedReport(result);
  if (error !== undefined) return failed(file, error, values.strict);
  if (values.json) printJson(json);
  else process.stdout.write(render(JSON.parse(json)));
  return SUCCESS;
}

// The scope that --scope names for `snapshot`: auto counts every object when the page owns none.
const appliedScope = (snapshot, scope) => (scope !== 'auto' ? scope : snapshot.hasPageOwnedNodes() ? 'page' : 'all');

function runObjects({ files: [file, className], values }) {
  return withSnapshots([file], values, (snapshot) => {
    const options = { sort: values.sort, limit: values.top, scope: values.scope, naming: domKeys(values) };
    // The largest objects of any class are looked for among every object.
    const scope = className === undefined ? 'all' : appliedScope(snapshot, values.scope);
    return printQuery(snapshot.objects(className === undefined ? null : className, options), file, values,
      (result) => scopeLine(scope) + objectTable(result));
  });
}

// The largest node id, as some producers write ids past 32 bits: up to
// it every id is exact as a JavaScript number.
const LARGEST_ID = 2 ** 53;

// "@123" names an object by its node id; anything else is a class name.
function objectId(operand) {
  const match = /^@(\d{1,16})$/.exec(operand);
  return match && BigInt(match[1]) <= BigInt(LARGEST_ID) ? Number(match[1]) : null;
}

function runWhy({ files: [file, operand], values }) {
  return withSnapshots([file], values, (snapshot) => {
    const id = objectId(operand);
    if (id !== null) return print(explainObject(snapshot, id, values.paths), file, values, whyText);
    const scope = appliedScope(snapshot, values.scope);
    return print(explainClass(snapshot, operand, { morePaths: values.paths, scope, naming: domKeys(values) }), file,
      values, (result) => scopeLine(scope) + whyClassText(result));
  });
}

function runStats({ files: [file], values }) {
  return withSnapshots([file], values, (snapshot) => printQuery(snapshot.statistics(), file, values,
    (result) => scopeLine(result.scope) + statisticsTable(result)));
}

module.exports = { runObjects, runWhy, runStats };
