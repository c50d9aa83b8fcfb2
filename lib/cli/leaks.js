'use strict';
// `ovrelin leaks BASE TARGET [FINAL]`: the leak suspects grouped, as text or
// JSON, and the verdict as the exit status.

const { leakText, unrelatedText } = require('../render/text');
const { SUCCESS, LEAK_FOUND, UNRELATED } = require('./commands');
const { failed, withSnapshots } = require('./snapshots');
const { leakJson, unrelatedPairs } = require('../leaks');

function runLeaks({ files, values }) {
  return withSnapshots(files, values, (base, target, final) => {
    const { json, error } = leakJson(base, target, final, values);
    if (error !== undefined) return failed(files[files.length - 1], error, values.compat);
    const report = JSON.parse(json);
    const unrelated = unrelatedPairs(report);
    if (unrelated.length > 0 && !values.force) {
      process.stderr.write(unrelatedText(unrelated, files));
      return UNRELATED;
    }
    process.stdout.write(values.json ? `${json}\n` : leakText(report));
    return report.failed ? LEAK_FOUND : SUCCESS;
  });
}

module.exports = { runLeaks };
