'use strict';
// `ovrelin diff OLD NEW`: the classes that changed between two snapshots,
// and with --objects the objects matched by node id, as tables or as JSON.

const { diffTable, objectDiffTable } = require('../render/text');
const { SUCCESS } = require('./commands');
const { withSnapshots, diffReport } = require('./snapshots');

function runDiff({ files, values }) {
  return withSnapshots(files, values, (older, newer) => {
    const report = diffReport(older, newer, files, values.scope, values.objects);
    if (values.json) {
      process.stdout.write(`${report}\n`);
    } else {
      const { diffResult, objectDiff } = JSON.parse(report);
      process.stdout.write(diffTable(diffResult) + (values.objects ? objectDiffTable(objectDiff) : ''));
    }
    return SUCCESS;
  });
}

module.exports = { runDiff };
