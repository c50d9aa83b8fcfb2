'use strict';
// A Worker that holds analysed snapshots over the host addon and answers
// calls on them: the views of open()'s handle (lib/views.js), analyze(),
// diff() and findLeaks(). It loads workerData.files, posts { loaded: true,
// warnings } or { error, code, path, warnings } (the reader's and the
// model's diagnostic lines), then answers each { call, method, args } with
// { call, result }, { call, error, code } (the handle's failure) or
// { call, thrown } (a misuse: a TypeError). Started on no files, it is a
// pool: 'load' adds a snapshot, 'on' asks some by slot, 'unload' closes one.

const { parentPort, workerData } = require('node:worker_threads');
const native = require('./native');
const { about, failure, failureLine } = require('./errors');
const { diffScope, parsed, grownClassPaths, WHY_CLASSES } = require('./why');
const { leakReport, unrelatedPairs } = require('./leaks');
const { diffPairs, unrelatedFailure } = require('./relation');
const { limit } = require('./string-limit');
const { VIEWS } = require('./views');
const { SourceMaps, mappedHandle } = require('./source-maps');

// The file of each snapshot loaded, as it was given or is to be shown, for the failures that name them.
const fileOf = new WeakMap();
const filesOf = (snapshots) => snapshots.map((snapshot) => fileOf.get(snapshot));

// The calls, on the snapshots loaded; each returns a parsed result or { error, code }.
const METHODS = {
  ...Object.fromEntries(Object.entries(VIEWS).map(([name, view]) =>
    [name, ([snapshot], ...args) => parsed(view.ask(snapshot, ...args))])),
  // analyze(): the class report and the statistics.
  analyze: ([snapshot], scope, naming, byLocation) => {
    const report = parsed(VIEWS.classes.ask(snapshot, { scope }, naming, byLocation));
    if (report.error !== undefined) return report;
    const statistics = parsed(VIEWS.statistics.ask(snapshot));
    return statistics.error !== undefined ? statistics : { ...report, statistics };
  },
  // diff(): the class and object diffs, and with `why` the grown classes'
  // paths; `unrelated` when the snapshots seem to come from different
  // processes, which stops it unless `goOn` (the refusal says how to go on
  // as `surface`, a key of lib/relation.js's GO_ON, says it).
  diff: ([older, newer], scope, why, naming, byLocation, goOn, surface = 'api') => {
    const relation = newer.relation(older);
    const refused = unrelatedFailure(diffPairs(relation), filesOf([older, newer]), goOn, surface);
    if (refused) return refused;
    const applied = diffScope(older, newer, scope);
    const report = parsed(newer.diff(older, applied, true, naming, byLocation));
    if (report.error !== undefined) return report;
    const related = relation.error !== undefined ? {} : { unrelated: relation.unrelated };
    if (!why) return { ...report, ...related };
    const paths = grownClassPaths(older, newer, report.diffResult.diff, applied, naming, WHY_CLASSES, byLocation);
    return paths.error !== undefined ? paths : { ...report, ...related, why: paths };
  },
  // The new and deleted objects of one class from `older` to `newer`, at most `limit` of each.
  classChanges: ([older, newer], scope, className, limit, naming, byLocation) =>
    parsed(newer.classChanges(older, diffScope(older, newer, scope), className, limit, naming, byLocation)),
  // findLeaks(): the leak report of the two or three snapshots, unless they
  // do not look like one process's and `options.unrelated` does not go on.
  findLeaks: (snapshots, options, surface = 'api') => {
    const [base, target, final] = snapshots;
    const report = leakReport(base, target, final, options);
    if (report.error !== undefined) return report;
    return unrelatedFailure(unrelatedPairs(report), filesOf(snapshots), options.unrelated, surface) || report;
  },
};

// A pool's snapshots, loaded after the start, by slot: a Session with no
// files loads them one by one and asks any of them by slot.
const pool = new Map();
let nextSlot = 0;
const POOL = {
  // { slot, warnings }, or { error, code } naming the file; later failures name it as `shownAs`.
  load: (file, options, shownAs = file) => {
    const loaded = native.host().load(file, options);
    const warnings = loaded.warnings || [];
    if (loaded.error !== undefined) {
      const failed = about(loaded, file);
      return { error: failureLine(failed), code: failed.code };
    }
    const slot = nextSlot++;
    const snapshot = mappedHandle(loaded.snapshot, maps);
    fileOf.set(snapshot, shownAs);
    pool.set(slot, snapshot);
    return { slot, warnings };
  },
  unload: (slot) => {
    if (pool.has(slot)) pool.get(slot).close();
    pool.delete(slot);
    return {};
  },
  // METHODS[method] on the snapshots of `slots`, in order.
  on: (slots, method, ...args) => {
    if (!slots.every((slot) => pool.has(slot))) return failure('closed');
    return METHODS[method](slots.map((slot) => pool.get(slot)), ...args);
  },
};

const { files, read, stringLimit, sourceMaps } = workerData;
limit.length = stringLimit;
const maps = new SourceMaps(sourceMaps);
const snapshots = [];
// Each line names its file when there are several.
const warnings = [];

function closeAll() {
  for (const snapshot of [...snapshots.splice(0), ...pool.values()]) snapshot.close();
  pool.clear();
}

function answer({ call, method, args }) {
  if (method === 'close') {
    closeAll();
    parentPort.postMessage({ call, result: null });
    parentPort.close();
    return;
  }
  try {
    const result = method in POOL ? POOL[method](...args) : METHODS[method](snapshots, ...args);
    parentPort.postMessage(result.error !== undefined ? { call, error: result.error, code: result.code }
      : { call, result });
  } catch (error) {
    parentPort.postMessage({ call, thrown: { name: error.name, message: error.message, code: error.code } });
  }
}

for (const file of files) {
  const loaded = native.host().load(file, read);
  warnings.push(...(loaded.warnings || []).map((line) => (files.length > 1 ? `${file}: ${line}` : line)));
  if (loaded.error !== undefined) {
    closeAll();
    // A file that went away since it was checked reads as it would have then.
    const { error, code, path } = about(loaded, file);
    parentPort.postMessage({ error, code, path, warnings });
    parentPort.close();
    break;
  }
  // Every query's locations come mapped by the source maps.
  const snapshot = mappedHandle(loaded.snapshot, maps);
  fileOf.set(snapshot, file);
  snapshots.push(snapshot);
}
if (snapshots.length === files.length) {
  parentPort.postMessage({ loaded: true, warnings });
  parentPort.on('message', answer);
}
