'use strict';
// The exported function: arguments, messages, gzip input, string limit,
// progress lines, Workers.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const ovrelin = require('../..');
const { pageSnapshot, parserError } = require('./snapshot-fixture');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-test-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

function classes(report) {
  const records = JSON.parse(report).aggregate;
  return Object.fromEntries(records.map((r) => [r.constructor, [r.count, r.shallowSize, r.retainedSize]]));
}

const plain = write('page.heapsnapshot', pageSnapshot());
const gzipped = write('page.heapsnapshot.gz', zlib.gzipSync(fs.readFileSync(plain)));

test('exports aggregate', () => {
  assert.strictEqual(typeof ovrelin.aggregate, 'function');
});

test('reports the page-owned classes with count, shallow and retained size', () => {
  assert.deepStrictEqual(classes(ovrelin.aggregate(plain, 0, 0, false)), {
    Window: [1, 40, 144],
    Foo: [2, 64, 104],
    Bar: [1, 16, 40],
    '(string)': [1, 24, 24],
  });
});

// Victim is reached both through Holder and around the cycle A -> D -> C -> A,
// so only the root retains it; D retains C.
test('an object reached on two paths is retained by neither', () => {
  const file = path.join(__dirname, '..', 'fixtures', 'dominator-reproducer.heapsnapshot');
  assert.deepStrictEqual(classes(ovrelin.aggregate(file, 0, 0, false)), {
    Holder: [1, 50, 50],
    A: [1, 10, 10],
    D: [1, 40, 70],
    C: [1, 30, 30],
    Victim: [1, 1000, 1000],
  });
});

test('a missing file is an empty document, plain or gzip', () => {
  const missing = path.join(dir, 'missing.heapsnapshot');
  for (const format of [0, 2]) {
    assert.strictEqual(ovrelin.aggregate(missing, 0, format, false), parserError('The document is empty.', 0));
  }
});

test('an unreadable file (a directory) is an empty document, plain or gzip', () => {
  for (const format of [0, 2]) {
    assert.strictEqual(ovrelin.aggregate(dir, 0, format, false), parserError('The document is empty.', 0));
  }
});

test('gzip input gives the same report as the plain file', () => {
  assert.strictEqual(ovrelin.aggregate(gzipped, 0, 2, false), ovrelin.aggregate(plain, 0, 0, false));
});

test('gzip input read as plain fails on its first byte', () => {
  assert.strictEqual(ovrelin.aggregate(gzipped, 0, 0, false), parserError('Invalid value.', 0));
});

test('plain input read as gzip gives a parser error', () => {
  assert.match(ovrelin.aggregate(plain, 0, 2, false), /^A parser error occurred/);
});

test('maxStringLength shortens the string table, so class names', () => {
  const file = write('long.heapsnapshot', pageSnapshot('LongClassName'));
  const names = Object.keys(classes(ovrelin.aggregate(file, 4, 0, false)));
  assert.deepStrictEqual(names.sort(), ['(string)', 'Bar', 'Long', 'Wind']);
  assert.ok('LongClassName' in classes(ovrelin.aggregate(file, 0, 0, false)));
});

test('a model failure comes back as its message', () => {
  const broken = pageSnapshot().replace('"trace_node_id"', '"trace"');
  assert.strictEqual(ovrelin.aggregate(write('broken.heapsnapshot', broken), 0, 0, false),
    'ovrelin: "trace_node_id should be at offset 5 of noed_fields" at initialize ../src/worker/heap_snapshot:122');
});

test('missing or odd arguments do not crash', () => {
  const empty = parserError('The document is empty.', 0);
  assert.strictEqual(ovrelin.aggregate(), empty);  // the path "undefined"
  assert.strictEqual(ovrelin.aggregate(path.join(dir, 'none')), empty);
  assert.deepStrictEqual(classes(ovrelin.aggregate(plain)), classes(ovrelin.aggregate(plain, 0, 0, false)));
  assert.deepStrictEqual(classes(ovrelin.aggregate(plain, 'x', {}, 'yes')), classes(ovrelin.aggregate(plain, 0, 0)));
  assert.strictEqual(ovrelin.aggregate(`${plain}\0.gz`, 0, 0, false), empty);
});

test('a path that cannot become a string throws the conversion error', () => {
  assert.throws(() => ovrelin.aggregate(Symbol('path'), 0, 0, false), TypeError);
});

test('the process stays usable after every kind of failure', () => {
  const expected = ovrelin.aggregate(plain, 0, 0, false);
  const failures = [
    [path.join(dir, 'nothing'), 0],
    [write('cut.heapsnapshot', pageSnapshot().slice(0, 500)), 0],
    [write('cut.heapsnapshot.gz', zlib.gzipSync(pageSnapshot()).subarray(0, 60)), 2],
    [write('shape.heapsnapshot', '{"title":1}'), 0],
    [dir, 0],
    [gzipped, 0],
    [plain, 2],
    [write('layout.heapsnapshot', pageSnapshot().replace('"trace_node_id"', '"trace"')), 0],
    [write('edge-counts.heapsnapshot', pageSnapshot().replace('"edges":[', '"edges":[2,0,0,')), 0],
    [write('to-node.heapsnapshot', pageSnapshot().replace('"edges":[', '"edges":[2,0,1,')), 0],
  ];
  for (const [file, format] of failures) {
    assert.doesNotMatch(ovrelin.aggregate(file, 0, format, false), /^\{/);
    assert.strictEqual(ovrelin.aggregate(plain, 0, 0, false), expected);
  }
});

const PROGRESS_LINES = [
  'Building edge indexes', 'Building retainers', 'Calculating node flags', 'Calculating distances',
  'Building postorder index', 'Calculating retained sizes', 'Building dominated nodes', 'Calculating statistics',
  'Calculating samples', 'Finished processing',
].map((line) => `${line}\n`).join('');

function runChild(code) {
  return spawnSync(process.execPath, ['-e', code], { encoding: 'utf8', cwd: path.resolve(__dirname, '../..') });
}

test('verbose writes the progress lines to standard error and returns the same text', () => {
  const code = `const { aggregate } = require('.');
    const quiet = aggregate(${JSON.stringify(plain)}, 0, 0, false);
    process.stderr.write('--\\n');
    const loud = aggregate(${JSON.stringify(plain)}, 0, 0, true);
    process.stdout.write(String(quiet === loud));`;
  const child = runChild(code);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout, 'true');
  assert.strictEqual(child.stderr, `--\n${PROGRESS_LINES}`);
});

test('shape failures write their diagnostic to standard error', () => {
  const file = write('unknown-key.heapsnapshot', '{"snapshot":{"title":1}}');
  const child = runChild(`process.stdout.write(require('.').aggregate(${JSON.stringify(file)}, 0, 0, false))`);
  assert.strictEqual(child.stdout, 'Snapshot JSON parser: encountered unknown key');
  assert.strictEqual(child.stderr, 'Unknown key [title]\n');
});

test('works inside a Worker', async () => {
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    parentPort.postMessage(require(workerData.module).aggregate(workerData.file, 0, 0, false));`,
  { eval: true, workerData: { module: path.resolve(__dirname, '../..'), file: plain } });
  const [report] = await Promise.all([
    new Promise((resolve, reject) => { worker.on('message', resolve); worker.on('error', reject); }),
  ]);
  assert.strictEqual(report, ovrelin.aggregate(plain, 0, 0, false));
  await worker.terminate();
});
