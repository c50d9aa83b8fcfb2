'use strict';
// `ovrelin report FILE` and `ovrelin report --diff OLD NEW`: the reports of
// `aggregate --json` and `diff --json` as one HTML page (lib/report/).

const fs = require('node:fs');
const path = require('node:path');
const { classesModel, diffModel, renderHtml } = require('../report');
const { safeLines, terminalSafe } = require('../render/text');
const { SUCCESS, FAILURE } = require('./commands');
const { failed, withSnapshots, aggregateReport, diffReport } = require('./snapshots');

function version() {
  try {
    return JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'package.json'), 'utf8')).version;
  } catch {
    return '';
  }
}

// The models are { model } or { error }, as the reports they are made of.
function classesPage(snapshot, file, parsed) {
  const { json, error } = aggregateReport(snapshot, file, parsed);
  if (error !== undefined) return { error };
  const { aggregate } = JSON.parse(json);
  return { model: classesModel(aggregate, { title: path.basename(file), sources: [path.resolve(file)] }) };
}

function diffPage(older, newer, files, values) {
  const { json, error } = diffReport(older, newer, files, values.scope, false);
  if (error !== undefined) return { error };
  const { aggregate1, aggregate2 } = JSON.parse(json).diffResult;
  return {
    model: diffModel(aggregate1, aggregate2, {
      title: files.map((file) => path.basename(file)).join(' → '),
      sources: files.map((file) => path.resolve(file)),
    }),
  };
}

// Writes the page of `page` to `output` ('-': standard output); returns the exit status.
function writePage(page, output) {
  if (page.error !== undefined) return failed(null, page.error, true);
  const { model } = page;
  const { html, error } = renderHtml(model, { generator: `ovrelin ${version()}`.trim() });
  if (error !== undefined) return failed(null, error, true);
  if (output === '-') {
    process.stdout.write(html);
    return SUCCESS;
  }
  try {
    fs.writeFileSync(output, html);
  } catch (error) {
    process.stderr.write(safeLines(terminalSafe(`ovrelin: cannot write ${output}: ${error.message}`)));
    return FAILURE;
  }
  const classes = model.rows.length;
  process.stdout.write(safeLines(`Wrote ${terminalSafe(output)} (${classes} ${classes === 1 ? 'class' : 'classes'})`));
  return SUCCESS;
}

function runReport(parsed) {
  const { form, files, values } = parsed;
  return withSnapshots(files, values, (...snapshots) => writePage(form === 'report'
    ? classesPage(snapshots[0], files[0], parsed)
    : diffPage(snapshots[0], snapshots[1], files, values), values.output));
}

module.exports = { runReport };
