'use strict';
// `ovrelin aggregate FILE`: the classes of one snapshot as a table, or the
// report as JSON; with --detached, the classes of the detached nodes.

const { classTable } = require('../render/text');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, classReport, aggregateReport } = require('./snapshots');

function printDetached(snapshot, file, values) {
  if (!snapshot.hasDetachedness()) return failed(file, 'the snapshot has no detachedness field', true);
  const { json, error } = snapshot.detachedClasses();
  if (error !== undefined) return failed(file, error, true);
  process.stdout.write(values.json ? `${json}\n` : classTable(JSON.parse(json).detached, values.top));
  return SUCCESS;
}

function runAggregate({ files: [file], values, given }) {
  return withSnapshots([file], values, (snapshot) => {
    if (values.detached) return printDetached(snapshot, file, values);
    if (values.json) {
      process.stdout.write(`${aggregateReport(snapshot, file, { values, given })}\n`);
    } else {
      const { aggregate } = JSON.parse(classReport(snapshot, file, values.scope, false));
      process.stdout.write(classTable(aggregate, values.top));
    }
    return SUCCESS;
  });
}

module.exports = { runAggregate };
