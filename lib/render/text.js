'use strict';
// The text renderer: every table the command prints (the class table, the
// detached classes, the diff table, the object diff) and the two-column lists
// of its help, as text for a terminal. Class names come from the snapshot,
// so each is shown terminal-safe and every row stays one line.

const { humanSize } = require('./sizes');
const { objectTitle, locationText } = require('./names');

// Longer names are printed whole and push their line to the right.
const MAX_NAME_WIDTH = 48;
const LINE_WIDTH = 80;

// C0 controls, DEL, C1 controls and the bidirectional controls: a terminal
// would act on them (move the cursor, end the line, reorder the text).
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function terminalSafe(name) {
  return name.replace(UNSAFE, (c) => `\\u{${c.charCodeAt(0).toString(16)}}`);
}

// Diagnostics (failures, notes, warnings) as lines for a terminal: each
// text's own lines, each terminal-safe. A value put into a text (a file name,
// an argument) goes through terminalSafe first, so that a line end in it
// shows as \u{a} and cannot start a line of its own.
function safeLines(...texts) {
  return texts.map((text) => `${text.split('\n').map(terminalSafe).join('\n')}\n`).join('');
}

// Characters on a terminal: code points, as a surrogate pair is one.
function displayWidth(text) {
  let width = text.length;
  for (let at = 0; at < text.length; at++) {
    const unit = text.charCodeAt(at);
    if (unit >= 0xdc00 && unit <= 0xdfff && at > 0) {
      const before = text.charCodeAt(at - 1);
      if (before >= 0xd800 && before <= 0xdbff) width -= 1;
    }
  }
  return width;
}

function pad(text, width, left) {
  const fill = width - displayWidth(text);
  if (fill <= 0) return text;
  return left ? text + ' '.repeat(fill) : ' '.repeat(fill) + text;
}

// The order of the names' UTF-8 bytes (code points), which the command has
// always used to break ties: UTF-16 units order a surrogate before U+E000.
function byCodePoint(a, b) {
  if (a === b) return 0;
  const length = Math.min(a.length, b.length);
  for (let at = 0; at < length; at++) {
    let x = a.charCodeAt(at);
    let y = b.charCodeAt(at);
    if (x !== y) {
      if (x >= 0xd800 && x <= 0xdfff) x += 0x10000;
      if (y >= 0xd800 && y <= 0xdfff) y += 0x10000;
      return x - y;
    }
  }
  return a.length - b.length;
}

// The same with a sign: "+1.5 KiB", "-20 B", "+0 B".
function signedHumanSize(bytes) {
  return (bytes < 0 ? '-' : '+') + humanSize(Math.abs(bytes));
}

const signed = (value) => (value < 0 ? String(value) : `+${value}`);

// Rows of cells in columns as wide as their widest cell (the first at most
// MAX_NAME_WIDTH), two spaces apart: the first left-aligned, the others
// right-aligned.
function columns(rows, maxFirst = MAX_NAME_WIDTH) {
  const widths = [];
  for (const row of rows) {
    row.forEach((cell, at) => { widths[at] = Math.max(widths[at] || 0, displayWidth(cell)); });
  }
  if (widths.length) widths[0] = Math.min(widths[0], maxFirst);
  return rows.map((row) => `${row.map((cell, at) => pad(cell, widths[at], at === 0)).join('  ').trimEnd()}\n`)
    .join('');
}

// Class records by retained size, largest first.
function byRetainedSize(records) {
  return [...records].sort((a, b) => b.retainedSize - a.retainedSize || byCodePoint(a.constructor, b.constructor));
}

// The classes by retained size, at most `top` of them (0: all), then the
// totals over every class.
function classTable(records, top) {
  const sorted = byRetainedSize(records);
  const shown = top === 0 ? sorted.length : Math.min(top, sorted.length);
  const rows = [['Class', 'Objects', 'Shallow size', 'Retained size']];
  let objects = 0;
  let shallowSize = 0;
  sorted.forEach((record, position) => {
    objects += record.count;
    shallowSize += record.shallowSize;
    if (position < shown) {
      rows.push([terminalSafe(record.constructor), String(record.count), humanSize(record.shallowSize),
        humanSize(record.retainedSize)]);
    }
  });
  rows.push([`Total, ${sorted.length} ${sorted.length === 1 ? 'class' : 'classes'}`, String(objects),
    humanSize(shallowSize)]);
  let text = columns(rows);
  if (shown < sorted.length) text += `${shown} of ${sorted.length} classes shown (--top 0 shows all)\n`;
  return text;
}

