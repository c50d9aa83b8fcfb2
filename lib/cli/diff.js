'use strict';
// `ovrelin diff OLD NEW`: the classes that changed between two snapshots,
// and with --objects the objects matched by node id, as tables or as JSON.

const { diffTable, objectDiffTable } = require('../render/text');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, diffReport, printJson } = require('./snapshots');

function runDiff({ files, values }) {
  return withSnapshots(files, values, (older, newer) => {
    const { json, error } = diffReport(older, newer, files, values.scope, values.objects);
    if (error !== undefined) return failed(null, error, true);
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
