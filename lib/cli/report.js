'use strict';
// `ovrelin report FILE`, `ovrelin report --diff OLD NEW` and `ovrelin report
// --leaks BASE TARGET FINAL`: the reports of `aggregate --json`, `diff --json`
// and `leaks --json` as one HTML page (lib/report/).

const fs = require('node:fs');
const path = require('node:path');
const {
  classesModel, diffModel, withRetention, withStrings, withDiagnoses, leaksModel, mainTable, renderHtml,
} = require('../report');
const { PATH_CLASSES, OBJECTS_PER_CLASS, PAGE_STRINGS, PAGE_DIAGNOSES } = require('../report/model');
const { SUCCESS, LEAK_FOUND } = require('./commands');
const { leakReport } = require('../leaks');
const { failure } = require('../errors');
const { writeFileAtomically } = require('../atomic-file');
const { safeLines, terminalSafe } = require('../render/text');
const { unrelatedFailure } = require('./leaks');
const { failed, withSnapshots, classReport, diffReport, domKeys, byLocation } = require('./snapshots');
const { version } = require('./version');
const { parsed, explainClass, grownClassPaths } = require('../why');
const { VIEWS } = require('../views');

// The page's model with the heap statistics and the retainer paths, or { error, code }.
function retained(model, snapshot, classes, title) {
  const statistics = parsed(VIEWS.statistics.ask(snapshot));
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

// The pages' models, or { error, code } as the reports they are made of.
function classesPage(snapshot, file, values) {
  const report = classReport(snapshot, file, values);
  if (report.error !== undefined) return report;
  const { scope } = report;
  const { aggregate } = JSON.parse(report.json);
  const model = classesModel(aggregate, { title: path.basename(file), sources: [path.resolve(file)], scope });
  // The objects of the classes that the table counts.
  const classes = largestClassesPaths(snapshot, aggregate, scope, domKeys(values), byLocation(values));
  const page = retained(model, snapshot, classes, 'Why the largest classes are alive');
  if (page.error !== undefined) return page;
  // The strings of the objects the classes count.
  const strings = parsed(VIEWS.strings.ask(snapshot, { limit: PAGE_STRINGS, minCount: 2, scope }));
  if (strings.error !== undefined) return strings;
  const diagnoses = parsed(VIEWS.diagnose.ask(snapshot, { only: [], limit: PAGE_DIAGNOSES, failOverBytes: null }));
  return diagnoses.error !== undefined ? diagnoses : withDiagnoses(withStrings(page, strings), diagnoses);
}

// The diff page's model, or { error, code }, or { refused } for snapshots
// of different processes.
function diffPage(older, newer, files, values) {
  // The page's paths are those of the grown classes' new objects, matched by node id.
  const report = diffReport(older, newer, files, values, false, true);
  if (report.error !== undefined || report.refused) return report;
  const { json, scope } = report;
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

// The leak page, with `failed` when a finding is over a threshold, or
// { error, code }, or { refused } for snapshots of different processes.
function leaksPage(snapshots, files, values) {
  const report = leakReport(...snapshots, values);
  if (report.error !== undefined) return report;
  const refused = unrelatedFailure(report, files, values);
  if (refused) return { refused };
  const model = leaksModel(report, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
    // The suspects are new objects of any owner.
    scope: 'all',
  });
  // The verdict is the command's too, once the page is written.
  return { ...model, failed: report.failed };
}

// What the start of an earlier page holds: its generator line.
const REPORT_MARK = '<meta name="generator" content="ovrelin';
const HEAD_BYTES = 1024;

function sameFile(a, b) {
  return a.dev === b.dev && a.ino === b.ino;
}

function statsOf(file) {
  try {
    return fs.statSync(file);
  } catch {
    return null;  // nothing there yet, or the write says why it cannot be
  }
}

// Whether `output` (its stats) is one of the input snapshots `files`.
function isInput(target, files) {
  return files.some((file) => {
    if (file === '-') return false;
    const stats = statsOf(file);  // an input that cannot be looked at fails when it is read
    return stats !== null && sameFile(stats, target);
  });
}

// Whether the regular file `output` is one that --force must allow: it has
// something in it, and not an earlier page's generator line.
function isForeign(output) {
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
    return false;
  }
  return length > 0 && !head.subarray(0, length).toString('utf8').includes(REPORT_MARK);
}

// Why the page must not be written to `output`, as a failure, or null when
// it may. An input snapshot is never written over; a file that no earlier
// report is, only with --force.
function unsafeOutput(output, files, force) {
  const target = output === '-' ? null : statsOf(output);
  if (target === null) return null;
  const shown = terminalSafe(output);
  if (isInput(target, files)) {
    return failure('unsafeOutput', `ovrelin: will not write over an input snapshot: ${shown}`);
  }
  if (force || !target.isFile() || !isForeign(output)) return null;
  return failure('unsafeOutput', `ovrelin: will not write the page to ${shown}: it does not look like an earlier ` +
    'ovrelin report (--force writes it anyway)');
}

// Writes the page to `output` ('-': standard output); returns the exit status.
function writePage(model, output) {
  const page = renderHtml(model, { generator: `ovrelin ${version()}`.trim() });
  if (page.error !== undefined) return failed(page, null);
  if (output === '-') {
    process.stdout.write(page.html);
    return SUCCESS;
  }
  const unwritten = writeFileAtomically(output, page.html);
  if (unwritten !== null) return failed({ ...unwritten, error: terminalSafe(unwritten.error) }, null);
  const { rows: { length: rows }, nouns: [one, many] } = mainTable(model);
  process.stdout.write(safeLines(`Wrote ${terminalSafe(output)} (${rows} ${rows === 1 ? one : many})`));
  return SUCCESS;
}

function runReport(parsed) {
  const { form, files, values } = parsed;
  // Checked before the snapshots are read, so that a refusal writes nothing and costs nothing.
  const unsafe = unsafeOutput(values.output, files, values.force);
  if (unsafe) return failed(unsafe, null);
  return withSnapshots(files, values, (...snapshots) => {
    const pages = { report: () => classesPage(snapshots[0], files[0], values),
      'report --diff': () => diffPage(snapshots[0], snapshots[1], files, values),
      'report --leaks': () => leaksPage(snapshots, files, values) };
    const model = pages[form]();
    if (model.error !== undefined) return failed(model, files[files.length - 1], values.strict);
    if (model.refused) return failed(model.refused, null);
    // The verdict is the command's too, once the page is written.
    const { failed: leaked, ...page } = model;
    const written = writePage(page, values.output);
    return written === SUCCESS && leaked ? LEAK_FOUND : written;
  }, { indexIds: form === 'report' });  // the paths of the largest classes' largest objects
}

module.exports = { RUNS: { report: runReport, 'report --diff': runReport, 'report --leaks': runReport } };
