'use strict';
// The command's snapshots: files loaded over the host addon, the failure
// lines and the scope note it prints, and the two reports it asks of them
// (the class report, the diff report) as the native JSON texts.

const { host } = require('../native');
const { FAILURE } = require('./commands');
const { diffScope } = require('../why');

const UNKNOWN_KEY = 'Snapshot JSON parser: encountered unknown key';

// Prints why `file` failed; returns the exit status.
function failed(file, message, compat) {
  let text = `${file}: ${message}\n`;
  if (!compat && message === UNKNOWN_KEY) {
    text += `${file}: the snapshot has sections this reader does not know, as current V8 (Chromium) writes them: ` +
      '--compat may read it\n';
  }
  process.stderr.write(text);
  return FAILURE;
}

// Loads `files` in order ('-': standard input), gzip or plain by their
// first bytes, and returns what `use` returns with their handles, which are
// closed after it. At the first file that fails, prints why and returns
// FAILURE.
function withSnapshots(files, { maxStringLength = 0, verbose = false, compat = false }, use) {
  const snapshots = [];
  try {
    for (const file of files) {
      const loaded = host().load(file, { maxStringLength, gzip: 'auto', verbose, compat });
      if (loaded.error !== undefined) return failed(file, loaded.error, compat);
      snapshots.push(loaded.snapshot);
    }
    return use(...snapshots);
  } finally {
    for (const snapshot of snapshots) snapshot.close();
  }
}

// Says on standard error when the classes count every object although the
// page-owned ones were asked for by default.
function noteScope(file, requested, applied) {
  if (requested === 'auto' && applied === 'all') {
    process.stderr.write(`${file}: no object is owned by a page here (no shortcut edge from the root, no document ` +
      'DOM trees): the classes count every object (--scope all)\n');
  }
}

// The class report of `snapshot` ({"aggregate":[...]}), counting what
// `scope` says; `named` adds the scope in effect ("scope":"page").
function classReport(snapshot, file, scope, named) {
  const { json, scope: applied } = snapshot.classes(scope, named);
  noteScope(file, scope, applied);
  return json;
}

// The report of `aggregate --json`: aggregate()'s text to the byte, unless
// --compat or --scope is given, which name the scope in it.
function aggregateReport(snapshot, file, parsed) {
  if (!namesScope(parsed)) return snapshot.classes('page', false).json;
  return classReport(snapshot, file, parsed.values.scope, true);
}

// Whether the report of `aggregate --json` names its scope; else it counts
// the objects the page owns.
function namesScope({ values, given }) {
  return values.compat || given.has('scope');
}

// The diff report ({"diffResult":{...}}, with "objectDiff" when `objects`)
// from `older` to `newer`. Both count the same objects, or their classes
// could not be compared: auto counts every object in both when either page
// owns none.
function diffReport(older, newer, [oldFile, newFile], scope, objects) {
  const applied = diffScope(older, newer, scope);
  noteScope(newer.hasPageOwnedNodes() ? oldFile : newFile, scope, applied);
  return newer.diff(older, applied, objects).json;
}

module.exports = { failed, withSnapshots, classReport, aggregateReport, namesScope, diffReport };
