'use strict';
// Bounded memory: a gzip bomb made here (2 MB that expand to a billion
// numbers) stops at the memory budget in analyze() and in the command,
// without the allocation, which a child under `ulimit -v` could not make;
// and analyze() loads at most `concurrency` snapshots at once.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { setImmediate: tick } = require('node:timers/promises');
const ovrelin = require('../..');
const { acquireSlot, mostAtOnce, runningAnalyses } = require('../../lib/analysis-slots');
const { snapshotJson, pageSnapshot } = require('./snapshot-fixture');
const { underAddressLimit } = require('./address-limit');

const root = path.resolve(__dirname, '..', '..');
const shim = path.join(root, 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-memory-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const MIB = 1 << 20;
const BUDGET = 64 * MIB;
const budgetMessage = `ovrelin: the snapshot needs more than the memory budget of ${BUDGET} bytes`;

// A page whose nodes array starts with 2^30 zeros that its header does not
// claim: one member with the text before them, 1024 copies of a member of
// 2^20 zeros (2 KB each), one with the rest. Reading it whole needs 4 GiB.
const bomb = path.join(dir, 'bomb.heapsnapshot.gz');
{
  const json = pageSnapshot();
  const start = json.indexOf('"nodes":[') + '"nodes":['.length;
  const zeros = zlib.gzipSync('0,'.repeat(MIB), { level: 9 });
  fs.writeFileSync(bomb, Buffer.concat([zlib.gzipSync(json.slice(0, start)), ...Array(1024).fill(zeros),
    zlib.gzipSync(json.slice(start))]));
}

// `args` run by node in a child left 1 GiB of address space beyond its
// own: the bomb read whole would need four times that.
function underUlimit(args, options) {
  const result = underAddressLimit(args, 1 << 30, { cwd: root, timeout: 60000, ...options });
  assert.strictEqual(result.signal, null, result.stderr);
  return result;
}

test('a gzip bomb stops at the budget in the command and in analyze(), under a ulimit', {
  skip: process.platform !== 'linux' && 'ulimit -v is for Linux',
}, () => {
  assert.ok(fs.statSync(bomb).size < 3 * MIB);
  for (const size of ['64M', String(BUDGET)]) {
    const run = underUlimit([shim, 'aggregate', bomb, '--max-memory', size]);
    assert.strictEqual(run.status, 1, run.stderr);
    assert.strictEqual(run.stdout, '');
    assert.strictEqual(run.stderr, `${bomb}: ${budgetMessage}\n`);
  }
  const analysed = underUlimit(['-e', `require('ovrelin').analyze(${JSON.stringify(bomb)}, { maxMemory: ${BUDGET} })
    .then(() => process.exit(3), (error) => { process.stdout.write(error.message); });`], { worker: true });
  assert.strictEqual(analysed.status, 0, analysed.stderr);
  assert.strictEqual(analysed.stdout, budgetMessage);
  // The cap is real: without a budget the read runs out of memory.
  const unbounded = underUlimit([shim, 'aggregate', bomb]);
  assert.strictEqual(unbounded.status, 1);
  assert.strictEqual(unbounded.stderr, `${bomb}: ovrelin: not enough memory to analyse the snapshot\n`);
});

test('the budget leaves a snapshot that fits alone, and a diff checks both', async () => {
  const page = path.join(dir, 'page.heapsnapshot');
  fs.writeFileSync(page, pageSnapshot());
  const { aggregate, scope } = await ovrelin.analyze(page, { maxMemory: MIB, scope: 'page' });
  assert.deepStrictEqual({ aggregate, scope }, { ...JSON.parse(ovrelin.aggregate(page, 0, 0, false)), scope: 'page' });
  const tiny = await ovrelin.analyze(page, { maxMemory: 64 }).then(() => 'resolved', (error) => error.message);
  assert.strictEqual(tiny, 'ovrelin: the snapshot needs more than the memory budget of 64 bytes');
  const over = `${bomb}: ovrelin: the snapshot needs more than the memory budget of ${MIB} bytes\n`;
  const commands = [['diff', page, bomb], ['objects', bomb], ['why', bomb, '@1'], ['stats', bomb],
    ['leaks', page, bomb], ['report', '--leaks', page, page, bomb, '-o', path.join(dir, 'leaks.html')]];
  for (const args of commands) {
    const run = spawnSync(process.execPath, [shim, ...args, '--max-memory', '1M'], { encoding: 'utf8' });
    assert.strictEqual(run.status, 1, args.join(' '));
    assert.strictEqual(run.stderr, over, args.join(' '));
  }
  const calls = [() => ovrelin.open(bomb, { maxMemory: MIB }), () => ovrelin.diff(page, bomb, { maxMemory: MIB }),
    () => ovrelin.findLeaks({ baseline: page, target: bomb }, { maxMemory: MIB })];
  for (const call of calls) await assert.rejects(call(), { message: over.slice(`${bomb}: `.length, -1) });
});

test("the budget counts the model's arrays before they are built, not only the read's", async () => {
  // A window holding N objects by index: the read keeps 10 words for each
  // (7 node fields, 3 edge fields), the model allocates 17.5 more at its
  // peak (14 per node, 3.5 per edge).
  const N = 20000;
  const nodes = [{ type: 'synthetic', name: '' }, { type: 'object', name: 'Window', size: 8 }];
  const edges = [[0, 'shortcut', 'window', 1]];
  for (let at = 0; at < N; at++) {
    edges.push([1, 'element', at, nodes.length]);
    nodes.push({ type: 'object', name: 'Item', size: 4 });
  }
  const file = path.join(dir, 'items.heapsnapshot');
  fs.writeFileSync(file, snapshotJson(nodes, edges));
  const refused = 15 * 4 * N;
  await assert.rejects(ovrelin.analyze(file, { maxMemory: refused }),
    { message: `ovrelin: the snapshot needs more than the memory budget of ${refused} bytes` });
  const { aggregate } = await ovrelin.analyze(file, { maxMemory: 32 * 4 * N });
  assert.strictEqual(aggregate.find((record) => record.constructor === 'Item').count, N);
});

test('analysis slots: at most the allowed number at once, first come first served', async () => {
  const cores = os.availableParallelism();
  assert.strictEqual(mostAtOnce(0), Math.min(cores, 4));
  assert.strictEqual(mostAtOnce(1), 1);
  assert.strictEqual(mostAtOnce(1e6), cores);

  const started = [];
  const releases = [];
  for (const name of ['a', 'b', 'c']) {
    acquireSlot(1).then((release) => { started.push(name); releases.push(release); });
  }
  await tick();
  assert.deepStrictEqual(started, ['a']);
  releases[0]();
  releases[0]();  // a second call gives back nothing more
  await tick();
  assert.deepStrictEqual(started, ['a', 'b']);
  assert.strictEqual(runningAnalyses(), 1);
  releases[1]();
  await tick();
  releases[2]();
  assert.deepStrictEqual(started, ['a', 'b', 'c']);
  assert.strictEqual(runningAnalyses(), 0);
});

test('analyze() calls at once load at most `concurrency` snapshots, and a failure gives its slot back', async () => {
  const page = path.join(dir, 'slots.heapsnapshot');
  fs.writeFileSync(page, pageSnapshot());
  // Fails once loading, holding a slot (a file that cannot be read fails before).
  const broken = path.join(dir, 'broken.heapsnapshot');
  fs.writeFileSync(broken, '{"snapshot":');
  const report = await ovrelin.analyze(page);
  for (const concurrency of [1, 2]) {
    let most = 0;
    const watch = setInterval(() => { most = Math.max(most, runningAnalyses()); }, 1);
    const calls = Array.from({ length: 6 }, (_, at) => ovrelin.analyze(at === 2 ? broken : page, { concurrency })
      .catch((error) => error.message));
    const results = await Promise.all(calls);
    clearInterval(watch);
    assert.ok(most >= 1 && most <= concurrency, `${most} at once with concurrency ${concurrency}`);
    assert.strictEqual(runningAnalyses(), 0);
    assert.strictEqual(results[2], ovrelin.aggregate(broken, 0, 0, false));
    for (const at of [0, 1, 3, 4, 5]) assert.deepStrictEqual(results[at], report);
  }
});

test('open() holds a slot while it loads, not while its handle waits; findLeaks() and diff() give theirs back', async () => {
  const page = path.join(dir, 'open.heapsnapshot');
  fs.writeFileSync(page, pageSnapshot());
  const broken = path.join(dir, 'open-broken.heapsnapshot');
  fs.writeFileSync(broken, '{"snapshot":');
  // With one slot, a second handle opens while the first is still open.
  const first = await ovrelin.open(page, { concurrency: 1 });
  const second = await ovrelin.open(page, { concurrency: 1 });
  assert.strictEqual(runningAnalyses(), 0);
  assert.deepStrictEqual(await second.statistics(), await first.statistics());
  await Promise.all([first.close(), second.close()]);
  let most = 0;
  const watch = setInterval(() => { most = Math.max(most, runningAnalyses()); }, 1);
  const results = await Promise.all([
    ...Array.from({ length: 3 }, () => ovrelin.findLeaks({ baseline: page, target: page }, { concurrency: 1 })),
    ...Array.from({ length: 3 }, () => ovrelin.diff(page, page, { concurrency: 1 })),
    ovrelin.open(broken, { concurrency: 1 }).catch((error) => error.message),
  ]);
  clearInterval(watch);
  assert.strictEqual(most, 1);
  assert.strictEqual(runningAnalyses(), 0);
  assert.strictEqual(results[6], ovrelin.aggregate(broken, 0, 0, false));
});