// The diff table's fixed columns, as [space before, width]: the class, then
// count, shallow and retained size in the old snapshot, their changes, and
// the same in the new one.
const DIFF_COLUMNS = [[0, 20], [0, 10], [1, 15], [1, 15], [0, 15], [1, 15], [1, 15], [0, 10], [1, 15], [1, 15]];
const DIFF_TITLES = ['constructor', 'Count', 'Shallow Size', 'Retained Size', 'Count diff', 'Shallow diff',
  'Retained diff', 'Count', 'Shallow Size', 'Retained Size'];

function fixedLine(cells) {
  return `${cells.map((cell, at) => {
    const [space, width] = DIFF_COLUMNS[at];
    return ' '.repeat(space) + pad(cell, width, false);
  }).join('')}\n`;
}

const ZERO = { count: 0, shallowSize: 0, retainedSize: 0 };
// The new snapshot's count shows as a 32-bit signed number, as it always
// has; its sizes, as every size, whole (the diff table's 64-bit columns).
const int32 = (value) => String(value | 0);

// The first line of every table: which objects it counts.
const SCOPES = {
  all: 'every object of the snapshot (--scope all)',
  page: 'the objects the page owns (--scope page)',
  detached: 'the nodes marked detached, whoever owns them',
};

function scopeLine(scope) {
  return `Scope: ${SCOPES[scope]}\n`;
}

// The changed classes of `diffResult` ({aggregate1, aggregate2, diff}),
// largest growth of retained size first, at most `top` of them (0 or
// absent: all): per class, its totals in the old snapshot, the signed
// changes and its totals in the new one.
function diffTable({ aggregate1, aggregate2, diff }, top = 0) {
  const before = new Map(aggregate1.map((record) => [record.constructor, record]));
  const after = new Map(aggregate2.map((record) => [record.constructor, record]));
  let text = fixedLine(DIFF_TITLES) + fixedLine(DIFF_TITLES.map((title) => '-'.repeat(title.length)));
  const changes = [...diff]
    .sort((a, b) => b.retainedSize - a.retainedSize || byCodePoint(a.constructor, b.constructor));
  const shown = top === 0 ? changes.length : Math.min(top, changes.length);
  for (const change of changes.slice(0, shown)) {
    const old = before.get(change.constructor) || ZERO;
    const now = after.get(change.constructor) || ZERO;
    text += fixedLine([terminalSafe(change.constructor), int32(old.count), String(old.shallowSize),
      String(old.retainedSize), signed(change.count), signed(change.shallowSize), signed(change.retainedSize),
      int32(now.count), String(now.shallowSize), String(now.retainedSize)]);
  }
  if (shown < changes.length) text += `${shown} of ${changes.length} changed classes shown (--top 0 shows all)\n`;
  return text;
}

// Where a frame is: "fn (script:line:column)", "(anonymous)" for a function
// with no name, the position left out when unknown.
function frameText({ functionName, scriptName, line, column }) {
  const where = line === 0 ? scriptName : `${scriptName}:${line}:${column}`;
  return terminalSafe(`${functionName || '(anonymous)'}${where ? ` (${where})` : ''}`);
}

// Each class by allocation site, largest shallow size first, at most `top`
// groups (0: all): the group's row, the top frame in its last column, where
// its objects' code is defined when the snapshot says, then the rest of the
// stack of its first object, one frame a line.
function allocationSiteTable(groups, top) {
  const sorted = [...groups].sort((a, b) => b.shallowSize - a.shallowSize || b.count - a.count ||
    byCodePoint(a.constructor, b.constructor));
  const shown = top === 0 ? sorted : sorted.slice(0, top);
  const rows = [['Class', 'Objects', 'Shallow size'],
    ...shown.map((group) => [terminalSafe(group.constructor), String(group.count), humanSize(group.shallowSize)])];
  const lines = columns(rows).split('\n');
  let text = `${lines[0]}  Allocated at\n`;
  shown.forEach((group, at) => {
    text += `${lines[at + 1]}  ${group.stack.length ? frameText(group.stack[0]) : '(no allocation trace)'}\n`;
    if (group.location) text += `    defined at ${terminalSafe(locationText(group.location))}\n`;
    for (const frame of group.stack.slice(1)) text += `    at ${frameText(frame)}\n`;
  });
  if (shown.length < sorted.length) {
    text += `${shown.length} of ${sorted.length} groups shown (--top 0 shows all)\n`;
  }
  return text;
}

