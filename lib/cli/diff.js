'use strict';
// `ovrelin diff OLD NEW`: the classes that changed between two snapshots,
// and with --objects the objects matched by node id, as tables or as JSON.

const { diffTable, objectDiffTable, scopeLine } = require('../render/text');
const { SUCCESS } = require('./commands');
const { withSnapshots, diffReport } = require('./snapshots');

function runDiff({ files, values }) {
  return withSnapshots(files, values, (older, newer) => {
    const { json, scope } = diffReport(older, newer, files, values, values.objects);
    if (values.json) {
      process.stdout.write(`${json}\n`);
    } else {
      const { diffResult, objectDiff } = JSON.parse(json);
      process.stdout.write(scopeLine(scope) + diffTable(diffResult, values.top) +
        (values.objects ? objectDiffTable(objectDiff) : ''));
    }
    return SUCCESS;
  });
}

module.exports = { runDiff };
