'use strict';
// A Worker that holds analysed snapshots over the host addon and answers
// calls on them: open()'s handle, analyze(), diff() and findLeaks(). It loads
// workerData.files, posts { loaded: true, warnings } or { error, path,
// warnings } (the reader's and the model's diagnostic lines), then answers each
// { call, method, args } with { call, result }, { call, error } (the
// handle's failure message) or { call, thrown } (a misuse: a TypeError).

const fs = require('node:fs');
const { parentPort, workerData } = require('node:worker_threads');
const native = require('./native');
const { diffScope, parsed, grownClassPaths, WHY_CLASSES } = require('./why');
const { leakReport } = require('./leaks');
const { limit } = require('./string-limit');
const { SourceMaps, mappedHandle } = require('./source-maps');

// Looked at only after a failure, without opening the file: a pipe must be
// read once.
function cannotOpen(file) {
  try {
    if (fs.statSync(file).isDirectory()) return true;
    fs.accessSync(file, fs.constants.R_OK);
    return false;
  } catch {
    return true;
  }
}

// The calls, on the snapshots loaded; each returns a parsed result or { error }.
const METHODS = {
  classes: ([snapshot], scope, naming, byLocation) => parsed(snapshot.classes(scope, true, naming, byLocation)),
  objects: ([snapshot], className, options) => parsed(snapshot.objects(className, options)),
  retainers: ([snapshot], id) => parsed(snapshot.retainers(id)),
  paths: ([snapshot], id, more) => parsed(snapshot.paths(id, more)),
  dominators: ([snapshot], id) => parsed(snapshot.dominators(id)),
  statistics: ([snapshot]) => parsed(snapshot.statistics()),
  // analyze(): the class report and the statistics.
  analyze: ([snapshot], scope, naming, byLocation) => {
    const report = parsed(snapshot.classes(scope, true, naming, byLocation));
    if (report.error !== undefined) return report;
    const statistics = parsed(snapshot.statistics());
    return statistics.error !== undefined ? statistics : { ...report, statistics };
  },
  // diff(): the class and object diffs, and with `why` the grown classes'
  // paths; `unrelated` when the snapshots seem to come from different processes.
  diff: ([older, newer], scope, why, naming, byLocation) => {
    const applied = diffScope(older, newer, scope);
    const report = parsed(newer.diff(older, applied, true, naming, byLocation));
    if (report.error !== undefined) return report;
    const relation = newer.relation(older);
    const related = relation.error !== undefined ? {} : { unrelated: relation.unrelated };
    if (!why) return { ...report, ...related };
    const paths = grownClassPaths(older, newer, report.diffResult.diff, applied, naming, WHY_CLASSES, byLocation);
    return paths.error !== undefined ? paths : { ...report, ...related, why: paths };
  },
  // findLeaks(): the leak report of the two or three snapshots.
  findLeaks: ([base, target, final], options) => leakReport(base, target, final, options),
};

const { files, read, stringLimit, sourceMaps } = workerData;
limit.length = stringLimit;
const maps = new SourceMaps(sourceMaps);
const snapshots = [];
// Each line names its file when there are several.
const warnings = [];

function closeAll() {
  for (const snapshot of snapshots.splice(0)) snapshot.close();
}

function answer({ call, method, args }) {
  if (method === 'close') {
    closeAll();
    parentPort.postMessage({ call, result: null });
    parentPort.close();
    return;
  }
  try {
    const result = METHODS[method](snapshots.map((snapshot) => mappedHandle(snapshot, maps)), ...args);
    parentPort.postMessage(result.error !== undefined ? { call, error: result.error } : { call, result });
  } catch (error) {
    parentPort.postMessage({ call, thrown: { name: error.name, message: error.message } });
  }
}

for (const file of files) {
  const loaded = native.host().load(file, read);
  warnings.push(...(loaded.warnings || []).map((line) => (files.length > 1 ? `${file}: ${line}` : line)));
  if (loaded.error !== undefined) {
    closeAll();
    // A file that went away since it was checked gets aggregate()'s message
    // for it (an empty document), as analyze() has always given.
    const error = cannotOpen(file) ? native.addon().aggregate(file, 0, 0, false) : loaded.error;
    parentPort.postMessage({ error, path: file, warnings });
    parentPort.close();
    break;
  }
  snapshots.push(loaded.snapshot);
}
if (snapshots.length === files.length) {
  parentPort.postMessage({ loaded: true, warnings });
  parentPort.on('message', answer);
}
