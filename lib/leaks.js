'use strict';
// The leak report of three (or two) snapshot handles over the host addon,
// with the options of the table's leak entries; the command, the report page
// and findLeaks({ baseline, target, final }, options), which runs it in a
// Worker as analyze() does, use it.

const { host } = require('./native');
const { LEAK_FILTERS, analyzeArguments } = require('./options');
const { argumentError } = require('./errors');
const { parsed } = require('./why');
const { Session } = require('./session');
const { readOptions } = require('./open');
const { mappedResult, nativeHandle, mapsOf } = require('./source-maps');

// The report's JSON text, { json }, or { error, code }; `final` may be null.
// `values` holds the leak options by their table names.
// Handles whose locations are mapped (lib/source-maps.js) give their report mapped.
function leakJson(base, target, final, values) {
  const options = Object.fromEntries(LEAK_FILTERS.map((name) => [name, values[name]]));
  const found = host().findLeaks(nativeHandle(base), nativeHandle(target), final ? nativeHandle(final) : null, options);
  return mappedResult(found, mapsOf(base));
}

// The parsed report, or { error, code }.
function leakReport(base, target, final, values) {
  return parsed(leakJson(base, target, final, values));
}

// The pairs of snapshots that do not look like snapshots of one process:
// [{ from, to, relation }], `from` and `to` indexes of the snapshots given.
const SNAPSHOT_AT = { baseline: 0, target: 1, final: 2 };
function unrelatedPairs(report) {
  return report.unrelated.map(({ older, newer, ...relation }) =>
    ({ from: SNAPSHOT_AT[older], to: SNAPSHOT_AT[newer], relation }));
}

// The snapshots' paths, in order, from { baseline, target, final }; a
// TypeError when they are not given so. The paths themselves are checked
// with the options.
function snapshotPaths(snapshots) {
  if (snapshots === null || typeof snapshots !== 'object' || Array.isArray(snapshots)) {
    throw argumentError('findLeaks(): the snapshots', 'must be an object { baseline, target, final }',
      'ERR_INVALID_ARG_TYPE');
  }
  const { baseline, target, final } = snapshots;
  return final === undefined || final === null ? [baseline, target] : [baseline, target, final];
}

async function findLeaks(snapshots, options) {
  // Throws before any work; being async, that is a rejection.
  const files = snapshotPaths(snapshots);
  const args = analyzeArguments(files, options, 'findLeaks()');
  const session = await Session.start(files, readOptions(args), args.concurrency, args.sourceMaps);
  try {
    return { ...await session.call('findLeaks', args), warnings: session.warnings };
  } finally {
    await session.close();
  }
}

module.exports = { leakReport, unrelatedPairs, findLeaks };
