'use strict';
// `ovrelin aggregate FILE`: the classes of one snapshot as a table, or the
// report as JSON; with --detached, the classes of the detached nodes; with
// --by-allocation-site, each class by where its objects were allocated.

const { classTable, allocationSiteTable, scopeLine } = require('../render/text');
const { checkedReport } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { failed, withSnapshots, aggregateReport, domKeys, byLocation, printJson } = require('./snapshots');

// The report ({ json } or { error, code }) printed as JSON, or its `key`'s
// records as `table` makes them under the line of `scope`.
function printReport(file, report, key, scope, values, table = classTable) {
  if (report.error !== undefined) return failed(report, file);
  if (values.json) printJson(report.json);
  else process.stdout.write(scopeLine(scope) + table(JSON.parse(report.json)[key], values.top));
  return SUCCESS;
}

// A snapshot without a detachedness field fails the query, with its code.
function printDetached(snapshot, file, values) {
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

module.exports = { RUNS: { aggregate: runAggregate } };
