'use strict';
// `ovrelin leaks BASE TARGET [FINAL]`: the leak findings, as text or
// JSON, and the verdict as the exit status.

const { leakText, scopeLine } = require('../render/text');
const { SUCCESS, LEAK_FOUND } = require('./commands');
const { failed, withSnapshots, printAsJson } = require('./snapshots');
const { leakReport, unrelatedPairs } = require('../leaks');
const { unrelatedFailure: refusal } = require('../relation');

// The failure of snapshots that do not look like snapshots of one process
// (exit 4), or null when they do or --unrelated goes on.
function unrelatedFailure(report, files, values) {
  return refusal(unrelatedPairs(report), files, values.unrelated, 'command');
}

function runLeaks({ files, values }) {
  return withSnapshots(files, values, (base, target, final) => {
    const report = leakReport(base, target, final, values);
    if (report.error !== undefined) return failed(report, files[files.length - 1], values.strict);
    const unrelated = unrelatedFailure(report, files, values);
    if (unrelated) return failed(unrelated, null);
    if (values.json) {
      const printed = printAsJson(report);
      if (printed !== SUCCESS) return printed;
    } else {
      // The suspects are new objects of any owner.
      process.stdout.write(scopeLine('all') + leakText(report));
    }
    return report.failed ? LEAK_FOUND : SUCCESS;
  });
}

module.exports = { RUNS: { leaks: runLeaks }, unrelatedFailure };
