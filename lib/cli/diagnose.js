'use strict';
// `ovrelin diagnose FILE [MORE…]`: the diagnoses of the last snapshot, with
// the growth of its collections over the earlier ones, as text or JSON; a
// finding over --fail-over-bytes makes the exit status 3.

const { diagnoseText, scopeLine } = require('../render/text');
const { SUCCESS, LEAK_FOUND } = require('./commands');
const { failed, withSnapshots, printAsJson } = require('./snapshots');
const { parsed } = require('../why');
const { VIEWS } = require('../views');

function runDiagnose({ files, values }) {
  return withSnapshots(files, values, (snapshots, warnings) => {
    const last = snapshots[snapshots.length - 1];
    const options = { only: values.only, limit: values.top, failOverBytes: values.failOverBytes };
    const report = parsed(VIEWS.diagnose.ask(last, options, undefined, false, snapshots.slice(0, -1)));
    if (report.error !== undefined) return failed(report, files[files.length - 1], values.strict);
    if (values.json) {
      const printed = printAsJson({ ...report, warnings });
      if (printed !== SUCCESS) return printed;
    } else {
      process.stdout.write(scopeLine(report.scope) + diagnoseText(report));
    }
    return report.failed ? LEAK_FOUND : SUCCESS;
  }, { withWarnings: true });
}

module.exports = { RUNS: { diagnose: runDiagnose } };
