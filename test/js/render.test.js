'use strict';
// The text renderer: sizes for people, terminal-safe class names, the
// fixed-width diff table, and objects with their retainer paths.

const test = require('node:test');
const assert = require('node:assert');
const { terminalSafe, humanSize, signedHumanSize, classTable, diffTable } = require('../../lib/render/text');

test('sizes: bytes, then one decimal of the largest unit under 1024, halfway rounded to even', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KiB'], [1536, '1.5 KiB'],
    [1280, '1.2 KiB'], [2304, '2.2 KiB'], [1296, '1.3 KiB'],  // 1.25 and 2.25 are halfway, 1.265625 is not
    [1048524, '1023.9 KiB'], [1048535, '1.0 MiB'],  // 1023.96 KiB would read 1024.0 KiB
    [3 * 2 ** 30, '3.0 GiB'], [2 ** 50, '1024.0 TiB'],
  ];
  for (const [bytes, text] of cases) assert.strictEqual(humanSize(bytes), text, String(bytes));
  assert.deepStrictEqual([-20, 0, 1536].map(signedHumanSize), ['-20 B', '+0 B', '+1.5 KiB']);
});

test('class names are terminal-safe: controls and bidi marks as \\u{hex}, the rest as it is', () => {
  const cases = [
    ['Plain (string) <div>', 'Plain (string) <div>'],
    ['a\u0000b\u001b[2Jc\nd\re\tf', 'a\\u{0}b\\u{1b}[2Jc\\u{a}d\\u{d}e\\u{9}f'],
    ['\u007f\u0080\u0085\u009f', '\\u{7f}\\u{80}\\u{85}\\u{9f}'],
    ['\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069',
      '\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\\u{2066}\\u{2067}\\u{2068}\\u{2069}'],
    ['Ünïcødé \u00a0\u200d\u2028 😀', 'Ünïcødé \u00a0\u200d\u2028 😀'],
  ];
  for (const [name, shown] of cases) assert.strictEqual(terminalSafe(name), shown, JSON.stringify(name));
});

test('the class table pads by characters, so a name out of the ASCII range keeps the columns', () => {
  const lines = classTable([{ constructor: 'Ünï😀', count: 1, shallowSize: 10, retainedSize: 10 },
    { constructor: 'Plain', count: 2, shallowSize: 5, retainedSize: 5 }], 25).split('\n');
  assert.deepStrictEqual(lines.slice(1, 4), [
    `Ünï😀${' '.repeat(20)}1          10 B           10 B`,
    `Plain${' '.repeat(19)}2           5 B            5 B`,
    'Total, 2 classes        3          15 B',
  ]);
});

test('the diff table: fixed columns, signed changes, zeros for a class one snapshot lacks', () => {
  const text = diffTable({
    aggregate1: [{ constructor: 'Foo', count: 2, shallowSize: 64, retainedSize: 100 },
      { constructor: 'Gone', count: 1, shallowSize: 8, retainedSize: 8 }],
    aggregate2: [{ constructor: 'Foo', count: 3, shallowSize: 96, retainedSize: 150 },
      { constructor: 'Bar', count: 1, shallowSize: 16, retainedSize: 16 },
      { constructor: 'Big', count: 1, shallowSize: 2 ** 31, retainedSize: 3 * 2 ** 30 }],
    diff: [{ constructor: 'Bar', count: 1, shallowSize: 16, retainedSize: 16 },
      { constructor: 'Gone', count: -1, shallowSize: -8, retainedSize: -8 },
      { constructor: 'Foo', count: 1, shallowSize: 32, retainedSize: 50 },
      { constructor: 'Big', count: 1, shallowSize: 2 ** 31, retainedSize: 3 * 2 ** 30 }],
  });
  assert.strictEqual(text, [
    '         constructor     Count    Shallow Size   Retained Size     Count diff    Shallow diff   Retained diff     Count    Shallow Size   Retained Size',
    '         -----------     -----    ------------   -------------     ----------    ------------   -------------     -----    ------------   -------------',
    // A growth of 3 GiB is a growth, the largest, and its sizes print whole.
    '                 Big         0               0               0             +1     +2147483648     +3221225472         1      2147483648      3221225472',
    '                 Foo         2              64             100             +1             +32             +50         3              96             150',
    '                 Bar         0               0               0             +1             +16             +16         1              16              16',
    '                Gone         1               8               8             -1              -8              -8         0               0               0',
    '',
  ].join('\n'));
});

