'use strict';
// What the HTML report shows, built from class records however they were
// obtained (the addon, the command's --json output, a saved file): the
// totals, the chart's column and the table's columns and rows.

const { STATISTICS_PARTS, EXTRA_NATIVE_LABEL, SCOPES } = require('../render/text');
const { objectTitle, locationText } = require('../render/names');

const CHART_LIMIT = 20;

// The header's line on which objects were counted; none for records of unknown origin.
const scopeText = (scope) => (SCOPES[scope] ? `Scope: ${SCOPES[scope]}` : '');

// A column: `unit` is 'text', 'count' or 'size'; `signed` prints a sign and
// colours growth and shrink.
const column = (label, unit, signed = false) => ({ label, unit, signed });

function checkRecords(records, what) {
  if (!Array.isArray(records)) throw new TypeError(`${what} must be an array of class records`);
  for (const record of records) {
    if (!record || typeof record.constructor !== 'string' || ![record.count, record.shallowSize, record.retainedSize]
      .every(Number.isFinite)) {
      throw new TypeError(`${what} holds a record that is not {constructor, count, shallowSize, retainedSize}`);
    }
  }
  return records;
}

const sum = (records, key) => records.reduce((total, record) => total + record[key], 0);

function largest(records, key) {
  return records.reduce((best, record) => (best === null || record[key] > best[key] ? record : best), null);
}

// One snapshot: `records` as aggregate() reports them.
function classesModel(records, { title, sources = [], scope } = {}) {
  checkRecords(records, 'the report');
  const top = largest(records, 'retainedSize');
  return {
    kind: 'classes',
    heading: 'Heap snapshot',
    title: title || 'Heap snapshot',
    sources,
    scope: scopeText(scope),
    summary: [
      { label: 'Classes', unit: 'count', value: records.length },
      { label: 'Objects', unit: 'count', value: sum(records, 'count') },
      { label: 'Shallow size', unit: 'size', value: sum(records, 'shallowSize'), detail: 'all objects, own sizes' },
      // Retained sizes overlap (a Window's includes its objects'), so they do not add up.
      { label: 'Largest retained size', unit: 'size', value: top ? top.retainedSize : 0,
        detail: top ? top.constructor : 'no class' },
    ],
    // Retained size first, as in the chart: on a narrow screen it stays in view.
    columns: [column('Class', 'text'), column('Retained size', 'size'), column('Shallow size', 'size'),
      column('Objects', 'count')],
    rows: records.map((r) => [r.constructor, r.retainedSize, r.shallowSize, r.count]),
    sort: { column: 1, descending: true },
    chart: { title: `Top ${CHART_LIMIT} classes by retained size`, column: 1, limit: CHART_LIMIT },
  };
}

// Two snapshots of one process: `before` and `after` as aggregate() reports
// them (the diff report's aggregate1 and aggregate2). Every class of either
// is a row; one missing from a snapshot has zeros there.
function diffModel(before, after, { title, sources = [], scope } = {}) {
  checkRecords(before, 'the old report');
  checkRecords(after, 'the new report');
  const keys = ['count', 'shallowSize', 'retainedSize'];
  const byName = new Map();
  const add = (records, side) => {
    for (const record of records) {
      if (!byName.has(record.constructor)) byName.set(record.constructor, [[0, 0, 0], [0, 0, 0]]);
      const totals = byName.get(record.constructor)[side];
      keys.forEach((key, at) => { totals[at] += record[key]; });
    }
  };
  add(before, 0);
  add(after, 1);
  // The changes first: they are what a leak hunt reads.
  const layout = [
    ['Retained change', 2, 'change', true], ['Objects change', 0, 'change', true], ['Shallow change', 1, 'change', true],
    ['Retained (old)', 2, 'old'], ['Retained (new)', 2, 'new'], ['Objects (old)', 0, 'old'], ['Objects (new)', 0, 'new'],
    ['Shallow (old)', 1, 'old'], ['Shallow (new)', 1, 'new'],
  ];
  const pick = { old: (old) => old, new: (old, now) => now, change: (old, now) => now - old };
  const rows = [...byName].map(([name, [old, now]]) => [name,
    ...layout.map(([, at, which]) => pick[which](old[at], now[at]))]);
  const RETAINED_CHANGE = 1;

  const growth = rows.filter((row) => row[RETAINED_CHANGE] > 0)
    .reduce((best, row) => (!best || row[RETAINED_CHANGE] > best[RETAINED_CHANGE] ? row : best), null);
  const totals = (key) => ({ from: sum(before, key), value: sum(after, key) });
  const change = (entry) => ({ ...entry, change: entry.value - entry.from });
  return {
    kind: 'diff',
    heading: 'Heap snapshot diff',
    title: title || 'Heap snapshot diff',
    sources,
    scope: scopeText(scope),
    summary: [
      change({ label: 'Classes', unit: 'count', from: before.length, value: after.length }),
      change({ label: 'Objects', unit: 'count', ...totals('count') }),
      change({ label: 'Shallow size', unit: 'size', ...totals('shallowSize'), detail: 'all objects, own sizes' }),
      { label: 'Largest retained growth', unit: 'size', signed: true, value: growth ? growth[RETAINED_CHANGE] : 0,
        detail: growth ? growth[0] : 'no class grew' },
    ],
    columns: [column('Class', 'text'),
      ...layout.map(([label, at, , signed]) => column(label, at === 0 ? 'count' : 'size', signed))],
    rows,
    sort: { column: RETAINED_CHANGE, descending: true },
    chart: { title: `Top ${CHART_LIMIT} classes by retained-size change`, column: RETAINED_CHANGE, limit: CHART_LIMIT },
  };
}

