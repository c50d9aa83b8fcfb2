'use strict';
// `ovrelin aggregate FILE`: the classes of one snapshot as a table, or the
// report as JSON; with --detached, the classes of the detached nodes.

const { classTable } = require('../render/text');
const { checkedReport } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, classReport, aggregateReport, printJson } = require('./snapshots');

// The report ({ json } or { error }) printed as JSON, or its `key`'s records as the class table.
function printReport(file, { json, error }, key, values) {
  if (error !== undefined) return failed(file, error, true);
  if (values.json) printJson(json);
  else process.stdout.write(classTable(JSON.parse(json)[key], values.top));
  return SUCCESS;
}

function runAggregate({ files: [file], values, given }) {
  return withSnapshots([file], values, (snapshot) => {
    if (values.detached) {
      if (!snapshot.hasDetachedness()) return failed(file, 'the snapshot has no detachedness field', true);
      return printReport(file, checkedReport(snapshot.detachedClasses()), 'detached', values);
    }
    const report = values.json ? aggregateReport(snapshot, file, { values, given })
      : classReport(snapshot, file, values.scope, false);
    return printReport(file, report, 'aggregate', values);
  });
}

module.exports = { runAggregate };
