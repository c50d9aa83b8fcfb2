'use strict';
// The host addon's surface as JavaScript sees it: load() and the snapshot
// handle, failures as values and misuse as exceptions, close(), the texts of
// the queries against aggregate(), standard input, and Workers.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { pageSnapshot, snapshotJson, DAMAGED_GZIP } = require('../js/snapshot-fixture');

const native = require('../../lib/native');

const HOST = native.locate('ovrelin_host');
const host = native.host();
const { aggregate } = native.addon();

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-host-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

const plain = write('page.heapsnapshot', pageSnapshot());
const gzipped = write('page-compressed', zlib.gzipSync(fs.readFileSync(plain)));
const OPTIONS = { maxStringLength: 0, gzip: 'auto', verbose: false, compat: false };

function open(file, options = OPTIONS) {
  const loaded = host.load(file, options);
  assert.ok(loaded.snapshot, `${file}: ${loaded.error}`);
  return loaded.snapshot;
}

test('classes without the scope key is the text of aggregate(), plain or gzip', () => {
  const report = aggregate(plain, 0, 0, false);
  for (const file of [plain, gzipped]) {
    const snapshot = open(file);
    assert.deepStrictEqual(snapshot.classes('page', false), { json: report, scope: 'page' });
    assert.deepStrictEqual(snapshot.classes('auto', true),
      { json: `${report.slice(0, -1)},"scope":"page"}`, scope: 'page' });
    assert.strictEqual(snapshot.hasPageOwnedNodes(), true);
    snapshot.close();
  }
  const short = open(plain, { ...OPTIONS, maxStringLength: 2 });
  assert.strictEqual(short.classes('page', false).json, aggregate(plain, 2, 0, false));
});

test('a snapshot that cannot be read or analysed is an { error, code }, never a throw', () => {
  const broken = write('broken.heapsnapshot', pageSnapshot().replace('"type","name"', '"type","nom"'));
  const cases = [
    [path.join(dir, 'missing'), OPTIONS, 'No such file or directory', 'ENOENT'],
    [dir, OPTIONS, 'is a directory', 'EISDIR'],
    [broken, OPTIONS, aggregate(broken, 0, 0, false), 'ERR_OVRELIN_INCONSISTENT_SNAPSHOT'],
    [gzipped, { ...OPTIONS, gzip: false }, aggregate(gzipped, 0, 0, false), 'ERR_OVRELIN_PARSE'],
    // Forced to read gzip, a plain file is no gzip data, where aggregate() inflates it as raw deflate data.
    [plain, { ...OPTIONS, gzip: true }, DAMAGED_GZIP, 'ERR_OVRELIN_PARSE'],
    [plain, { ...OPTIONS, maxMemory: 100 }, 'ovrelin: the snapshot needs more than the memory budget of 100 bytes',
      'ERR_OVRELIN_MEMORY_BUDGET'],
  ];
  for (const [file, options, error, code] of cases) {
    assert.deepStrictEqual(host.load(file, options), { error, code, warnings: [] }, file);
  }
  // A budget past 4 GiB is not cut to 32 bits.
  open(plain, { ...OPTIONS, maxMemory: 2 ** 32 + 100 }).close();
});

