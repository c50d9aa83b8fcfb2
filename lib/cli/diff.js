'use strict';
// `ovrelin diff OLD NEW`: the classes that changed between two snapshots,
// and with --objects the objects matched by node id, as tables or as JSON.

const { diffTable, objectDiffTable, grownPathsText, scopeLine } = require('../render/text');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, diffReport, domKeys, byLocation, printJson, printAsJson } = require('./snapshots');
const { grownClassPaths, WHY_CLASSES } = require('../why');

// With --why: the diff report ({ json, scope }) and the paths of the grown
// classes' objects that grew most.
function runWhyDiff(older, newer, files, values, { json, scope }) {
  const report = JSON.parse(json);
  const why = grownClassPaths(older, newer, report.diffResult.diff, scope, domKeys(values), WHY_CLASSES,
    byLocation(values));
  if (why.error !== undefined) return failed(why, files[1], values.strict);
  if (values.json) return printAsJson({ ...report, why });
  process.stdout.write(scopeLine(scope) + diffTable(report.diffResult, values.top) +
    (values.objects ? objectDiffTable(report.objectDiff) : '') + grownPathsText(why));
  return SUCCESS;
}

function runDiff({ files, values }) {
  return withSnapshots(files, values, (older, newer) => {
    // The objects and the grown classes' paths match objects by node id.
    const report = diffReport(older, newer, files, values, values.objects, values.objects || values.why);
    if (report.refused) return failed(report.refused, null);
    if (report.error !== undefined) return failed(report, null);
    if (values.why) return runWhyDiff(older, newer, files, values, report);
    if (values.json) {
      printJson(report.json);
    } else {
      const { diffResult, objectDiff } = JSON.parse(report.json);
      process.stdout.write(scopeLine(report.scope) + diffTable(diffResult, values.top) +
        (values.objects ? objectDiffTable(objectDiff) : ''));
    }
    return SUCCESS;
  });
}

module.exports = { RUNS: { diff: runDiff } };