test('objects and paths: every name and edge label terminal-safe, one line each; weak and root cases', () => {
  const { whyText, objectTable } = require('../../lib/render/text');
  const object = (id, className, retainedSize = 8) => ({ id, className, name: className, type: 'object',
    selfSize: 8, retainedSize, distance: 2 });
  const root = object(1, '(synthetic)', 4096);
  const evil = object(9, 'Evil\u001b[2J\nname');
  const step = (holder, label) => ({ holder, edge: { type: 'property', name: label, label } });
  const strong = whyText({ object: evil, strong: true, dominators: [root],
    paths: [[step(root, '[2]'), step(object(5, 'Holder', 64), '.x\u202e\r')]] });
  assert.strictEqual(strong, [
    'Evil\\u{1b}[2J\\u{a}name @9: retained 8 B, shallow 8 B, distance 2',
    '  Retainer path:',
    '    (synthetic) @1                                 4.0 KiB',
    '      [2] → Holder @5                                 64 B',
    '      .x\\u{202e}\\u{d} → Evil\\u{1b}[2J\\u{a}name @9      8 B',
    '  Dominators, nearest first (each must let go of it for its memory to be freed):',
    '    (synthetic) @1  4.0 KiB',
    ''].join('\n'));
  const weak = whyText({ object: { ...evil, distance: null }, strong: false, paths: [], dominators: [root],
    weakRetainers: [step(object(7, 'Map'), '(weak) key')] });
  assert.match(weak, /distance -\n {2}no strong path: .*\n {4}Map @7 \(weak\) key {2}8 B\n/);
  assert.match(whyText({ object: root, strong: true, paths: [[]], dominators: [] }), /\n {4}none: it is the root\n$/);
  assert.strictEqual(objectTable({ className: 'None\n', count: 0, objects: [] }), 'no objects of class None\\u{a}\n');
  assert.strictEqual(objectTable({ className: 'Two', count: 2, objects: [evil] }).split('\n').length, 4);
});

test('the leak text: names terminal-safe, the findings not listed counted, the verdict of the thresholds', () => {
  const { leakText } = require('../../lib/render/text');
  const object = (id, className, retainedSize) => ({ id, className, name: className, type: 'object', retainedSize,
    selfSize: 8, distance: 1 });
  const finding = (className, count, overThreshold) => ({ kind: 'leak', owner: object(9, className, 64), owners: 1,
    holderEdge: { label: '.cache\u001b[2J' }, cutEdge: { label: '(internal) table', holder: object(9, className) },
    cutEdges: 1, freedBytes: 5000, count, retainedSize: 4096, overThreshold,
    classes: [{ className: 'Entry\u202e', count, selfSize: 80, retainedSize: 4096 }],
    growth: { base: { retainedSize: 100, entries: 1 }, target: null, final: { retainedSize: 5000, entries: 3 } },
    path: [{ holder: object(1, '(root)', 8192), edge: { label: '.cache\u001b[2J' } }] });
  const report = (thresholds, findings, failed) => ({ last: 'final', suspects: { count: 12, retainedSize: 9000 },
    findingCount: 3, noise: { count: 4, retainedSize: 100, findings: 1, rule: { fewerObjectsThan: 2, underBytes: 65536 } },
    thresholds, failed, findings });
  const text = leakText(report({ failOverBytes: null, failOverCount: 1 },
    [finding('Evil\u001b[2J', 2, true), finding('Fine', 1, false)], true));
  assert.ok(text.includes('\n1. Evil\\u{1b}[2J @9, held by .cache\\u{1b}[2J: 2 objects, 4.0 KiB retained, over a ' +
    'threshold\n'), text);
  assert.ok(text.includes('\n   Cut (internal) table of Evil\\u{1b}[2J @9: frees 4.9 KiB\n'), text);
  assert.ok(text.includes('\n   Held through the cut: 100 B (1 object) in BASE, 4.9 KiB (3 objects) in FINAL\n'), text);
  assert.ok(text.includes('\n   Holds: Entry\\u{202e} ×2 4.0 KiB\n'), text);
  assert.ok(text.includes('       .cache\\u{1b}[2J → Evil\\u{1b}[2J @9'), text);
  assert.ok(text.replaceAll('\n', ' ').includes('in 3 findings, the 2 largest listed.'), text);
  assert.ok(text.endsWith('\nLeak: 1 finding over the thresholds (more than 1 objects)\n'), text);
  assert.ok(leakText(report({ failOverBytes: 8192, failOverCount: null }, [], false))
    .endsWith('\nNo finding over the thresholds (more than 8192 bytes retained)\n'));
  assert.ok(leakText(report({ failOverBytes: null, failOverCount: null }, [], false))
    .endsWith('\nNo threshold given (--fail-over-bytes, --fail-over-count): nothing fails\n'));
});
