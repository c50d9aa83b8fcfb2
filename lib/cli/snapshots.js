'use strict';
// The command's snapshots: files loaded over the host addon, the failure
// lines, the scope note and the warnings it prints, and the two reports it
// asks of them (the class report, the diff report) as the native JSON texts.

const { host } = require('../native');
const { about, failureLine, exitStatus } = require('../errors');
const { unreadable } = require('../session');
const { safeLines, terminalSafe } = require('../render/text');
const { checkedReport, stringified } = require('../string-limit');
const { SUCCESS } = require('./commands');
const { diffScope } = require('../why');
const { VIEWS } = require('../views');
const { diffPairs, unrelatedFailure } = require('../relation');
const { SourceMaps, mappedHandle } = require('../source-maps');

const UNKNOWN_KEY = 'Snapshot JSON parser: encountered unknown key';

// What a strict read's "unknown key" stands for, by the reader's line
// before it: a key it does not know, a number past 32 bits in "nodes", or
// neither (a value of the wrong kind, which no read takes).
function strictCause(name, warnings) {
  const last = warnings[warnings.length - 1] || '';
  if (last.startsWith('Unknown key [')) {
    return `${name}: the snapshot has sections this reader does not know, as current V8 (Chromium) writes ` +
      'them: it reads without --strict';
  }
  if (last === "Don't know how to handle: uint64 for key: nodes") {
    return `${name}: a number in "nodes" is 2^32 or more (a node id or a self size past 32 bits, as other ` +
      'producers write them), which a strict read refuses as aggregate() does';
  }
  return null;
}

// Prints the failure `answer` ({ error, code }, and a load's `warnings`,
// the reader's lines) about `file` (null: about no one file) and returns
// the exit status of its kind. `strict`: the snapshot was read as
// aggregate() reads it.
function failed(answer, file, strict) {
  const failure = about(answer, file === null ? null : terminalSafe(file));
  const lines = [failureLine(failure)];
  const cause = strict && answer.error === UNKNOWN_KEY ? strictCause(failure.path, answer.warnings || []) : null;
  if (cause !== null) lines.push(cause);
  process.stderr.write(safeLines(...lines));
  return exitStatus(answer.code);
}

// The load() options of the command's switches. The progress line is for a
// person at a terminal; --verbose prints the steps itself.
function loadOptions({ maxStringLength = 0, verbose = false, strict = false, quiet = false, maxMemory = 0,
  threads = 0 }) {
  const progress = Boolean(process.stderr.isTTY) && !quiet && !verbose;
  return { maxStringLength, gzip: 'auto', verbose, compat: !strict, maxMemory, progress, threads };
}

// The reader's and the model's warnings of each file, after the output:
// every line with --verbose, else their count.
function printWarnings(warnings, verbose) {
  const count = warnings.reduce((total, [, lines]) => total + lines.length, 0);
  if (count === 0) return;
  if (!verbose) {
    process.stderr.write(`ovrelin: ${count} ${count === 1 ? 'warning' : 'warnings'} while reading ` +
      '(--verbose prints them)\n');
    return;
  }
  process.stderr.write(safeLines(...warnings.flatMap(([file, lines]) => lines.map((line) => `${file}: ${line}`))));
}

// Loads `files` in order ('-': standard input), gzip or plain by their
// first bytes, and returns what `use` returns with their handles, which are
// closed after it; their queries give locations mapped by the source maps.
// When a file cannot be read (each is looked at before any is read) or
// fails to load, prints why and returns the exit status.
// `indexIds`: `use` asks about many objects by id (load()'s option).
// `withWarnings`: `use` gets the handles as a list and the load's warnings
// as lines, each after its file's name when there are several.
function withSnapshots(files, values, use, { indexIds = false, withWarnings = false } = {}) {
  for (const file of files) {
    const failure = unreadable(file);
    if (failure) return failed(failure, file);
  }
  const snapshots = [];
  const warnings = [];
  const maps = new SourceMaps(values.sourceMaps === undefined ? null : values.sourceMaps);
  try {
    for (const file of files) {
      const loaded = host().load(file, { ...loadOptions(values), indexIds });
      if (loaded.warnings && loaded.warnings.length) warnings.push([file, loaded.warnings]);
      if (loaded.error !== undefined) {
        printWarnings(warnings, values.verbose);
        return failed(loaded, file, values.strict);
      }
      snapshots.push(loaded.snapshot);
    }
    const handles = snapshots.map((snapshot) => mappedHandle(snapshot, maps));
    const lines = () => warnings.flatMap(([file, each]) => (files.length > 1 ? each.map((line) => `${file}: ${line}`)
      : each));
    const status = withWarnings ? use(handles, lines()) : use(...handles);
    printWarnings(warnings, values.verbose);
    return status;
  } finally {
    for (const snapshot of snapshots) snapshot.close();
  }
}

