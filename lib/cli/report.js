'use strict';
// `ovrelin report FILE` and `ovrelin report --diff OLD NEW`: the reports of
// `aggregate --json` and `diff --json` as one HTML page (lib/report/).

const fs = require('node:fs');
const path = require('node:path');
const { classesModel, diffModel, renderHtml } = require('../report');
const { SUCCESS, FAILURE } = require('./commands');
const { withSnapshots, classReport, diffReport } = require('./snapshots');
const { version } = require('./version');

function classesPage(snapshot, file, values) {
  const { json, scope } = classReport(snapshot, file, values);
  return classesModel(JSON.parse(json).aggregate, { title: path.basename(file), sources: [path.resolve(file)], scope });
}

function diffPage(older, newer, files, values) {
  const { json, scope } = diffReport(older, newer, files, values, false);
  const { aggregate1, aggregate2 } = JSON.parse(json).diffResult;
  return diffModel(aggregate1, aggregate2, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
    scope,
  });
}

// What the start of an earlier page holds: its generator line.
const REPORT_MARK = '<meta name="generator" content="ovrelin';
const HEAD_BYTES = 1024;

function sameFile(a, b) {
  return a.dev === b.dev && a.ino === b.ino;
}

// Why `output` must not be written over without --force: it is one of the
// input snapshots, or an existing file that no earlier report is. Null when
// it may be written.
function unsafeOutput(output, files) {
  let target;
  try {
    target = fs.statSync(output);
  } catch {
    return null;  // nothing there yet, or the write says why it cannot be
  }
  for (const file of files) {
    if (file === '-') continue;
    try {
      if (sameFile(fs.statSync(file), target)) return 'it is an input snapshot';
    } catch {
      // An input that cannot be looked at fails when it is read.
    }
  }
  if (!target.isFile()) return null;
  const head = Buffer.alloc(HEAD_BYTES);
  let length = 0;
  try {
    const fd = fs.openSync(output, 'r');
    try {
      length = fs.readSync(fd, head, 0, HEAD_BYTES, 0);
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
  if (length === 0 || head.subarray(0, length).toString('utf8').includes(REPORT_MARK)) return null;
  return 'it does not look like an earlier ovrelin report';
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
  // Checked before the snapshots are read, so that a refusal writes nothing and costs nothing.
  const unsafe = values.output === '-' || values.force ? null : unsafeOutput(values.output, files);
  if (unsafe) {
    process.stderr.write(`ovrelin: will not write the page to ${values.output}: ${unsafe} (--force writes it ` +
      'anyway)\n');
    return FAILURE;
  }
  return withSnapshots(files, values, (...snapshots) => writePage(form === 'report'
    ? classesPage(snapshots[0], files[0], values)
    : diffPage(snapshots[0], snapshots[1], files, values), values.output));
}

module.exports = { runReport };