// Per class, the objects added and deleted since the old snapshot, in the
// order given (largest growth first).
function objectDiffTable(objectDiff) {
  const text = '\nObjects matched by node id:\n';
  if (objectDiff.length === 0) return `${text}no object was added or deleted\n`;
  const rows = [['Class', 'New', 'Deleted', 'Count change', 'Allocated', 'Freed', 'Size change']];
  for (const entry of objectDiff) {
    rows.push([terminalSafe(entry.constructor), String(entry.newObjects), String(entry.deletedObjects),
      signed(entry.countDelta), humanSize(entry.allocatedSize), humanSize(entry.freedSize),
      signedHumanSize(entry.sizeDelta)]);
  }
  return text + columns(rows);
}

// The objects and retainers of the queries: `Class name @id`, as the command
// accepts an id back (`why FILE @id`), and where its code is when the
// snapshot says: `(closure) onTick @41 (/app/poll.js:3:18)`.
const objectName = (object) => `${terminalSafe(objectTitle(object))} @${object.id}${
  object.location ? ` (${terminalSafe(locationText(object.location))})` : ''}`;

// How far an object is from the roots that reach it, as why and the page
// say it: `distance 5`; `distance 5, from the engine's roots` when no user
// root (the global object, a page's document) reaches it, as on every
// object of a Chromium snapshot; `distance -` when no root holds it strongly.
function distanceText({ distance, distanceFrom }) {
  if (distance === null) return 'distance -';
  return distanceFrom === 'engine' ? `distance ${distance}, from the engine's roots` : `distance ${distance}`;
}

// The same in a table's column, with a note under the table for the
// distances from the engine's roots.
const distanceCell = ({ distance, distanceFrom }) =>
  (distance === null ? '-' : `${distance}${distanceFrom === 'engine' ? ' (engine)' : ''}`);
const ENGINE_DISTANCE_NOTE = `${wrap("(engine): a distance from the engine's roots, as no user root (the global " +
  "object, a page's document) reaches the object", LINE_WIDTH).join('\n')}\n`;

// A class's objects ({className, count, objects}) or the largest objects of
// any class ({objects}, each with its dominatorId), largest first.
function objectTable(result) {
  const anyClass = result.className === undefined;
  const rows = [['Object', ...(anyClass ? ['Dominator'] : []), 'Distance', 'Shallow size', 'Retained size']];
  for (const object of result.objects) {
    rows.push([objectName(object), ...(anyClass ? [`@${object.dominatorId}`] : []), distanceCell(object),
      humanSize(object.selfSize), humanSize(object.retainedSize)]);
  }
  if (result.objects.length === 0) {
    return anyClass ? 'no objects\n' : `no objects of class ${terminalSafe(result.className)}\n`;
  }
  let text = columns(rows);
  if (!anyClass && result.objects.length < result.count) {
    text += `${result.objects.length} of ${result.count} objects shown (--top 0 shows all)\n`;
  }
  if (result.objects.some((object) => object.distanceFrom === 'engine')) text += ENGINE_DISTANCE_NOTE;
  return text;
}

// A retainer path from the root as indented lines: the root, then each
// edge as a JavaScript user reads it (.items, [7], a context variable) and
// the object it leads to, with its retained size.
function pathLines(path, object, indent) {
  const size = (each) => (each.retainedSize === undefined ? '' : humanSize(each.retainedSize));
  if (path.length === 0) return columns([[`${indent}${objectName(object)}`, size(object)]], Infinity);
  const rows = [[`${indent}${objectName(path[0].holder)}`, humanSize(path[0].holder.retainedSize)]];
  path.forEach((step, at) => {
    const next = at + 1 < path.length ? path[at + 1].holder : object;
    rows.push([`${indent}  ${terminalSafe(step.edge.label)} → ${objectName(next)}`, size(next)]);
  });
  // A tree's lines stay aligned however long they are.
  return columns(rows, Infinity);
}

