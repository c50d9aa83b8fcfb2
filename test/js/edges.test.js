'use strict';
// What an object holds: open()'s edges() (largest target first, paged,
// primitives as values), root(), paths() that avoid ignored objects, and
// the command's show and why --ignore.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { open } = require('../..');
const { snapshotJson } = require('./snapshot-fixture');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-edges-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// ids are 2 × ordinal + 1: the root @1, Holder @5, Big @7, Small @9, the
// values @11 to @19; Other @21 holds Big, which holds Small, so that
// ignoring Holder leaves Small a longer path.
const FILE = path.join(dir, 'held.heapsnapshot');
fs.writeFileSync(FILE, snapshotJson(
  [
    { type: 'synthetic', name: '' },
    { type: 'synthetic', name: '(GC roots)' },
    { type: 'object', name: 'Holder', size: 40 },
    { type: 'object', name: 'Big', size: 100 },
    { type: 'object', name: 'Small', size: 10 },
    { type: 'string', name: 'a "quoted" text', size: 24 },
    { type: 'number', name: '3.5', size: 16 },
    { type: 'number', name: 'heap number', size: 16 },
    { type: 'hidden', name: 'true', size: 0 },
    { type: 'concatenated string', name: '', size: 32 },
    { type: 'object', name: 'Other', size: 8 },
  ],
  [
    [0, 'shortcut', 'window', 2],
    [0, 'shortcut', 'other', 10],
    [0, 'element', 1, 1],
    [2, 'property', 'small', 4],
    [2, 'property', 'big', 3],
    [2, 'property', 'text', 5],
    [2, 'property', 'ratio', 6],
    [2, 'property', 'boxed', 7],
    [2, 'property', 'flag', 8],
    [2, 'property', 'joined', 9],
    [2, 'weak', 'cache', 10],
    [3, 'element', 0, 4],
    [10, 'property', 'ref', 3],
  ],
));

const BIN = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const ovrelin = (...args) => spawnSync(process.execPath, [BIN, ...args],
  { encoding: 'utf8' });

test('edges(): the largest target first, paged by limit and offset, primitives as values', async () => {
  const snapshot = await open(FILE);
  try {
    const all = await snapshot.edges(5);
    assert.strictEqual(all.object.id, 5);
    assert.strictEqual(all.count, 8);
    // By retained size, ties in the snapshot's order of edges.
    assert.deepStrictEqual(all.edges.map((edge) => edge.label), ['.big', '.joined', '.text', '.ratio', '.boxed',
      '.small', '(weak) cache', '.flag']);
    const byLabel = Object.fromEntries(all.edges.map((edge) => [edge.label, edge]));
    const values = [['.text', 'a "quoted" text'], ['.ratio', 3.5], ['.flag', true], ['.boxed', undefined],
      ['.joined', undefined], ['.big', undefined]];
    for (const [label, value] of values) assert.strictEqual(byLabel[label].target.value, value, label);
    assert.deepStrictEqual(byLabel['.big'].target, { id: 7, className: 'Big', name: 'Big', type: 'object',
      selfSize: 100, retainedSize: 100, distance: 2, distanceFrom: 'user', detachedness: 'unknown' });
    assert.strictEqual(byLabel['(weak) cache'].type, 'weak');

    const pages = [[{ limit: 3 }, ['.big', '.joined', '.text']], [{ limit: 3, offset: 6 }, ['(weak) cache', '.flag']],
      [{ offset: 8 }, []], [{ limit: 0, offset: 7 }, ['.flag']]];
    for (const [options, labels] of pages) {
      const page = await snapshot.edges(5, options);
      assert.deepStrictEqual(page.edges.map((edge) => edge.label), labels, JSON.stringify(options));
      assert.strictEqual(page.count, 8);
    }
    assert.deepStrictEqual((await snapshot.edges(19)).edges, []);
    assert.strictEqual((await snapshot.root()).id, 1);
    await assert.rejects(snapshot.edges(4), { code: 'ERR_OVRELIN_NO_OBJECT' });
    await assert.rejects(snapshot.edges(5, { limit: -1 }), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE',
      message: 'edges(): options.limit must be a whole number from 0 to 4294967295, got -1' });
    await assert.rejects(snapshot.edges(5, { size: 1 }), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' });
  } finally {
    await snapshot.close();
  }
});

