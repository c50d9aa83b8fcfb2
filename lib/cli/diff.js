'use strict';
// `ovrelin diff OLD NEW`: the classes that changed between two snapshots,
// and with --objects the objects matched by node id, as tables or as JSON.

const { diffTable, objectDiffTable, grownPathsText } = require('../render/text');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, diffReport, printJson, printAsJson } = require('./snapshots');
const { diffScope, grownClassPaths } = require('../why');

// With --why: the diff report and the paths of the grown classes' largest new objects.
function runWhyDiff(older, newer, files, values, json) {
  const report = JSON.parse(json);
  const why = grownClassPaths(older, newer, report.diffResult.diff, diffScope(older, newer, values.scope));
  if (why.error !== undefined) return failed(files[1], why.error, values.compat);
  if (values.json) return printAsJson({ ...report, why });
  process.stdout.write(diffTable(report.diffResult) + (values.objects ? objectDiffTable(report.objectDiff) : '') +
    grownPathsText(why));
  return SUCCESS;
}

function runDiff({ files, values }) {
  return withSnapshots(files, values, (older, newer) => {
    const { json, error } = diffReport(older, newer, files, values.scope, values.objects);
    if (error !== undefined) return failed(null, error, true);
    if (values.why) return runWhyDiff(older, newer, files, values, json);
    if (values.json) {
      printJson(json);
    } else {
      const { diffResult, objectDiff } = JSON.parse(json);
      process.stdout.write(diffTable(diffResult) + (values.objects ? objectDiffTable(objectDiff) : ''));
    }
    return SUCCESS;
  });
}

module.exports = { runDiff };