function weakRetainerLines(retainers, indent) {
  if (retainers.length === 0) return `${indent}no retainers\n`;
  return columns(retainers.map((retainer) => [`${indent}${objectName(retainer.holder)} ${
    terminalSafe(retainer.edge.label)}`, humanSize(retainer.holder.retainedSize)]), Infinity);
}

// The paths of one object ({object, strong, paths, weakRetainers}).
function pathsText(explained, indent) {
  const ignored = explained.ignored ? `${indent}Avoiding ${explained.ignored.map((id) => `@${id}`).join(', ')}\n` : '';
  if (!explained.strong) {
    const why = explained.ignored ? 'every strong path goes through an ignored object'
      : 'no root holds it but through weak edges';
    return `${ignored}${indent}no strong path: ${why}; its weak retainers:\n${
      weakRetainerLines(explained.weakRetainers, `${indent}  `)}`;
  }
  return ignored + explained.paths.map((path, at) => `${indent}${at === 0 ? 'Retainer path' : `Path ${at + 1}`}:\n${
    pathLines(path, explained.object, `${indent}  `)}`).join('');
}

// One object explained (lib/why.js): what it is, its retainer paths and its
// dominators, nearest first.
function whyText(explained) {
  const { object } = explained;
  let text = `${objectName(object)}: retained ${humanSize(object.retainedSize)}, shallow ${
    humanSize(object.selfSize)}, ${distanceText(object)}\n`;
  text += pathsText(explained, '  ');
  text += '  Dominators, nearest first (each must let go of it for its memory to be freed):\n';
  if (explained.dominators.length === 0) return `${text}    none: it is the root\n`;
  text += columns(explained.dominators.map((dominator) => [`    ${objectName(dominator)}`,
    humanSize(dominator.retainedSize)]), Infinity);
  return text;
}

// A class explained: its largest objects, each with whyText.
// What an edge leads to: a primitive's value as JavaScript writes it (a
// string quoted, cut at 40 code points), else the object.
function targetText(target) {
  if (target.value === undefined) return objectName(target);
  const value = typeof target.value === 'string' ? quotedText(cutText(target.value, 40)) : String(target.value);
  return `${value} @${target.id}`;
}

// `text` cut after `most` code points, with an ellipsis.
function cutText(text, most) {
  const points = [...text];
  return points.length > most ? `${points.slice(0, most).join('')}…` : text;
}

// `ovrelin show`: the object, its edges and its retainers; `top` as asked
// (0: all), `edgeCount` and `retainerCount` say how many there are.
function showText({ object, edges, retainers, edgeCount, retainerCount, offset = 0 }) {
  let text = `${objectName(object)}: retained ${humanSize(object.retainedSize)}, shallow ${
    humanSize(object.selfSize)}, ${distanceText(object)}\n`;
  text += `  Edges (${edgeCount}), largest retained size first:\n`;
  if (edges.length === 0) text += edgeCount === 0 ? '    none\n' : `    none from ${offset}\n`;
  else {
    text += columns(edges.map((edge) => [`    ${terminalSafe(edge.label)} → ${targetText(edge.target)}`,
      humanSize(edge.target.selfSize), humanSize(edge.target.retainedSize)]), Infinity);
  }
  if (edges.length > 0 && offset + edges.length < edgeCount) {
    text += `    ${offset + 1}-${offset + edges.length} of ${edgeCount} shown (--offset pages, --top 0 shows all)\n`;
  }
  text += `  Retainers (${retainerCount}), closest to a root first:\n`;
  if (retainers.length === 0) text += '    none\n';
  else {
    text += columns(retainers.map((retainer) => [`    ${objectName(retainer.holder)} ${
      terminalSafe(retainer.edge.label)}${retainer.edge.type === 'weak' ? ' (weak)' : ''}`,
    distanceCell(retainer.holder), humanSize(retainer.holder.retainedSize)]), Infinity);
  }
  if (retainers.length < retainerCount) text += `    ${retainers.length} of ${retainerCount} shown (--top 0 shows all)\n`;
  return text;
}