test('misuse throws a TypeError with a code; a closed handle throws an Error', () => {
  const snapshot = open(plain);
  const misuse = [
    () => host.load(plain, { ...OPTIONS, threads: 257 }),
    () => host.load(plain, { ...OPTIONS, threads: -1 }),
    () => snapshot.objects('Foo', 'size', 5, 'all'),
    () => snapshot.objects('Foo', 'retained', -1, 'all'),
    () => snapshot.strings('all', 2),
    () => snapshot.paths(7),
    () => host.load(42, OPTIONS),
    () => host.load('', OPTIONS),
    () => host.load(`${plain}\0`, OPTIONS),
    () => host.load(plain, 'gzip'),
    () => host.load(plain, { ...OPTIONS, gzip: 'yes' }),
    () => host.load(plain, { ...OPTIONS, maxStringLength: -1 }),
    () => host.load(plain, { ...OPTIONS, verbose: 1 }),
    () => host.load(plain, { ...OPTIONS, maxMemory: -1 }),
    () => host.load(plain, { ...OPTIONS, maxMemory: 1.5 }),
    () => host.load(plain, { ...OPTIONS, maxMemory: 2 ** 53 }),
    () => host.load(plain, { ...OPTIONS, maxMemory: '1G' }),
    () => snapshot.classes('everything', false),
    () => snapshot.classes('page'),
    () => snapshot.diff(snapshot, 'auto', false),
    () => snapshot.diff({}, 'page', false),
    () => snapshot.classes('page', false, undefined, 'yes'),
    () => snapshot.objects('Foo', 'retained', 5, 'all', 'tag', 1),
    () => snapshot.grownObjects(snapshot, 'auto'),
    () => new snapshot.constructor(),
    () => host.findLeaks(snapshot, {}, null, {}),
    () => host.findLeaks(snapshot, snapshot, 'final', {}),
    () => host.findLeaks(snapshot, snapshot, null, 'options'),
    () => host.findLeaks(snapshot, snapshot, null, { classes: ['A', 7] }),
    () => host.findLeaks(snapshot, snapshot, null, { failOverBytes: 1.5 }),
    () => host.findLeaks(snapshot, snapshot, null, { includeInternal: 'yes' }),
  ];
  for (const call of misuse) {
    assert.throws(call, (error) => error instanceof TypeError && error.code === 'ERR_INVALID_ARG_VALUE',
      call.toString());
  }
  // V8 itself refuses a receiver that is no handle.
  assert.throws(() => snapshot.classes.call({}, 'page', false), TypeError);
  snapshot.close();
  for (const call of [() => snapshot.classes('page', false), () => snapshot.hasDetachedness(), () => snapshot.close(),
    () => open(plain).diff(snapshot, 'page', false), () => host.findLeaks(open(plain), snapshot, null, {})]) {
    assert.throws(call, (error) => error instanceof Error && !(error instanceof TypeError) &&
      error.code === 'ERR_OVRELIN_CLOSED' && error.message === 'ovrelin: the snapshot is closed', call.toString());
  }
});

test("load() takes the bounds of the option table's numbers, and no more", () => {
  const { OPTIONS: TABLE } = require('../../lib/options');
  for (const name of ['maxStringLength', 'maxMemory', 'threads']) {
    const { most } = TABLE.find((option) => option.name === name).kind;
    open(plain, { ...OPTIONS, [name]: most }).close();
    assert.throws(() => host.load(plain, { ...OPTIONS, [name]: most + 1 }), { name: 'TypeError',
      code: 'ERR_INVALID_ARG_VALUE', message: new RegExp(`^load\\(\\): options\\.${name} must be `) }, name);
  }
});

test("the queries about an object take ids up to the option table's bound, and no more", () => {
  const { most } = require('../../lib/options').OPTIONS.find((option) => option.name === 'id').kind;
  const snapshot = open(plain);
  for (const ask of [(id) => snapshot.retainers(id), (id) => snapshot.paths(id, 0), (id) => snapshot.dominators(id)]) {
    assert.deepStrictEqual(ask(most), { error: `No object has the id @${most}`, code: 'ERR_OVRELIN_NO_OBJECT' });
    // most + 1 is most as a number.
    for (const id of [most + 2, -1, 1.5, '1']) {
      assert.throws(() => ask(id), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE',
        message: /^\w+\(\): argument 1 must be a whole number from 0 to 9007199254740992$/ }, String(id));
    }
  }
  snapshot.close();
});

test('the scope is asked per query: all, then page again, on one handle', () => {
  // Window is the page's; Loose hangs off the root by a property edge only.
  const file = write('loose.heapsnapshot', snapshotJson(
    [{ type: 'synthetic', name: '' }, { type: 'object', name: 'Window', size: 8 }, { type: 'object', name: 'Loose', size: 4 }],
    [[0, 'shortcut', 'window', 1], [0, 'property', 'loose', 2]]));
  const snapshot = open(file);
  const page = snapshot.classes('page', true);
  const all = snapshot.classes('all', true);
  assert.match(all.json, /"constructor":"Loose"/);
  assert.doesNotMatch(page.json, /Loose/);
  assert.deepStrictEqual(snapshot.classes('page', true), page);
  assert.deepStrictEqual(snapshot.detachedClasses(), { json: '{"detached":[]}' });
  assert.strictEqual(snapshot.classes('page', false).json, aggregate(file, 0, 0, false));
  snapshot.close();
});

