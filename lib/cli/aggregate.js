'use strict';
// `ovrelin aggregate FILE`: the classes of one snapshot as a table, or the
// report as JSON; with --detached, the classes of the detached nodes; with
// --by-allocation-site, each class by where its objects were allocated.

const { classTable, allocationSiteTable, scopeLine } = require('../render/text');
const { checkedReport } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, aggregateReport, domKeys, byLocation, printJson } = require('./snapshots');

// The report ({ json } or { error }) printed as JSON, or its `key`'s records
// as `table` makes them under the line of `scope`.
function printReport(file, { json, error }, key, scope, values, table = classTable) {
  if (error !== undefined) return failed(file, error);
  if (values.json) printJson(json);
  else process.stdout.write(scopeLine(scope) + table(JSON.parse(json)[key], values.top));
  return SUCCESS;
}

function printDetached(snapshot, file, values) {
  if (!snapshot.hasDetachedness()) return failed(file, 'the snapshot has no detachedness field');
  return printReport(file, checkedReport(snapshot.detachedClasses(domKeys(values))), 'detached', 'detached', values);
}

function printAllocationSites(snapshot, file, values) {
  const report = checkedReport(snapshot.allocationSites(values.scope, domKeys(values), byLocation(values)));
  const scope = report.error === undefined ? JSON.parse(report.json).scope : undefined;
  return printReport(file, report, 'allocationSites', scope, values, allocationSiteTable);
}

function runAggregate({ files: [file], values }) {
  return withSnapshots([file], values, (snapshot) => {
    if (values.detached) return printDetached(snapshot, file, values);
    if (values.byAllocationSite) return printAllocationSites(snapshot, file, values);
    const report = aggregateReport(snapshot, file, values);
    return printReport(file, report, 'aggregate', report.scope, values);
  });
}

module.exports = { runAggregate };