function whyClassText(result) {
  if (result.objects.length === 0) return `no objects of class ${terminalSafe(result.className)}\n`;
  const shown = result.objects.length;
  const head = `${terminalSafe(result.className)}: ${result.count} ${result.count === 1 ? 'object' : 'objects'}, ` +
    `the largest ${shown === 1 ? 'one' : shown} by retained size:\n\n`;
  return head + result.objects.map(whyText).join('\n');
}

// The grown classes of a diff, each with the path of its object that grew
// most, new or matched by node id.
function grownPathsText(grown) {
  let text = '\nWhy the classes that grew most are alive (the object of each that grew most, new or matched by ' +
    'node id):\n';
  if (grown.length === 0) return `${text}no class grew\n`;
  for (const entry of grown) {
    text += `\n${terminalSafe(entry.className)}: ${signedHumanSize(entry.retainedSizeChange)} retained, ${
      entry.newObjects} new ${entry.newObjects === 1 ? 'object' : 'objects'}; grew most: ${
      objectName(entry.object)}, ${entry.isNew ? 'new, ' : ''}${signedHumanSize(entry.growth)} to ${
      humanSize(entry.object.retainedSize)}\n`;
    text += pathsText(entry, '  ');
  }
  return text;
}

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : word.endsWith('s') ? 'es' : 's'}`;

// How many objects of what a finding holds, the largest first, at most
// `most`, each with where its largest object was made when that is known.
function heldClassesText(classes, most) {
  const shown = classes.slice(0, most).map((held) => `${terminalSafe(held.className)} ×${held.count} ${
    humanSize(held.retainedSize)}${held.location ? ` (${terminalSafe(locationText(held.location))})` : ''}`);
  if (classes.length > most) shown.push(plural(classes.length - most, 'more class'));
  return shown.join(', ');
}

// What the owner held through the cut in each snapshot.
function growthText(growth) {
  const step = (name) => (growth[name] ? `${humanSize(growth[name].retainedSize)} (${plural(growth[name].entries,
    'object')}) in ${name.toUpperCase()}` : null);
  return ['base', 'target', 'final'].map(step).filter(Boolean).join(', ');
}

// The verdict's line: which thresholds, and whether a finding passes one.
function verdictText(report) {
  const { failOverBytes, failOverCount } = report.thresholds;
  const limits = [failOverBytes !== null && `more than ${failOverBytes} bytes retained`,
    failOverCount !== null && `more than ${failOverCount} objects`].filter(Boolean);
  if (limits.length === 0) return 'No threshold given (--fail-over-bytes, --fail-over-count): nothing fails';
  if (!report.failed) return `No finding over the thresholds (${limits.join(' or ')})`;
  const over = report.findings.filter((finding) => finding.overThreshold).length;
  return `Leak: ${over === 0 ? 'a finding' : plural(over, 'finding')} over the thresholds (${limits.join(' or ')})`;
}

// One finding: its owner and the step that holds it, the cut and what it
// frees, the growth, the classes, and the owner's path as `why` shows it.
function findingText(finding, at) {
  const holder = finding.holderEdge ? `, held by ${terminalSafe(finding.holderEdge.label)}` : '';
  const owners = finding.owners > 1 ? ` and ${plural(finding.owners - 1, 'more owner')} reached the same way` : '';
  let text = `\n${at + 1}. ${objectName(finding.owner)}${holder}${owners}: ${plural(finding.count, 'object')}, ${
    humanSize(finding.retainedSize)} retained${finding.overThreshold ? ', over a threshold' : ''}\n`;
  if (finding.cutEdges > 0) {
    const more = finding.cutEdges > 1 ? ` (and ${plural(finding.cutEdges - 1, 'more edge')} like it)` : '';
    text += `   Cut ${terminalSafe(finding.cutEdge.label)} of ${objectName(finding.cutEdge.holder)}${more}: frees ${
      humanSize(finding.freedBytes)}\n`;
  }
  const growth = growthText(finding.growth);
  if (growth) text += `${wrap(`Held through the cut: ${growth}`, LINE_WIDTH - 3).map((line) => `   ${line}`).join('\n')}\n`;
  text += `${wrap(`Holds: ${heldClassesText(finding.classes, 5)}`, LINE_WIDTH - 3).map((line) => `   ${line}`)
    .join('\n')}\n`;
  text += '   Path to the owner:\n';
  return text + pathLines(finding.path, finding.owner, '     ');
}

// The leak report (lib/leaks.js): what was looked at, the noise rule and
// what it left out, each finding, and the verdict.
function leakText(report) {
  const { suspects, noise } = report;
  const rule = noise.rule;
  const listed = report.findings.length < report.findingCount ? `, the ${report.findings.length} largest listed` : '';
  const head = `${plural(suspects.count, 'suspect')} (${humanSize(suspects.retainedSize)}), objects new since BASE ` +
    `and still alive in ${report.last.toUpperCase()}` +
    `, in ${plural(report.findingCount, 'finding')}${listed}. Noise left out: ${plural(noise.count, 'object')} ` +
    `(${humanSize(noise.retainedSize)}) in ${plural(noise.findings, 'finding')} (the rule: fewer than ${
      rule.fewerObjectsThan} objects and under ${humanSize(rule.underBytes)}, or only the engine's own first-run ` +
    "growth; --class and --include-internal keep what they name).";
  let text = `${wrap(head, LINE_WIDTH).join('\n')}\n`;
  report.findings.forEach((finding, at) => { text += findingText(finding, at); });
  return `${text}\n${verdictText(report)}\n`;
}