// How DOM element classes are named: by tag, or by their whole markup; and
// whether one class name is split by its objects' constructor locations.
const domKeys = (values) => (values.domAttributes ? 'markup' : 'tag');
const byLocation = (values) => Boolean(values.splitByLocation);

// Says on standard error when the classes count every object although the
// page-owned ones were asked for by --scope auto.
function noteScope(file, requested, applied) {
  if (requested === 'auto' && applied === 'all') {
    process.stderr.write(safeLines(`${terminalSafe(file)}: no object is owned by a page here (no shortcut edge ` +
      'from the root, no document DOM trees): the classes count every object (--scope all)'));
  }
}

// The class report of `snapshot` ({"aggregate":[...],"scope":...}),
// counting what --scope says, and the scope in effect: { json, scope } or
// { error, code }, as the reports below.
function classReport(snapshot, file, values) {
  const report = checkedReport(VIEWS.classes.ask(snapshot, { scope: values.scope }, domKeys(values),
    byLocation(values)));
  if (report.error === undefined) noteScope(file, values.scope, report.scope);
  return report;
}

// The report of `aggregate --json`: the class report with its scope, or
// with --strict --scope page aggregate()'s own text, to the byte.
function aggregateReport(snapshot, file, values) {
  if (values.strict && values.scope === 'page' && !byLocation(values)) {
    return { ...checkedReport(snapshot.classes('page', false)), scope: 'page' };
  }
  return classReport(snapshot, file, values);
}

// Warns when OLD and NEW of a class diff seem to come from different
// processes: their classes compare, their objects do not.
function warnUnrelated(relation, [oldFile, newFile]) {
  const percent = (part, whole) => `${whole === 0 ? 100 : Math.round((100 * part) / whole)} %`;
  process.stderr.write(safeLines(`ovrelin: warning: ${oldFile} and ${newFile} seem to come from different processes ` +
    `(${percent(relation.sharedIds, relation.oldIds)} of the old node ids are in the new snapshot, ` +
    `${percent(relation.mismatchingIds, relation.sharedIds)} of those name another kind of object): ` +
    'matching objects by node id means nothing there'));
}

// The diff report ({"diffResult":{...}}, with "objectDiff" when `objects`)
// from `older` to `newer`, and its scope: { json, scope }, { error, code },
// or { refused } (a failure) when the snapshots do not look like one
// process's and what is made of the report matches objects by node id
// (`byId`), unless --unrelated; a class diff alone warns and goes on. Both
// count the same objects, or their classes could not be compared: auto
// counts every object in both when either page owns none.
function diffReport(older, newer, files, values, objects, byId = objects) {
  const pairs = values.unrelated ? [] : diffPairs(newer.relation(older));
  if (pairs.length > 0 && byId) return { refused: unrelatedFailure(pairs, files, false, 'command') };
  const applied = diffScope(older, newer, values.scope);
  noteScope(newer.hasPageOwnedNodes() ? files[0] : files[1], values.scope, applied);
  if (pairs.length > 0) warnUnrelated(pairs[0].relation, files);
  const report = checkedReport(newer.diff(older, applied, objects, domKeys(values), byLocation(values)));
  return report.error !== undefined ? report : { json: report.json, scope: applied };
}

// A JSON report on standard output, its line end written apart: the text
// may be as long as a string can be.
function printJson(json) {
  process.stdout.write(json);
  process.stdout.write('\n');
}

// A result put together in JavaScript printed as JSON, or why it cannot be;
// returns the exit status.
function printAsJson(value) {
  const result = stringified(value);
  if (result.error !== undefined) return failed(result, null);
  printJson(result.json);
  return SUCCESS;
}

module.exports = {
  failed, withSnapshots, loadOptions, printWarnings, classReport, aggregateReport, diffReport, domKeys, byLocation,
  printJson, printAsJson,
};
