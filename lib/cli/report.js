'use strict';
// `ovrelin report FILE` and `ovrelin report --diff OLD NEW`: the reports of
// `aggregate --json` and `diff --json` as one HTML page (lib/report/).

const fs = require('node:fs');
const path = require('node:path');
const { classesModel, diffModel, renderHtml } = require('../report');
const { SUCCESS, FAILURE } = require('./commands');
const { withSnapshots, aggregateReport, diffReport } = require('./snapshots');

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
  const classes = model.rows.length;
  process.stdout.write(`Wrote ${output} (${classes} ${classes === 1 ? 'class' : 'classes'})\n`);
  return SUCCESS;
}

function runReport(parsed) {
  const { form, files, values } = parsed;
  return withSnapshots(files, values, (...snapshots) => writePage(form === 'report'
    ? classesPage(snapshots[0], files[0], parsed)
    : diffPage(snapshots[0], snapshots[1], files, values), values.output));
}

module.exports = { runReport };