test('paths(): ignoring a holder finds the path around it, the distances found again', async () => {
  const snapshot = await open(FILE);
  try {
    const steps = (result) => result.paths[0].map((step) => `${step.holder.id}${step.edge.label}`);
    assert.deepStrictEqual(steps(await snapshot.paths(9)), ['1.window', '5.small']);
    // paths(id, more) reads as it did.
    assert.deepStrictEqual(steps(await snapshot.paths(9, 0)), ['1.window', '5.small']);
    const around = await snapshot.paths(9, { ignore: [5] });
    assert.deepStrictEqual(steps(around), ['1.other', '21.ref', '7[0]']);
    assert.deepStrictEqual([around.ignored, around.object.distance], [[5], 3]);
    const none = await snapshot.paths(9, { ignore: [5, 21] });
    assert.deepStrictEqual([none.strong, none.paths, none.message, none.ignored],
      [false, [], 'no strong path avoids the ignored objects', [5, 21]]);
    // The object itself and the root are never ignored.
    assert.strictEqual((await snapshot.paths(9, { ignore: [9, 1] })).ignored, undefined);
    await assert.rejects(snapshot.paths(9, { ignore: [4] }), { code: 'ERR_OVRELIN_NO_OBJECT' });
    await assert.rejects(snapshot.paths(9, { ignore: '5' }), { name: 'TypeError',
      message: /^paths\(\): options.ignore must be an array of node ids/ });
  } finally {
    await snapshot.close();
  }
});

test('the command: show as text and JSON, why --ignore, and their usage errors', () => {
  const text = ovrelin('show', FILE, '@5', '--top', '2');
  assert.strictEqual(text.status, 0, text.stderr);
  assert.deepStrictEqual(text.stdout.split('\n').map((line) => line.trimEnd().split(/ {2,}/).join('|')), [
    'Holder @5: retained 128 B, shallow 40 B, distance 1',
    '|Edges (8), largest retained size first:',
    '|.big → Big @7|100 B|100 B',
    '|.joined → (concatenated string) @19|32 B|32 B',
    '|1-2 of 8 shown (--offset pages, --top 0 shows all)',
    '|Retainers (1), closest to a root first:',
    '|(synthetic) @1 .window|-|246 B',
    '',
  ]);
  const values = ovrelin('show', FILE, '@5', '--offset', '2', '--top', '2');
  assert.match(values.stdout, /\.text → "a \\"quoted\\" text" @11 {2}24 B {2}24 B\n {4}\.ratio → 3\.5 @13/);
  const json = JSON.parse(ovrelin('show', FILE, '@5', '--json').stdout);
  assert.deepStrictEqual(Object.keys(json), ['object', 'edges', 'retainers', 'edgeCount', 'retainerCount', 'offset']);
  assert.strictEqual(json.edges.length, 8);

  const why = ovrelin('why', FILE, '@9', '--ignore', '@5', '--json');
  assert.strictEqual(why.status, 0, why.stderr);
  assert.deepStrictEqual(JSON.parse(why.stdout).ignored, [5]);
  assert.match(ovrelin('why', FILE, '@9', '--ignore', '@5', '--ignore', '@21').stdout,
    /Avoiding @5, @21\n {2}no strong path: every strong path goes through an ignored object/);

  const usage = [
    [['show', FILE, '5'], "ovrelin: show needs an object id, @ID, not '5'"],
    [['show', FILE], 'ovrelin: show needs the snapshot FILE and an object @ID'],
    [['why', FILE, '@9', '--ignore', '5'], "ovrelin: option '--ignore' needs an object id (@ID), not '5'"],
  ];
  for (const [args, line] of usage) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 2, args.join(' '));
    assert.strictEqual(result.stderr.split('\n')[0], line);
  }
  const unknown = ovrelin('show', FILE, '@4');
  assert.strictEqual(unknown.status, 1);
  assert.match(unknown.stderr, /No object has the id @4/);
});
