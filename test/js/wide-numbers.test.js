'use strict';
// Numbers past 32 bits and statistics true on every snapshot kind: a real
// snapshot holding five 1 GiB Buffers (made with Buffer.allocUnsafeSlow, so
// no page of them is touched), one taken before it with two, a Chromium
// snapshot, and snapshots edited to hold extra native bytes and node ids of
// 2^32 and more, through the command, analyze(), open() and the page.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const ovrelin = require('../..');
const { pageSnapshot } = require('./snapshot-fixture');

const GiB = 2 ** 30;
const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const chromiumSnapshot = path.join(__dirname, '..', 'fixtures', 'chromium-small.heapsnapshot.gz');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-wide-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const before = path.join(dir, 'two-buffers.heapsnapshot');
const after = path.join(dir, 'five-buffers.heapsnapshot');
execFileSync(process.execPath, ['-e', `
  const v8 = require('node:v8');
  globalThis.big = [];
  const grow = (n) => { for (let i = 0; i < n; i++) big.push(Buffer.allocUnsafeSlow(${GiB})); };
  grow(2);
  v8.writeHeapSnapshot(${JSON.stringify(before)});
  grow(3);
  v8.writeHeapSnapshot(${JSON.stringify(after)});
`]);

function run(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

// The sections of a page that the command wrote, by name.
function pageSections(page) {
  const html = fs.readFileSync(page, 'utf8');
  const data = JSON.parse(html.match(/<script type="application\/json" id="report-data">([^]*?)<\/script>/)[1]);
  return Object.fromEntries(data.sections.map((section) => [section.name, section]));
}

function json(...args) {
  const result = run(...args, '--json');
  assert.strictEqual(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// The page snapshot with its words edited: `edit(parsed)` changes the document.
function edited(name, edit) {
  const document = JSON.parse(pageSnapshot());
  edit(document);
  const file = path.join(dir, name);
  fs.writeFileSync(file, JSON.stringify(document));
  return file;
}

// The buffers' backing stores: the class whose shallow size holds the five.
const backingStores = (records) => records.find((record) => record.shallowSize >= 5 * GiB);

test('five 1 GiB Buffers: 5 GiB in the statistics, the class table, objects, analyze() and open()', async () => {
  const statistics = json('stats', after);
  assert.ok(statistics.totalSize > 5 * GiB && statistics.totalSize < 5 * GiB + 64 * 2 ** 20, statistics.totalSize);
  assert.ok(statistics.native >= 5 * GiB, statistics.native);
  assert.match(run('stats', after).stdout, /^Native +5\.0 GiB +\d/m);

  const { aggregate } = json('aggregate', after, '--top', '0');
  const stores = backingStores(aggregate);
  assert.match(stores.constructor, /JSArrayBufferData/);
  assert.ok(stores.shallowSize < 5 * GiB + 2 ** 20 && stores.retainedSize >= 5 * GiB, JSON.stringify(stores));
  assert.ok(aggregate.find((record) => record.constructor === 'Buffer').retainedSize >= 5 * GiB);

  const { objects } = json('objects', after, stores.constructor, '--sort', 'shallow', '--top', '5');
  assert.deepStrictEqual(objects.map((object) => object.selfSize), [GiB, GiB, GiB, GiB, GiB]);

  const report = await ovrelin.analyze(after);
  assert.strictEqual(report.statistics.totalSize, statistics.totalSize);
  assert.strictEqual(backingStores(report.aggregate).shallowSize, stores.shallowSize);
  const snapshot = await ovrelin.open(after);
  try {
    assert.deepStrictEqual(await snapshot.statistics(), statistics);
    const largest = await snapshot.objects(null, { limit: 1 });
    assert.ok(largest.objects[0].retainedSize >= 5 * GiB);
  } finally {
    await snapshot.close();
  }
  // aggregate(), strict and over the objects the global owns, is mended too,
  // where it reads the file: Node 24 and later write extra_native_bytes.
  const text = ovrelin.aggregate(after, 0, 0, false);
  if (!text.startsWith('{')) assert.ok(Number(process.versions.node.split('.')[0]) >= 24, text);
  else assert.deepStrictEqual(backingStores(JSON.parse(text).aggregate), backingStores(json('aggregate', after,
    '--scope', 'page', '--top', '0').aggregate));
});

test('the page shows the five buffers whole: its statistics, rows and chart', () => {
  const page = path.join(dir, 'five-buffers.html');
  const result = run('report', after, '-o', page, '--scope', 'all');
  assert.strictEqual(result.status, 0, result.stderr);
  const { stats, classes } = pageSections(page);
  assert.ok(stats.totalSize > 5 * GiB);
  assert.ok(stats.parts.find((part) => part.label === 'Native').size >= 5 * GiB);
  assert.ok(classes.rows.some((row) => row.some((cell) => typeof cell === 'number' && cell >= 5 * GiB)));
});

test('a diff that grows by 3 GiB is a growth, sorted first, its sizes whole', () => {
  const { diffResult } = json('diff', before, after, '--scope', 'all');
  const stores = diffResult.diff.find((record) => /JSArrayBufferData/.test(record.constructor) &&
    record.shallowSize >= 3 * GiB);
  assert.ok(stores, 'the backing stores grew');
  assert.ok(stores.shallowSize < 3 * GiB + 2 ** 20 && stores.retainedSize >= 3 * GiB, JSON.stringify(stores));
  const lines = run('diff', before, after, '--top', '1').stdout.split('\n');
  const first = lines[3].trim().split(/ {2,}/);
  assert.ok(Number(first[6]) >= 3 * GiB, lines[3]);  // retained diff, with its sign
  assert.match(first[6], /^\+\d+$/);
});

test('Chromium: native, strings and code count, in the statistics and on the page', async () => {
  const statistics = json('stats', chromiumSnapshot);
  for (const part of ['native', 'strings', 'code']) assert.ok(statistics[part] > 0, `${part}: ${statistics[part]}`);
  assert.ok(statistics.native > statistics.totalSize / 2, 'most of a small page is Blink and V8 natives');
  assert.deepStrictEqual((await ovrelin.analyze(chromiumSnapshot)).statistics, statistics);
  const page = path.join(dir, 'chromium.html');
  assert.strictEqual(run('report', chromiumSnapshot, '-o', page).status, 0);
  const { stats } = pageSections(page);
  assert.strictEqual(stats.parts.find((part) => part.label === 'Native').size, statistics.native);
  assert.deepStrictEqual(stats.extraNative, { label: 'Extra native bytes', size: statistics.extraNativeBytes });
});

test('extra_native_bytes is its own line, and extraNativeBytes in JSON', async () => {
  const file = edited('extra.heapsnapshot', (document) => { document.snapshot.extra_native_bytes = 319744; });
  const statistics = json('stats', file);
  assert.strictEqual(statistics.extraNativeBytes, 319744);
  assert.strictEqual(statistics.totalSize, json('stats', edited('plain.heapsnapshot', () => {})).totalSize);
  assert.match(run('stats', file).stdout, /^Extra native bytes +312\.2 KiB\n/m);
  assert.strictEqual((await ovrelin.analyze(file)).statistics.extraNativeBytes, 319744);
  // aggregate() does not know the key, and says so.
  assert.strictEqual(ovrelin.aggregate(file, 0, 0, false), 'Snapshot JSON parser: encountered unknown key');
});

test('node ids up to 2^53: read leniently, refused strictly for their true cause', async () => {
  const window = 2 ** 32 + 1;
  const largest = 2 ** 53;
  // The Window's and a Foo's id words (the third word of nodes 2 and 3, of seven).
  const file = edited('wide-ids.heapsnapshot', (document) => {
    document.nodes[2 * 7 + 2] = window;
    document.nodes[3 * 7 + 2] = largest;
  });
  const why = json('why', file, `@${window}`);
  assert.strictEqual(why.object.id, window);
  assert.strictEqual(why.object.className, 'Window');
  assert.strictEqual(json('why', file, `@${largest}`).object.id, largest);
  const snapshot = await ovrelin.open(file);
  try {
    assert.strictEqual((await snapshot.retainers(largest)).object.id, largest);
    assert.deepStrictEqual((await snapshot.paths(window)).paths[0].map((step) => step.holder.id), [1]);
    await assert.rejects(snapshot.retainers(largest + 2),
      { code: 'ERR_INVALID_ARG_VALUE', message: /^retainers\(\): id must be a whole number from 0 to 9007199254740992/ });
  } finally {
    await snapshot.close();
  }

  const strict = run('stats', file, '--strict');
  assert.strictEqual(strict.status, 1);
  assert.match(strict.stderr, /: Snapshot JSON parser: encountered unknown key\n/);
  assert.match(strict.stderr, /a number in "nodes" is 2\^32 or more/);
  assert.doesNotMatch(strict.stderr, /reads without --strict/);
  assert.strictEqual(ovrelin.aggregate(file, 0, 0, false), 'Snapshot JSON parser: encountered unknown key');
  // A key it does not know still says so.
  const unknownKey = run('stats', edited('extra-strict.heapsnapshot', (document) => {
    document.snapshot.extra_native_bytes = 1;
  }), '--strict');
  assert.match(unknownKey.stderr, /sections this reader does not know.*: it reads without --strict/);
});
