'use strict';
// `ovrelin objects FILE [CLASS]`, `ovrelin why FILE CLASS|@ID` and
// `ovrelin stats FILE`: what keeps objects alive, as tables and trees or as
// JSON.

const { objectTable, whyText, whyClassText, statisticsTable } = require('../render/text');
const { checkedReport } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, printJson, printAsJson } = require('./snapshots');
const { explainObject, explainClass } = require('../why');

// Prints `result` (JSON, or the text `render` makes), or why there is none.
function print(result, file, values, render) {
  if (result.error !== undefined) return failed(file, result.error, values.compat);
  if (values.json) return printAsJson(result);
  process.stdout.write(render(result));
  return SUCCESS;
}

// Prints a query's { json }, as it is or as the text `render` makes of it, or its { error }.
function printQuery(result, file, values, render) {
  const { json, error } = checkedReport(result);
  if (error !== undefined) return failed(file, error, values.compat);
  if (values.json) printJson(json);
  else process.stdout.write(render(JSON.parse(json)));
  return SUCCESS;
}

function runObjects({ files: [file, className], values }) {
  return withSnapshots([file], values, (snapshot) => printQuery(snapshot.objects(
    className === undefined ? null : className, { sort: values.sort, limit: values.top, scope: values.scope }),
  file, values, objectTable));
}

// "@123" names an object by its node id; anything else is a class name.
function objectId(operand) {
  const match = /^@(\d{1,10})$/.exec(operand);
  return match && Number(match[1]) <= 4294967295 ? Number(match[1]) : null;
}

function runWhy({ files: [file, operand], values }) {
  return withSnapshots([file], values, (snapshot) => {
    const id = objectId(operand);
    if (id !== null) return print(explainObject(snapshot, id, values.paths), file, values, whyText);
    return print(explainClass(snapshot, operand, { morePaths: values.paths, scope: values.scope }), file, values,
      whyClassText);
  });
}

function runStats({ files: [file], values }) {
  return withSnapshots([file], values, (snapshot) => printQuery(snapshot.statistics(), file, values,
    statisticsTable));
}

module.exports = { runObjects, runWhy, runStats };
