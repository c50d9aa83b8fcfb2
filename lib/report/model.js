'use strict';
// What the HTML report shows, built from class records however they were
// obtained (the addon, the command's --json output, a saved file): the
// page's header and its sections, in order, each a kind that the page draws
// (./page.js) and its data:
//
//   { kind: 'summary', cards }                    the totals
//   { kind: 'bars', name, title, unit, signed, bars: [[label, value]], empty }
//   { kind: 'stack', name, title, totalSize, objectCount, parts, extraNative, note }
//   { kind: 'paths', name, title, classes }       what keeps the largest objects alive
//   { kind: 'table', name, title, columns, rows, sort, nouns, placeholder, opens, note }
//
// A table that `opens` opens, for a row that the paths section explains,
// that row's objects below it.

const {
  STATISTICS_PARTS, EXTRA_NATIVE_LABEL, SCOPES, quotedText, distanceText, verdictText, growthText, heldClassesText,
} = require('../render/text');
const { humanSize } = require('../render/sizes');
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

// The chart of a table's column `at`: its rows with the largest values (by
// size, for a signed column), at most CHART_LIMIT.
function bars(title, table, at, empty) {
  const { unit, signed } = table.columns[at];
  const top = table.rows.filter((row) => row[at] !== 0)
    .sort((a, b) => Math.abs(b[at]) - Math.abs(a[at]) || (a[0] < b[0] ? -1 : 1))
    .slice(0, CHART_LIMIT);
  return { kind: 'bars', name: 'chart', title, unit, signed, bars: top.map((row) => [row[0], row[at]]), empty };
}

// The table of classes (or of leak findings, `nouns`), which opens their objects.
function classTable(columns, rows, sort, { title = 'All classes', nouns = ['class', 'classes'] } = {}) {
  return { kind: 'table', name: 'classes', title, columns, rows, sort, nouns, placeholder: 'Class name contains…',
    opens: true };
}

// The page's main table: the one whose rows the command counts.
const mainTable = (model) => model.sections.find((section) => section.kind === 'table');