// A wrapped paragraph, each line indented by `indent`.
const indented = (text, indent) => `${wrap(text, LINE_WIDTH - indent.length).map((line) => `${indent}${line}`)
  .join('\n')}\n`;

// One diagnosis: its kind and reason, the culprit, the cut and what it
// frees, the classes freed and the culprit's path.
function diagnosisText(finding, at) {
  const lead = `${at + 1}. `;
  const indent = ' '.repeat(lead.length);
  let text = `\n${wrap(`${lead}${finding.kind}: ${terminalSafe(finding.why)}`, LINE_WIDTH - indent.length)
    .join(`\n${indent}`)}\n`;
  text += `${indent}Culprit: ${objectName(finding.owner)}${finding.overThreshold ? ', over the threshold' : ''}\n`;
  if (finding.cutEdges > 0) {
    const more = finding.cutEdges > 1 ? ` (and ${plural(finding.cutEdges - 1, 'more edge')} like it)` : '';
    text += indented(`Cut ${terminalSafe(finding.cutEdge.label)} of ${objectName(finding.cutEdge.holder)}${more}: ` +
      `frees ${humanSize(finding.freedBytes)}`, indent);
  }
  if (finding.classes.length > 0) text += indented(`Freed: ${heldClassesText(finding.classes, 5)}`, indent);
  text += `${indent}Path to the culprit:\n`;
  return text + pathLines(finding.path, finding.owner, `${indent}  `);
}

// The threshold's line of a diagnosis.
function diagnoseVerdict({ thresholds: { failOverBytes }, failed, findings }) {
  if (failOverBytes === null) return 'No threshold given (--fail-over-bytes): nothing fails';
  if (!failed) return `No finding frees more than ${failOverBytes} bytes`;
  const over = findings.filter((finding) => finding.overThreshold).length;
  return `${over === 1 ? 'A finding frees' : `${over} findings free`} more than ${failOverBytes} bytes`;
}

// The diagnoses (lib/views.js): what ran, each finding, the verdict.
function diagnoseText(report) {
  const listed = report.findings.length < report.findingCount ? `, the ${report.findings.length} that free most listed`
    : '';
  const over = report.snapshots > 1 ? `; the collections' growth over ${report.snapshots} snapshots` : '';
  let text = indented(`${plural(report.findingCount, 'finding')} of ${report.detectors.join(', ')}${listed}${over}.`,
    '');
  report.findings.forEach((finding, at) => { text += diagnosisText(finding, at); });
  return `${text}\n${diagnoseVerdict(report)}\n`;
}

// Why the snapshots do not look like snapshots of one process (pairs of
// indexes into `files` with their relation, lib/relation.js), a line for
// each pair, ending with what goes on.
function unrelatedText(pairs, files, goOn) {
  const percent = (fraction) => `${(100 * fraction).toFixed(1)}%`;
  return pairs.map(({ from, to, relation }) => `${terminalSafe(files[from])} and ` +
    `${terminalSafe(files[to])} do not look like snapshots of one process: ${percent(relation.sharedFraction)} of ` +
    'the node ids of the first are in the second (10% at least expected), ' +
    `${percent(relation.mismatchFraction)} of the shared ids name an object of another type or class (1% at most); ` +
    goOn).join('\n');
}