// What keeps objects alive, embedded in bounded size: the classes with
// paths, the objects of each, and the steps of a path (a longer one keeps
// its first and last steps and says how many are left out).
const PATH_CLASSES = 20;
const OBJECTS_PER_CLASS = 5;
const PATH_HEAD = 10;
const PATH_TAIL = 30;
const WEAK_RETAINERS = 5;

// `title`: the class and the object's own name, where that tells more;
// `location`: where its code is, when the snapshot says.
function pageObject(object) {
  const { id, className, retainedSize } = object;
  const title = objectTitle(object);
  return { id, className, ...(title === className ? {} : { title }), retainedSize,
    ...(object.location ? { location: locationText(object.location) } : {}) };
}

function pageSteps(steps) {
  const step = ({ holder, edge }) => ({ holder: pageObject(holder), label: edge.label });
  if (steps.length <= PATH_HEAD + PATH_TAIL) return steps.map(step);
  return [...steps.slice(0, PATH_HEAD).map(step), { elided: steps.length - PATH_HEAD - PATH_TAIL },
    ...steps.slice(-PATH_TAIL).map(step)];
}

// One object explained (lib/why.js): itself, its shortest path, or its weak retainers.
function pageExplained({ object, strong, paths, weakRetainers = [] }) {
  return {
    object: { ...pageObject(object), selfSize: object.selfSize, distance: object.distance },
    strong,
    path: strong && paths.length ? pageSteps(paths[0]) : [],
    weak: weakRetainers.slice(0, WEAK_RETAINERS).map(({ holder, edge }) => ({ holder: pageObject(holder),
      label: edge.label })),
  };
}

// Adds to a page model the heap statistics (lib/why.js: the handle's
// statistics()) and, per class in the order given, its objects explained:
// `classes` [{ className, objects: [explained] }], the first object the one
// whose path the page shows for the class; `title` heads that list.
function withRetention(model, { statistics, classes, title }) {
  return {
    ...model,
    statistics: {
      totalSize: statistics.totalSize,
      objectCount: statistics.objectCount,
      parts: STATISTICS_PARTS.map(([label, key]) => ({ label, size: Math.max(0, statistics[key]) })),
      extraNative: { label: EXTRA_NATIVE_LABEL, size: statistics.extraNativeBytes || 0 },
    },
    retention: {
      title,
      classes: classes.slice(0, PATH_CLASSES).map(({ className, objects }) => ({ className,
        objects: objects.slice(0, OBJECTS_PER_CLASS).map(pageExplained) })),
    },
  };
}

// The leak report of three snapshots (lib/leaks.js): a row per group, and
// per group the path of its largest object and its objects' ids.
function leaksModel(report, { title, sources = [], scope } = {}) {
  if (!report || !Array.isArray(report.groups)) throw new TypeError('the leak report must have its groups');
  const label = (group, at) => `${at + 1}. ${group.className}`;
  const first = report.groups[0];
  return {
    kind: 'leaks',
    heading: 'Leak suspects',
    title: title || 'Leak suspects',
    sources,
    scope: scopeText(scope),
    summary: [
      { label: 'Suspects', unit: 'count', value: report.suspects, detail: 'new since the baseline, alive at the end' },
      { label: 'Groups', unit: 'count', value: report.groupCount, detail: 'by class and retainer-path shape' },
      { label: 'Stragglers left out', unit: 'count', value: report.stragglers.objects,
        detail: `groups of fewer than ${report.stragglers.minGroupCount} objects under 1 MiB` },
      { label: 'Largest group', unit: 'size', value: first ? first.retainedSize : 0,
        detail: first ? label(first, 0) : 'no group' },
    ],
    columns: [column('Group', 'text'), column('Retained size', 'size'), column('Objects', 'count'),
      column('Shallow size', 'size')],
    rows: report.groups.map((group, at) => [label(group, at), group.retainedSize, group.count, group.selfSize]),
    sort: { column: 1, descending: true },
    chart: { title: `Top ${CHART_LIMIT} groups by retained size`, column: 1, limit: CHART_LIMIT },
    tableTitle: 'All groups',
    rowNouns: ['group', 'groups'],
    retention: {
      title: 'Each group: the retainer path of its largest object, and its objects',
      classes: report.groups.map((group, at) => ({ className: label(group, at),
        objects: [pageExplained(group.representative)], count: group.count, retainedSize: group.retainedSize,
        memberIds: group.memberIds })),
    },
  };
}

module.exports = { classesModel, diffModel, withRetention, leaksModel, CHART_LIMIT, PATH_CLASSES, OBJECTS_PER_CLASS };