test('classes() asked again with the same options answers what a fresh handle answers', () => {
  // Two DOM elements of one tag, so that each naming gives its own table,
  // and a located object outside the page, so that the split by location does.
  const doc = JSON.parse(snapshotJson(
    [{ type: 'synthetic', name: '' }, { type: 'object', name: 'Window', size: 8 },
      { type: 'native', name: '<div id="a">', size: 4 }, { type: 'native', name: '<div id="b">', size: 6 },
      { type: 'object', name: 'Loose', size: 2 }],
    [[0, 'shortcut', 'window', 1], [1, 'property', 'a', 2], [1, 'property', 'b', 3], [0, 'property', 'loose', 4]]));
  doc.locations = [4 * 7, 1, 2, 3];
  const file = write('dom.heapsnapshot', JSON.stringify(doc));
  const asked = [];
  for (const scope of ['page', 'all', 'auto']) {
    for (const withScope of [false, true]) {
      for (const naming of [undefined, 'tag', 'markup']) {
        for (const byLocation of [false, true]) asked.push([scope, withScope, naming, byLocation]);
      }
    }
  }
  const fresh = (args) => {
    const snapshot = open(file);
    const answer = snapshot.classes(...args);
    snapshot.close();
    return answer;
  };
  const expected = asked.map(fresh);
  assert.strictEqual(new Set(expected.map(({ json }) => json)).size, 12, 'each scope, naming and split its own text');
  const snapshot = open(file);
  // Twice over, the second time in the reverse order, the first answers kept.
  for (const order of [asked.keys(), [...asked.keys()].reverse()]) {
    for (const at of order) assert.deepStrictEqual(snapshot.classes(...asked[at]), expected[at], String(asked[at]));
  }
  snapshot.close();
});

test('diff of a handle against itself changes nothing; objects adds the object view', () => {
  const older = open(plain);
  const newer = open(gzipped);
  const { json } = newer.diff(older, 'page', false);
  const report = JSON.parse(json);
  assert.deepStrictEqual(Object.keys(report), ['diffResult', 'scope']);
  assert.deepStrictEqual(report.diffResult.diff, []);
  const withObjects = newer.diff(older, 'all', true).json;
  assert.ok(withObjects.endsWith(',"objectDiff":[],"scope":"all"}'), withObjects);
  older.close();
  newer.close();
});

test('findLeaks of one snapshot three times finds nothing new; the thresholds come back in the report', () => {
  const snapshot = open(plain);
  const report = JSON.parse(host.findLeaks(snapshot, snapshot, snapshot, { failOverBytes: 2 ** 40 }).json);
  assert.deepStrictEqual([report.suspects.count, report.findings, report.failed], [0, [], false]);
  assert.deepStrictEqual(report.thresholds, { failOverBytes: 2 ** 40, failOverCount: null });
  assert.deepStrictEqual(report.unrelated, []);
  assert.strictEqual(report.last, 'final');
  assert.strictEqual(JSON.parse(host.findLeaks(snapshot, snapshot, undefined).json).last, 'target');
  snapshot.close();
});

test("'-' reads standard input, gzip recognised through the pipe", () => {
  const script = `const host = require(${JSON.stringify(HOST)});
    const { snapshot, error } = host.load('-', ${JSON.stringify(OPTIONS)});
    process.stdout.write(error === undefined ? snapshot.classes('page', false).json : 'error: ' + error);`;
  const result = spawnSync(process.execPath, ['-e', script], { input: fs.readFileSync(gzipped), encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stderr);
  assert.strictEqual(result.stdout, aggregate(plain, 0, 0, false));
});

test('loads in Workers, each with its own instance; unclosed handles go with the Worker', async () => {
  const script = `const { parentPort, workerData } = require('node:worker_threads');
    const host = require(workerData.addon);
    host.load(workerData.file, workerData.options);  // never closed
    parentPort.postMessage(host.load(workerData.file, workerData.options).snapshot.classes('page', false).json);`;
  const runs = [1, 2, 3].map(() => new Promise((resolve, reject) => {
    const worker = new Worker(script, { eval: true, workerData: { addon: HOST, file: gzipped, options: OPTIONS } });
    let json;
    worker.once('message', (message) => { json = message; });
    worker.once('error', reject);
    worker.once('exit', (code) => resolve({ code, json }));
  }));
  for (const { code, json } of await Promise.all(runs)) {
    assert.strictEqual(code, 0);
    assert.strictEqual(json, aggregate(plain, 0, 0, false));
  }
});
