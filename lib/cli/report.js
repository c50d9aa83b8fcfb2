'use strict';
// `ovrelin report FILE`, `ovrelin report --diff OLD NEW` and `ovrelin report
// --leaks BASE TARGET FINAL`: the reports of `aggregate --json`, `diff --json`
// and `leaks --json` as one HTML page (lib/report/).

const fs = require('node:fs');
const path = require('node:path');
const { classesModel, diffModel, leaksModel, renderHtml } = require('../report');
const { SUCCESS, FAILURE, UNRELATED } = require('./commands');
const { failed, withSnapshots, aggregateReport, diffReport } = require('./snapshots');
const { leakReport, unrelatedPairs } = require('../leaks');
const { unrelatedText } = require('../render/text');

function version() {
  try {
    return JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'package.json'), 'utf8')).version;
  } catch {
    return '';
  }
}

function classesPage(snapshot, file, parsed) {
  const { aggregate } = JSON.parse(aggregateReport(snapshot, file, parsed));
  return classesModel(aggregate, { title: path.basename(file), sources: [path.resolve(file)] });
}

function diffPage(older, newer, files, values) {
  const { aggregate1, aggregate2 } = JSON.parse(diffReport(older, newer, files, values.scope, false)).diffResult;
  return diffModel(aggregate1, aggregate2, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
  });
}

// The leak page, or the exit status when there is none.
function leaksPage(snapshots, files, values) {
  const report = leakReport(...snapshots, values);
  if (report.error !== undefined) return failed(files[2], report.error, values.compat);
  const unrelated = unrelatedPairs(report);
  if (unrelated.length > 0 && !values.force) {
    process.stderr.write(unrelatedText(unrelated, files));
    return UNRELATED;
  }
  return leaksModel(report, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
  });
}

// Writes the page to `output` ('-': standard output); returns the exit status.
function writePage(model, output) {
  const html = renderHtml(model, { generator: `ovrelin ${version()}`.trim() });
  if (output === '-') {
    process.stdout.write(html);
    return SUCCESS;
  }
  try {
    fs.writeFileSync(output, html);
  } catch (error) {
    process.stderr.write(`ovrelin: cannot write ${output}: ${error.message}\n`);
    return FAILURE;
  }
  const rows = model.rows.length;
  const [one, many] = model.rowNouns || ['class', 'classes'];
  process.stdout.write(`Wrote ${output} (${rows} ${rows === 1 ? one : many})\n`);
  return SUCCESS;
}

function runReport(parsed) {
  const { form, files, values } = parsed;
  return withSnapshots(files, values, (...snapshots) => {
    if (form === 'report --leaks') {
      const model = leaksPage(snapshots, files, values);
      return typeof model === 'number' ? model : writePage(model, values.output);
    }
    return writePage(form === 'report'
      ? classesPage(snapshots[0], files[0], parsed)
      : diffPage(snapshots[0], snapshots[1], files, values), values.output);
  });
}

module.exports = { runReport };
