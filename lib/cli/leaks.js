'use strict';
// `ovrelin leaks BASE TARGET [FINAL]`: the leak suspects grouped, as text or
// JSON, and the verdict as the exit status.

const { leakText, unrelatedText, scopeLine } = require('../render/text');
const { SUCCESS, LEAK_FOUND, UNRELATED } = require('./commands');
const { failed, withSnapshots, printAsJson } = require('./snapshots');
const { leakReport, unrelatedPairs } = require('../leaks');

function runLeaks({ files, values }) {
  return withSnapshots(files, values, (base, target, final) => {
    const report = leakReport(base, target, final, values);
    if (report.error !== undefined) return failed(files[files.length - 1], report.error, values.strict);
    const unrelated = unrelatedPairs(report);
    if (unrelated.length > 0 && !values.force) {
      process.stderr.write(unrelatedText(unrelated, files));
      return UNRELATED;
    }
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

module.exports = { runLeaks };