// One snapshot: `records` as aggregate() reports them.
function classesModel(records, { title, sources = [], scope } = {}) {
  checkRecords(records, 'the report');
  const top = largest(records, 'retainedSize');
  // Retained size first, as in the chart: on a narrow screen it stays in view.
  const table = classTable([column('Class', 'text'), column('Retained size', 'size'), column('Shallow size', 'size'),
    column('Objects', 'count')], records.map((r) => [r.constructor, r.retainedSize, r.shallowSize, r.count]),
  { column: 1, descending: true });
  return {
    kind: 'classes',
    heading: 'Heap snapshot',
    title: title || 'Heap snapshot',
    sources,
    scope: scopeText(scope),
    sections: [
      { kind: 'summary', cards: [
        { label: 'Classes', unit: 'count', value: records.length },
        { label: 'Objects', unit: 'count', value: sum(records, 'count') },
        { label: 'Shallow size', unit: 'size', value: sum(records, 'shallowSize'), detail: 'all objects, own sizes' },
        // Retained sizes overlap (a Window's includes its objects'), so they do not add up.
        { label: 'Largest retained size', unit: 'size', value: top ? top.retainedSize : 0,
          detail: top ? top.constructor : 'no class' },
      ] },
      bars(`Top ${CHART_LIMIT} classes by retained size`, table, 1, 'No classes.'),
      table,
    ],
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
  const table = classTable([column('Class', 'text'),
    ...layout.map(([label, at, , signed]) => column(label, at === 0 ? 'count' : 'size', signed))], rows,
  { column: RETAINED_CHANGE, descending: true });
  return {
    kind: 'diff',
    heading: 'Heap snapshot diff',
    title: title || 'Heap snapshot diff',
    sources,
    scope: scopeText(scope),
    sections: [
      { kind: 'summary', cards: [
        change({ label: 'Classes', unit: 'count', from: before.length, value: after.length }),
        change({ label: 'Objects', unit: 'count', ...totals('count') }),
        change({ label: 'Shallow size', unit: 'size', ...totals('shallowSize'), detail: 'all objects, own sizes' }),
        { label: 'Largest retained growth', unit: 'size', signed: true, value: growth ? growth[RETAINED_CHANGE] : 0,
          detail: growth ? growth[0] : 'no class grew' },
      ] },
      bars(`Top ${CHART_LIMIT} classes by retained-size change`, table, RETAINED_CHANGE, 'No class changed.'),
      table,
    ],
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
    object: { ...pageObject(object), selfSize: object.selfSize, distance: distanceText(object) },
    strong,
    path: strong && paths.length ? pageSteps(paths[0]) : [],
    weak: weakRetainers.slice(0, WEAK_RETAINERS).map(({ holder, edge }) => ({ holder: pageObject(holder),
      label: edge.label })),
  };
}

// `model` with `sections` put before its main table.
function before(model, ...sections) {
  const at = model.sections.indexOf(mainTable(model));
  return { ...model, sections: [...model.sections.slice(0, at), ...sections, ...model.sections.slice(at)] };
}

// The section of the heap statistics (the handle's statistics()).
function statisticsSection(statistics) {
  return {
    kind: 'stack',
    name: 'stats',
    title: 'Heap statistics',
    totalSize: statistics.totalSize,
    objectCount: statistics.objectCount,
    parts: STATISTICS_PARTS.map(([label, key]) => ({ label, size: Math.max(0, statistics[key]) })),
    extraNative: { label: EXTRA_NATIVE_LABEL, size: statistics.extraNativeBytes || 0 },
    note: 'Over every node of the snapshot, by type, whatever the scope of the class table. The extra native bytes ' +
      'are held by no object: they are outside the total.',
  };
}

// Adds to a page model, before its table, the heap statistics (lib/why.js:
// the handle's statistics()) and, per class in the order given, its
// objects explained: `classes` [{ className, objects: [explained] }], the
// first object the one whose path the page shows for the class; `title`
// heads that list.
function withRetention(model, { statistics, classes, title }) {
  return before(model, statisticsSection(statistics), {
    kind: 'paths',
    name: 'paths',
    title,
    classes: classes.slice(0, PATH_CLASSES).map(({ className, objects }) => ({ className,
      objects: objects.slice(0, OBJECTS_PER_CLASS).map(pageExplained) })),
  });
}

// The duplicated strings that the page lists, the most wasteful first.
const PAGE_STRINGS = 100;

// Adds to a page model, after its sections, the duplicated strings
// (the handle's strings(): { strings }), each text as a literal.
function withStrings(model, { strings }) {
  return {
    ...model,
    sections: [...model.sections, {
      kind: 'table',
      name: 'strings',
      title: 'Duplicated strings',
      note: `The texts held more than once, the ${PAGE_STRINGS} that waste the most: the bytes of every copy but one.`,
      columns: [column('String', 'text'), column('Wasted', 'size'), column('Copies', 'count'), column('Size', 'size')],
      rows: strings.map((entry) => [quotedText(entry.value), entry.wasted, entry.count, entry.size]),
      sort: { column: 1, descending: true },
      nouns: ['string', 'strings'],
      placeholder: 'Text contains…',
    }],
  };
}

// The diagnoses that the page lists, the one that frees most first.
const PAGE_DIAGNOSES = 50;

// Adds to a page model, after its sections, the diagnoses (the handle's
// diagnose(): { findings }): a row per finding, with its culprit and cut.
function withDiagnoses(model, { findings }) {
  return {
    ...model,
    sections: [...model.sections, {
      kind: 'table',
      name: 'diagnoses',
      title: 'Diagnoses',
      note: `The heap's known failure modes, the ${PAGE_DIAGNOSES} findings that free most: each its culprit, the ` +
        'step to cut and the bytes cutting it frees (ovrelin diagnose explains each kind).',
      columns: [column('Kind', 'text'), column('Finding', 'text'), column('Culprit', 'text'), column('Cut', 'text'),
        column('Freed by the cut', 'size'), column('Objects', 'count')],
      rows: findings.map((finding) => [finding.kind, finding.why, `${objectTitle(finding.owner)} @${finding.owner.id}`,
        `${finding.cutEdge.label} of ${objectTitle(finding.cutEdge.holder)} @${finding.cutEdge.holder.id}`,
        finding.freedBytes, finding.count]),
      sort: { column: 4, descending: true },
      nouns: ['finding', 'findings'],
      placeholder: 'Finding contains…',
    }],
  };
}

// The leak report of three snapshots (lib/leaks.js): a row per finding, the
// verdict among the totals, and per finding the path to its owner with what
// it holds, the cut and its growth.
function leaksModel(report, { title, sources = [], scope } = {}) {
  if (!report || !Array.isArray(report.findings)) throw new TypeError('the leak report must have its findings');
  const label = (finding, at) => `${at + 1}. ${objectTitle(finding.owner)}${finding.holderEdge
    ? ` ${finding.holderEdge.label}` : ''}`;
  const first = report.findings[0];
  const { noise } = report;
  const table = classTable([column('Finding', 'text'), column('Retained size', 'size'), column('Objects', 'count'),
    column('Freed by the cut', 'size')], report.findings.map((finding, at) => [label(finding, at),
    finding.retainedSize, finding.count, finding.freedBytes]), { column: 1, descending: true },
  { title: 'All findings', nouns: ['finding', 'findings'] });
  return {
    kind: 'leaks',
    heading: 'Leaks',
    title: title || 'Leaks',
    sources,
    scope: scopeText(scope),
    sections: [
      { kind: 'summary', cards: [
        { label: 'Verdict', unit: 'text', value: report.failed ? 'Leak' : 'Passed', detail: verdictText(report),
          alarm: report.failed },
        { label: 'Findings', unit: 'count', value: report.findingCount, detail: 'one culprit each' },
        { label: 'Largest finding', unit: 'size', value: first ? first.retainedSize : 0,
          detail: first ? label(first, 0) : 'no finding' },
        { label: 'Noise left out', unit: 'count', value: noise.count,
          detail: `objects in ${noise.findings} findings: fewer than ${noise.rule.fewerObjectsThan} objects and ` +
            `under ${humanSize(noise.rule.underBytes)}, or the engine's own first-run growth` },
      ] },
      bars(`Top ${CHART_LIMIT} findings by retained size`, table, 1, 'No findings.'),
      {
        kind: 'paths',
        name: 'paths',
        title: 'Each finding: the path to its owner, the step to cut, what it holds',
        classes: report.findings.map((finding, at) => ({ className: label(finding, at),
          objects: [pageExplained({ object: finding.owner, strong: true, paths: [finding.path] })],
          lines: findingLines(finding) })),
      },
      table,
    ],
  };
}

// A finding's lines below its path on the page.
function findingLines(finding) {
  const lines = [`${finding.count} ${finding.count === 1 ? 'object' : 'objects'}, ${humanSize(finding.retainedSize)} ` +
    `retained${finding.overThreshold ? ', over a threshold' : ''}${finding.owners > 1
      ? `; ${finding.owners} owners reached the same way` : ''}`];
  if (finding.cutEdges > 0) {
    lines.push(`Cut ${finding.cutEdge.label} of ${objectTitle(finding.cutEdge.holder)} @${finding.cutEdge.holder.id}: ` +
      `frees ${humanSize(finding.freedBytes)}`);
  }
  const growth = growthText(finding.growth);
  if (growth) lines.push(`Held through the cut: ${growth}`);
  lines.push(`Holds: ${heldClassesText(finding.classes, 10)}`);
  return lines;
}

module.exports = {
  classesModel, diffModel, withRetention, withStrings, withDiagnoses, leaksModel, statisticsSection, mainTable,
  CHART_LIMIT, PATH_CLASSES, OBJECTS_PER_CLASS, PAGE_STRINGS, PAGE_DIAGNOSES,
};
