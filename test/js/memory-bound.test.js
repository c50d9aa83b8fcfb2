'use strict';
// The memory budget holds: under --max-memory the child's peak resident
// memory stays within the budget plus 64 MiB above an idle Node's,
// whatever the input asks for, in each of the four ways a read or a query
// once took more: a skipped value, a long string, a list grown step by
// step past a wrong header, and a query's answer. Each input is a few MB of
// gzip at the most; each would take several times the bound without the
// accounting that these tests hold. OVRELIN_SHOW_PEAKS=1 prints each peak
// against its bound.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const ovrelin = require('../..');
const { pageSnapshot } = require('./snapshot-fixture');
const { MIB, measured, boundOf } = require('./peak-rss');

const root = path.resolve(__dirname, '..', '..');
const shim = path.join(root, 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-bound-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const budgetMessage = (bytes) => `ovrelin: the snapshot needs more than the memory budget of ${bytes} bytes`;
const answerMessage = (bytes) =>
  `ovrelin: the answer needs more memory than the budget of ${bytes} bytes leaves for it`;

// A gzip file of members: `before`, `count` members of 1 MiB of `piece`
// repeated (about 1 KB each), then `after`.
function gzipFile(name, before, piece, count, after) {
  const member = zlib.gzipSync(piece.repeat(MIB / piece.length), { level: 9 });
  const file = path.join(dir, name);
  fs.writeFileSync(file, Buffer.concat([zlib.gzipSync(before), ...Array(count).fill(member), zlib.gzipSync(after)]));
  assert.ok(fs.statSync(file).size < 3 * MIB);
  return file;
}

// The command under `budget` (a number of bytes): its run and peak, held to the bound.
function underBudget(budget, ...args) {
  const run = measured([shim, ...args, '--max-memory', String(budget)], { cwd: root, timeout: 120000 });
  assert.strictEqual(run.signal, null, run.stderr);
  assert.ok(run.peakBytes <= boundOf(budget),
    `${args.join(' ')}: a peak of ${(run.peakBytes / MIB).toFixed(1)} MiB, past ${(boundOf(budget) / MIB).toFixed(1)}`);
  if (process.env.OVRELIN_SHOW_PEAKS) {
    console.error(`peak of ${args.slice(0, 3).join(' ')}: ${(run.peakBytes / MIB).toFixed(1)} MiB, ` +
      `bound ${(boundOf(budget) / MIB).toFixed(1)} MiB`);
  }
  return run;
}

const page = pageSnapshot();

test('a skipped value is dropped as it is read: 256 MiB under an unknown key, read within 32 MiB', () => {
  const file = gzipFile('skipped.heapsnapshot.gz', '{"future":"', 'a', 256, `",${page.slice(1)}`);
  const run = underBudget(32 * MIB, 'aggregate', file, '--json');
  assert.strictEqual(run.status, 0, run.stderr);
  const plain = path.join(dir, 'page.heapsnapshot');
  fs.writeFileSync(plain, page);
  assert.deepStrictEqual(JSON.parse(run.stdout).aggregate, JSON.parse(ovrelin.aggregate(plain, 0, 0, false)).aggregate);
});

test('a string is counted as it grows: an entry of "strings" of 256 MiB is refused under 32 MiB', () => {
  const file = gzipFile('long-string.heapsnapshot.gz', '{"strings":["', 's', 256, `"],${page.slice(1)}`);
  const run = underBudget(32 * MIB, 'aggregate', file);
  assert.strictEqual(run.status, 1);
  assert.strictEqual(run.stderr, `${file}: ${budgetMessage(32 * MIB)}\n`);
});

test('a growth counts the block it leaves: a nodes array past its header of one node stops at 256 MiB', () => {
  const start = page.indexOf('"nodes":[') + '"nodes":['.length;
  const file = gzipFile('grown.heapsnapshot.gz', page.slice(0, start), '0,', 512, page.slice(start));
  const run = underBudget(256 * MIB, 'aggregate', file);
  assert.strictEqual(run.status, 1);
  assert.strictEqual(run.stderr, `${file}: ${budgetMessage(256 * MIB)}\n`);
});

// A window holding `count` items, each also holding one target: the
// target (@7) has `count` retainers and as many paths.
function heldByMany(count) {
  const strings = ['', '(GC roots)', 'Window', 'Item', 'h', 'next', 'window'];
  // type, name, id, self_size, edge_count, trace_node_id, detachedness
  const nodes = ['9,0,1,0,2,0,0', '9,1,3,0,0,0,0', `3,2,5,8,${count},0,0`, '3,3,7,4,0,0,0'];
  const edges = ['1,0,7', '5,6,14'];
  for (let k = 0; k < count; k++) {
    nodes.push(`3,3,${9 + 2 * k},4,1,0,0`);
    edges.push(`2,4,${(4 + k) * 7}`);
  }
  for (let k = 0; k < count; k++) edges.push('2,5,21');
  const head = { meta: JSON.parse(page).snapshot.meta, node_count: nodes.length, edge_count: edges.length,
    trace_function_count: 0 };
  const json = `{"snapshot":${JSON.stringify(head)},"nodes":[${nodes.join(',')}],"edges":[${edges.join(',')}],` +
    `"trace_function_infos":[],"trace_tree":[],"samples":[],"locations":[],"strings":${JSON.stringify(strings)}}`;
  const file = path.join(dir, 'held-by-many.heapsnapshot.gz');
  fs.writeFileSync(file, zlib.gzipSync(json));
  return file;
}

test("a query's answer counts: every one of 400 000 objects, or 400 000 paths, fail early under 128 MiB", () => {
  const file = heldByMany(400000);
  for (const args of [['objects', file, 'Item', '--top', '0'], ['why', file, '@7', '--paths', '3000000']]) {
    const run = underBudget(128 * MIB, ...args);
    assert.strictEqual(run.status, 1, args.join(' '));
    assert.strictEqual(run.stderr, `${file}: ${answerMessage(128 * MIB)}\n`);
  }
  // Asking for less, the same snapshot answers.
  const few = underBudget(128 * MIB, 'why', file, '@7', '--paths', '3', '--json');
  assert.strictEqual(few.status, 0, few.stderr);
  assert.strictEqual(JSON.parse(few.stdout).paths.length, 4);
});
