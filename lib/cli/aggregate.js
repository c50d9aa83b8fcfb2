'use strict';
// `ovrelin aggregate FILE`: the classes of one snapshot as a table, or the
// report as JSON; with --detached, the classes of the detached nodes; with
// --by-allocation-site, each class by where its objects were allocated.

const { classTable, allocationSiteTable, scopeLine } = require('../render/text');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, aggregateReport, domKeys } = require('./snapshots');

function printDetached(snapshot, file, values) {
  if (!snapshot.hasDetachedness()) return failed(file, 'the snapshot has no detachedness field');
  const { json, error } = snapshot.detachedClasses(domKeys(values));
  if (error !== undefined) return failed(file, error);
  process.stdout.write(values.json ? `${json}\n` : scopeLine('detached') + classTable(JSON.parse(json).detached,
    values.top));
  return SUCCESS;
}

function printAllocationSites(snapshot, file, values) {
  const { json, error } = snapshot.allocationSites(values.scope, domKeys(values));
  if (error !== undefined) return failed(file, error);
  const report = JSON.parse(json);
  process.stdout.write(values.json ? `${json}\n` : scopeLine(report.scope) +
    allocationSiteTable(report.allocationSites, values.top));
  return SUCCESS;
}

function runAggregate({ files: [file], values }) {
  return withSnapshots([file], values, (snapshot) => {
    if (values.detached) return printDetached(snapshot, file, values);
    if (values.byAllocationSite) return printAllocationSites(snapshot, file, values);
    const { json, scope } = aggregateReport(snapshot, file, values);
    process.stdout.write(values.json ? `${json}\n` : scopeLine(scope) + classTable(JSON.parse(json).aggregate,
      values.top));
    return SUCCESS;
  });
}

module.exports = { runAggregate };
