'use strict';
// The leak report of three (or two) snapshot handles over the host addon,
// with the options of the table's leak entries; the command, findLeaks()
// and the report page use it.

const { host } = require('./native');
const { LEAK_OPTIONS } = require('./options');
const { parsed } = require('./why');

const LEAK_NAMES = LEAK_OPTIONS.filter((option) => option.leakOption).map((option) => option.name);

// The parsed report, or { error }; `final` may be null. `values` holds the
// leak options by their table names.
function leakReport(base, target, final, values) {
  const options = Object.fromEntries(LEAK_NAMES.map((name) => [name, values[name]]));
  return parsed(host().findLeaks(base, target, final || null, options));
}

// The pairs of snapshots that do not look like snapshots of one process:
// [{ from, to, relation }], `from` and `to` indexes of the snapshots given.
function unrelatedPairs(report) {
  const pairs = [{ from: 0, to: 1, relation: report.relation }];
  if (report.finalRelation) pairs.push({ from: 1, to: 2, relation: report.finalRelation });
  return pairs.filter((pair) => pair.relation.unrelated);
}

module.exports = { leakReport, unrelatedPairs };
