// import from 'ovrelin' in an ES module: the named and default exports are
// the CommonJS ones, and analyze() works from here too.

import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import ovrelinDefault, { aggregate, analyze, open, diff, findLeaks } from 'ovrelin';

const require = createRequire(import.meta.url);

test('the named and default exports are those of require("ovrelin")', () => {
  const fromRequire = require('ovrelin');
  assert.strictEqual(aggregate, fromRequire.aggregate);
  assert.strictEqual(analyze, fromRequire.analyze);
  assert.deepStrictEqual([open, diff, findLeaks], [fromRequire.open, fromRequire.diff, fromRequire.findLeaks]);
  assert.strictEqual(ovrelinDefault, fromRequire);
});

test('analyze() from an ES module', async () => {
  const { pageSnapshot } = require('./snapshot-fixture.js');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-esm-'));
  try {
    const file = path.join(dir, 'page.heapsnapshot');
    fs.writeFileSync(file, pageSnapshot());
    const { statistics, ...classes } = await analyze(file, { scope: 'page' });
    assert.deepStrictEqual(classes, { ...JSON.parse(aggregate(file, 0, 0, false)), scope: 'page', warnings: [] });
    assert.strictEqual(statistics.totalSize, 144);
    await assert.rejects(analyze(file, { maxStringLength: -1 }), TypeError);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
