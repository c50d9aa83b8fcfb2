'use strict';
// `ovrelin objects FILE [CLASS]`, `ovrelin why FILE CLASS|@ID` and
// `ovrelin stats FILE`: what keeps objects alive, as tables and trees or as
// JSON.

const { objectTable, whyText, whyClassText, statisticsTable } = require('../render/text');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots } = require('./snapshots');
const { explainObject, explainClass } = require('../why');

// Prints `result` (JSON, or the text `render` makes), or why there is none.
function print(result, file, values, render) {
  if (result.error !== undefined) return failed(file, result.error, values.compat);
  process.stdout.write(values.json ? `${JSON.stringify(result)}\n` : render(result));
  return SUCCESS;
}

// Prints a query's { json }, as it is or as the text `render` makes of it, or its { error }.
function printQuery({ json, error }, file, values, render) {
  if (error !== undefined) return failed(file, error, values.compat);
  process.stdout.write(values.json ? `${json}\n` : render(JSON.parse(json)));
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
