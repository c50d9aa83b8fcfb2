'use strict';
// `ovrelin report FILE`, `ovrelin report --diff OLD NEW` and `ovrelin report
// --leaks BASE TARGET FINAL`: the reports of `aggregate --json`, `diff --json`
// and `leaks --json` as one HTML page (lib/report/).

const fs = require('node:fs');
const path = require('node:path');
const { classesModel, diffModel, withRetention, leaksModel, renderHtml } = require('../report');
const { PATH_CLASSES, OBJECTS_PER_CLASS } = require('../report/model');
const { SUCCESS, FAILURE, UNRELATED } = require('./commands');
const { leakReport, unrelatedPairs } = require('../leaks');
const { safeLines, terminalSafe, unrelatedText } = require('../render/text');
const { failed, withSnapshots, classReport, diffReport, domKeys, byLocation } = require('./snapshots');
const { version } = require('./version');
const { parsed, explainClass, grownClassPaths } = require('../why');

// The page's model with the heap statistics and the retainer paths, or { error }.
function retained(model, snapshot, classes, title) {
  const statistics = parsed(snapshot.statistics());
  if (statistics.error !== undefined) return statistics;
  if (classes.error !== undefined) return classes;
  return withRetention(model, { statistics, classes, title });
}

// The classes with the largest retained sizes, each with its largest objects' paths.
function largestClassesPaths(snapshot, records, scope, naming, split) {
  const top = [...records].sort((a, b) => b.retainedSize - a.retainedSize).slice(0, PATH_CLASSES);
  const classes = [];
  for (const { constructor: className } of top) {
    const explained = explainClass(snapshot, className,
      { limit: OBJECTS_PER_CLASS, scope, naming, byLocation: split, dominators: false });
    if (explained.error !== undefined) return explained;
    classes.push(explained);
  }
  return classes;
}

// The pages' models, or { error } as the reports they are made of.
function classesPage(snapshot, file, values) {
  const { json, scope, error } = classReport(snapshot, file, values);
  if (error !== undefined) return { error };
  const { aggregate } = JSON.parse(json);
  const model = classesModel(aggregate, { title: path.basename(file), sources: [path.resolve(file)], scope });
  // The objects of the classes that the table counts.
  const classes = largestClassesPaths(snapshot, aggregate, scope, domKeys(values), byLocation(values));
  return retained(model, snapshot, classes,
    'Why the largest classes are alive');
}

function diffPage(older, newer, files, values) {
  const { json, scope, error } = diffReport(older, newer, files, values, false);
  if (error !== undefined) return { error };
  const { aggregate1, aggregate2, diff } = JSON.parse(json).diffResult;
  const model = diffModel(aggregate1, aggregate2, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
    scope,
  });
  const grown = grownClassPaths(older, newer, diff, scope, domKeys(values), PATH_CLASSES, byLocation(values));
  const classes = grown.error !== undefined ? grown
    : grown.map((entry) => ({ className: entry.className, objects: [entry] }));
  return retained(model, newer, classes,
    'Why the classes that grew most are alive (the object of each that grew most)');
}

// The leak page, or { error }, or { status } for snapshots of different processes.
function leaksPage(snapshots, files, values) {
  const report = leakReport(...snapshots, values);
  if (report.error !== undefined) return report;
  const unrelated = unrelatedPairs(report);
  if (unrelated.length > 0 && !values.force) {
    process.stderr.write(unrelatedText(unrelated, files));
    return { status: UNRELATED };
  }
  return leaksModel(report, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
    // The suspects are new objects of any owner.
    scope: 'all',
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
  let length;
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
  const rows = model.rows.length;
  const [one, many] = model.rowNouns || ['class', 'classes'];
  process.stdout.write(safeLines(`Wrote ${terminalSafe(output)} (${rows} ${rows === 1 ? one : many})`));
  return SUCCESS;
}

function runReport(parsed) {
  const { form, files, values } = parsed;
  // Checked before the snapshots are read, so that a refusal writes nothing and costs nothing.
  const unsafe = values.output === '-' || values.force ? null : unsafeOutput(values.output, files);
  if (unsafe) {
    process.stderr.write(safeLines(terminalSafe(`ovrelin: will not write the page to ${values.output}: ${unsafe} ` +
      '(--force writes it anyway)')));
    return FAILURE;
  }
  return withSnapshots(files, values, (...snapshots) => {
    const pages = { report: () => classesPage(snapshots[0], files[0], values),
      'report --diff': () => diffPage(snapshots[0], snapshots[1], files, values),
      'report --leaks': () => leaksPage(snapshots, files, values) };
    const model = pages[form]();
    if (model.error !== undefined) return failed(files[files.length - 1], model.error, values.strict);
    if (model.status !== undefined) return model.status;
    return writePage(model, values.output);
  });
}

module.exports = { runReport };
