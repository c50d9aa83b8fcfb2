'use strict';
// A snapshot taken with allocation tracking (node --track-heap-objects):
// aggregate() refuses it as it always did; the host programs' lenient read
// takes it, plain or gzip, and the command groups its classes by allocation
// site.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync, spawnSync } = require('node:child_process');
const { host } = require('../../lib/native');
const { unknownKeys, withoutUnknownKeys } = require('./snapshot-fixture');

const INSTANCES = 300;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-tracked-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function writeSnapshot(file, flags) {
  execFileSync(process.execPath, [...flags, '-e', `
    class Tracked { constructor(i) { this.i = i; this.items = new Array(4).fill(i); } }
    globalThis.kept = Array.from({ length: ${INSTANCES} }, (_, i) => new Tracked(i));
    require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
}

const tracked = path.join(dir, 'tracked.heapsnapshot');
writeSnapshot(tracked, ['--track-heap-objects']);

function classes(report) {
  return Object.fromEntries(JSON.parse(report).aggregate.map((r) => [r.constructor, r.count]));
}

test('the snapshot carries the trace sections', () => {
  const json = JSON.parse(fs.readFileSync(tracked, 'utf8'));
  assert.ok(json.trace_tree.length > 0);
  assert.ok(json.trace_function_infos.length > 0);
  assert.ok(json.snapshot.meta.trace_node_fields.includes('children'));
});

function aggregateInChild(file) {
  return spawnSync(process.execPath, ['-e',
    'process.stdout.write(require(process.argv[1]).addon().aggregate(process.argv[2], 0, 0, false))',
    path.join(__dirname, '../../lib/native'), file], { encoding: 'utf8' });
}

test('aggregate() refuses it with the message and the line it always gave', () => {
  // Node 24 and later write a key that it refuses first, as specified; the
  // trace sections are refused in the same snapshot without that key.
  let file = tracked;
  const refused = unknownKeys(tracked);
  if (refused.length > 0) {
    const child = aggregateInChild(tracked);
    assert.strictEqual(child.stdout, 'Snapshot JSON parser: encountered unknown key');
    assert.strictEqual(child.stderr, refused.map((key) => `Unknown key [${key}]\n`).join(''));
    file = withoutUnknownKeys(tracked, path.join(dir, 'tracked-known-keys.heapsnapshot'));
  }
  const child = aggregateInChild(file);
  assert.strictEqual(child.stdout, 'Snapshot JSON parser: encountered unexpected Uint property');
  assert.strictEqual(child.stderr, 'Snapshot Property: trace_tree should have no Uint.\n');
});

test('the lenient read takes it, plain and gzip', () => {
  const { load } = host();
  const classesOf = (file) => {
    const { snapshot, error } = load(file, { compat: true });
    assert.strictEqual(error, undefined);
    try {
      return snapshot.classes('all', true).json;
    } finally {
      snapshot.close();
    }
  };
  const plain = classesOf(tracked);
  assert.ok(plain.startsWith('{'), plain);
  assert.strictEqual(classes(plain).Tracked, INSTANCES);

  const gzipped = `${tracked}.gz`;
  fs.writeFileSync(gzipped, zlib.gzipSync(fs.readFileSync(tracked)));
  assert.strictEqual(classesOf(gzipped), plain);
});

test('the command reads it by default; --by-allocation-site groups a class by where it was allocated', () => {
  const sites = path.join(dir, 'sites.heapsnapshot');
  execFileSync(process.execPath, ['--track-heap-objects', '-e', `
    class Site { constructor(i) { this.i = i; } }
    function fromLoop(n) { const made = []; for (let i = 0; i < n; i++) made.push(new Site(i)); return made; }
    function fromMap(n) { return [...Array(n).keys()].map((i) => new Site(i)); }
    globalThis.kept = [fromLoop(70), fromMap(30)];
    require('v8').writeHeapSnapshot(process.argv[1]);`, sites]);
  const command = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
  const ovrelin = (...args) => spawnSync(process.execPath, [command, ...args], { encoding: 'utf8' });
  assert.match(ovrelin('aggregate', sites, '--top', '0').stdout, /^Site +100 /m);

  const json = ovrelin('aggregate', sites, '--by-allocation-site', '--json');
  assert.strictEqual(json.status, 0, json.stderr);
  const groups = JSON.parse(json.stdout).allocationSites.filter((group) => group.constructor === 'Site');
  const callers = groups.map((group) => [group.count,
    group.stack.find((frame) => frame.functionName.startsWith('from')).functionName]).sort((a, b) => b[0] - a[0]);
  assert.deepStrictEqual(callers, [[70, 'fromLoop'], [30, 'fromMap']]);
  const loop = groups.find((group) => group.count === 70);
  assert.deepStrictEqual(loop.stack[0], { functionName: 'fromLoop', scriptName: '[eval]', line: 3, column: 22 });
  // Where the objects' constructor is: the same for every Site.
  assert.deepStrictEqual(loop.location, { script: '[eval]', line: 2, column: 29 });

  const table = ovrelin('aggregate', sites, '--by-allocation-site', '--top', '0').stdout;
  assert.match(table, /^Site +70 +[\d.]+ [KM]?i?B +fromLoop \(\[eval\]:3:22\)\n {4}defined at \[eval\]:2:29\n {4}at /m);

  const untracked = ovrelin('aggregate', path.join(__dirname, '..', 'fixtures', 'dominator-reproducer.heapsnapshot'),
    '--by-allocation-site');
  assert.strictEqual(untracked.status, 1);
  assert.match(untracked.stderr, /: the snapshot has no allocation traces: take it with node --track-heap-objects/);
});