// A string's text on one line, as a JavaScript literal reads it: quoted,
// its line ends and quotes escaped, terminal-safe.
const quotedText = (text) => terminalSafe(JSON.stringify(text));

// The duplicated strings ({ strings }), the largest waste first: the bytes
// wasted, the copies and the size of one, then the text. `top` is the most
// the command shows; a longer list was asked for to know there are more.
function stringsTable({ strings }, top = 0) {
  if (strings.length === 0) return 'no string is held more than once\n';
  const shown = top === 0 ? strings : strings.slice(0, top);
  const rows = [['Wasted', 'Copies', 'Size', 'String'],
    ...shown.map((entry) => [humanSize(entry.wasted), String(entry.count), humanSize(entry.size), quotedText(entry.value)])];
  const widths = [0, 1, 2].map((at) => Math.max(...rows.map((row) => displayWidth(row[at]))));
  let text = rows.map((row) => `${[0, 1, 2].map((at) => pad(row[at], widths[at], false)).join('  ')}  ${row[3]}\n`)
    .join('');
  if (shown.length < strings.length) text += `the ${shown.length} that waste the most shown (--top 0 shows all)\n`;
  return text;
}

const STATISTICS_PARTS = [['JavaScript arrays', 'jsArrays'], ['Strings', 'strings'], ['Code', 'code'],
  ['Native', 'native'], ['System', 'system'], ['Other', 'other']];

// The native memory that the snapshot says no object accounts for: its
// own line, after the total it is not part of.
const EXTRA_NATIVE_LABEL = 'Extra native bytes';

// The heap's statistics: each part with its share of the total.
function statisticsTable(statistics) {
  const share = (size) => (statistics.totalSize === 0 ? '-' : `${((100 * size) / statistics.totalSize).toFixed(1)}%`);
  const rows = [['Part', 'Size', 'Share']];
  for (const [label, key] of STATISTICS_PARTS) {
    rows.push([label, humanSize(Math.max(0, statistics[key])), share(statistics[key])]);
  }
  rows.push([`Total, ${statistics.objectCount} objects`, humanSize(statistics.totalSize), '']);
  rows.push([EXTRA_NATIVE_LABEL, humanSize(statistics.extraNativeBytes || 0), '']);
  return `${columns(rows)}Over every node of the snapshot, by type, whatever the scope of the class table.\n` +
    'The extra native bytes are held by no object: they are outside the total.\n';
}

// Words (a text, or a list of words that hold spaces) in lines of at most
// `width` characters.
function wrap(words, width) {
  const lines = [];
  for (const word of typeof words === 'string' ? words.split(' ') : words) {
    const last = lines.length - 1;
    if (last >= 0 && lines[last].length + 1 + word.length <= width) lines[last] += ` ${word}`;
    else lines.push(word);
  }
  return lines;
}

// [term, text] pairs as a help list: the terms indented by two, the texts
// in a column after the widest term of at most `maxTerm` characters and
// wrapped to the line width; a longer term has its own line.
function definitionList(entries, maxTerm) {
  const termWidth = Math.max(0, ...entries.map(([term]) => term.length).filter((length) => length <= maxTerm));
  const indent = ' '.repeat(2 + termWidth + 2);
  return entries.map(([term, text]) => {
    const head = term.length <= termWidth ? `  ${term.padEnd(termWidth + 2)}` : `  ${term}\n${indent}`;
    return `${head}${wrap(text, LINE_WIDTH - indent.length).join(`\n${indent}`)}\n`;
  }).join('');
}

module.exports = {
  showText, targetText, cutText,
  terminalSafe, safeLines, humanSize, signedHumanSize, scopeLine, SCOPES, classTable, diffTable, objectDiffTable,
  allocationSiteTable, wrap, definitionList, objectTable, whyText, whyClassText, grownPathsText, statisticsTable,
  STATISTICS_PARTS, EXTRA_NATIVE_LABEL, leakText, verdictText, growthText, heldClassesText, unrelatedText, objectName,
  stringsTable, quotedText, distanceText, diagnoseText, diagnoseVerdict,
};
