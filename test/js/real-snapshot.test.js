'use strict';
// End to end on a real snapshot written by v8.writeHeapSnapshot().

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { aggregate } = require('../..');

const INSTANCES = 1000;

test('a known workload: the class appears with exactly its instance count', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-real-'));
  try {
    const file = path.join(dir, 'workload.heapsnapshot');
    execFileSync(process.execPath, ['-e', `
      class LeakyHolder { constructor(i) { this.label = 'holder-' + i + '-' + 'x'.repeat(20); } }
      globalThis.kept = Array.from({ length: ${INSTANCES} }, (_, i) => new LeakyHolder(i));
      require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
    const gzipFile = `${file}.gz`;
    fs.writeFileSync(gzipFile, zlib.gzipSync(fs.readFileSync(file)));

    const plainReport = aggregate(file, 0, 0, false);
    assert.strictEqual(aggregate(gzipFile, 0, 2, false), plainReport);
    const holder = JSON.parse(plainReport).aggregate.find((r) => r.constructor === 'LeakyHolder');
    assert.ok(holder, 'LeakyHolder is in the report');
    assert.strictEqual(holder.count, INSTANCES);
    assert.ok(holder.retainedSize >= holder.shallowSize);
    assert.ok(holder.shallowSize > 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
