'use strict';
// The text renderer: every table the command prints (the class table, the
// detached classes, the diff table, the object diff) and the two-column lists
// of its help, as text for a terminal. Class names come from the snapshot,
// so each is shown terminal-safe and every row stays one line.

const { humanSize } = require('./sizes');

// Longer names are printed whole and push their line to the right.
const MAX_NAME_WIDTH = 48;
const LINE_WIDTH = 80;

// C0 controls, DEL, C1 controls and the bidirectional controls: a terminal
// would act on them (move the cursor, end the line, reorder the text).
const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function terminalSafe(name) {
  return name.replace(UNSAFE, (c) => `\\u{${c.charCodeAt(0).toString(16)}}`);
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
function columns(rows) {
  const widths = [];
  for (const row of rows) {
    row.forEach((cell, at) => { widths[at] = Math.max(widths[at] || 0, displayWidth(cell)); });
  }
  if (widths.length) widths[0] = Math.min(widths[0], MAX_NAME_WIDTH);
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
// The new snapshot's columns show 32-bit signed numbers, as they always have.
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
      int32(now.count), int32(now.shallowSize), int32(now.retainedSize)]);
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
// groups (0: all): the group's row, the top frame in its last column, then
// the rest of the stack of its first object, one frame a line.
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
  let text = '\nObjects matched by node id:\n';
  if (objectDiff.length === 0) return `${text}no object was added or deleted\n`;
  const rows = [['Class', 'New', 'Deleted', 'Count change', 'Allocated', 'Freed', 'Size change']];
  for (const entry of objectDiff) {
    rows.push([terminalSafe(entry.constructor), String(entry.newObjects), String(entry.deletedObjects),
      signed(entry.countDelta), humanSize(entry.allocatedSize), humanSize(entry.freedSize),
      signedHumanSize(entry.sizeDelta)]);
  }
  return text + columns(rows);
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
  terminalSafe, humanSize, signedHumanSize, scopeLine, SCOPES, classTable, diffTable, objectDiffTable,
  allocationSiteTable, wrap, definitionList,
};
