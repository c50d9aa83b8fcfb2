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
const { unrelatedText } = require('../render/text');
const { failed, withSnapshots, aggregateReport, namesScope, diffReport } = require('./snapshots');
const { diffScope, parsed, explainClass, grownClassPaths } = require('../why');

function version() {
  try {
    return JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'package.json'), 'utf8')).version;
  } catch {
    return '';
  }
}

// The page's model with the heap statistics and the retainer paths, or { error }.
function retained(model, snapshot, classes, title) {
  const statistics = parsed(snapshot.statistics());
  if (statistics.error !== undefined) return statistics;
  if (classes.error !== undefined) return classes;
  return withRetention(model, { statistics, classes, title });
}

// The classes with the largest retained sizes, each with its largest objects' paths.
function largestClassesPaths(snapshot, records, scope) {
  const top = [...records].sort((a, b) => b.retainedSize - a.retainedSize).slice(0, PATH_CLASSES);
  const classes = [];
  for (const { constructor: className } of top) {
    const explained = explainClass(snapshot, className, { limit: OBJECTS_PER_CLASS, scope, dominators: false });
    if (explained.error !== undefined) return explained;
    classes.push(explained);
  }
  return classes;
}

function classesPage(snapshot, file, options) {
  const { aggregate } = JSON.parse(aggregateReport(snapshot, file, options));
  const model = classesModel(aggregate, { title: path.basename(file), sources: [path.resolve(file)] });
  // The objects of the classes that the table counts.
  const scope = namesScope(options) ? options.values.scope : 'page';
  return retained(model, snapshot, largestClassesPaths(snapshot, aggregate, scope),
    'Why the largest classes are alive');
}

function diffPage(older, newer, files, values) {
  const { aggregate1, aggregate2, diff } = JSON.parse(diffReport(older, newer, files, values.scope, false))
    .diffResult;
  const model = diffModel(aggregate1, aggregate2, {
    title: files.map((file) => path.basename(file)).join(' → '),
    sources: files.map((file) => path.resolve(file)),
  });
  const grown = grownClassPaths(older, newer, diff, diffScope(older, newer, values.scope), PATH_CLASSES);
  const classes = grown.error !== undefined ? grown
    : grown.map((entry) => ({ className: entry.className, objects: [entry] }));
  return retained(model, newer, classes, 'Why the classes that grew most are alive (their largest new object)');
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
    const pages = { report: () => classesPage(snapshots[0], files[0], parsed),
      'report --diff': () => diffPage(snapshots[0], snapshots[1], files, values),
      'report --leaks': () => leaksPage(snapshots, files, values) };
    const model = pages[form]();
    if (model.error !== undefined) return failed(files[files.length - 1], model.error, values.compat);
    if (model.status !== undefined) return model.status;
    return writePage(model, values.output);
  });
}

module.exports = { runReport };
