'use strict';
// End to end on a real snapshot written by v8.writeHeapSnapshot().

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { aggregate, analyze } = require('../..');
const { unknownKeys } = require('./snapshot-fixture');

const INSTANCES = 1000;
const BIN = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');

test('a known workload: the class appears with exactly its instance count', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-real-'));
  try {
    const file = path.join(dir, 'workload.heapsnapshot');
    execFileSync(process.execPath, ['-e', `
      class LeakyHolder { constructor(i) { this.label = 'holder-' + i + '-' + 'x'.repeat(20); } }
      globalThis.kept = Array.from({ length: ${INSTANCES} }, (_, i) => new LeakyHolder(i));
      require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
    const gzipFile = `${file}.gz`;
    fs.writeFileSync(gzipFile, zlib.gzipSync(fs.readFileSync(file)));

    // Node 24 and later write a key that aggregate() refuses, as specified:
    // then analyze() with scope 'page', which counts the same objects, gives the classes.
    const refused = unknownKeys(file).length > 0;
    const classesOf = async (input, format) => {
      const report = aggregate(input, 0, format, false);
      if (!refused) return JSON.parse(report).aggregate;
      assert.strictEqual(report, 'Snapshot JSON parser: encountered unknown key');
      return (await analyze(input, { scope: 'page' })).aggregate;
    };
    const plain = await classesOf(file, 0);
    assert.deepStrictEqual(await classesOf(gzipFile, 2), plain);
    const holder = plain.find((r) => r.constructor === 'LeakyHolder');
    assert.ok(holder, 'LeakyHolder is in the report');
    assert.strictEqual(holder.count, INSTANCES);
    assert.ok(holder.retainedSize >= holder.shallowSize);
    assert.ok(holder.shallowSize > 0);

    // The host surfaces with threads: the same report as on one thread.
    const command = (...args) => execFileSync(process.execPath, [BIN, 'aggregate', ...args, '--json', '--top', '0']);
    for (const input of [file, gzipFile]) {
      const alone = command(input, '--threads', '1');
      for (const threads of ['2', '8']) assert.deepStrictEqual(command(input, '--threads', threads), alone);
    }
    const [alone, withThreads] = await Promise.all([1, 4].map((threads) => analyze(gzipFile, { threads })));
    assert.deepStrictEqual(withThreads, alone);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
