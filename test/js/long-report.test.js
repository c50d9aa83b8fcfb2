'use strict';
// A report longer than the longest JavaScript string fails with one clean
// message and exit status 1 in every command and in analyze(), never a
// stack trace. The limit is lowered (./short-strings.js) so that a small
// snapshot meets it.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const ovrelin = require('../..');
const { TOO_LONG, limit } = require('../../lib/string-limit');
const { host } = require('../../lib/native');
const { pageSnapshot } = require('./snapshot-fixture');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const preload = path.join(__dirname, 'short-strings.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-long-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const page = path.join(dir, 'page.heapsnapshot');
fs.writeFileSync(page, pageSnapshot());
const out = path.join(dir, 'report.html');
const jsonLength = ovrelin.aggregate(page, 0, 0, false).length;

function ovrelinWithin(length, ...args) {
  return spawnSync(process.execPath, ['-r', preload, shim, ...args],
    { encoding: 'utf8', env: { ...process.env, OVRELIN_TEST_STRING_LIMIT: String(length) } });
}

function assertTooLong(result, args) {
  assert.strictEqual(result.status, 1, `${args.join(' ')}: ${result.stderr}`);
  assert.strictEqual(result.stdout, '', args.join(' '));
  assert.match(result.stderr, /^([^\n]*: )?ovrelin: the report is longer than the longest JavaScript string\n$/,
    args.join(' '));
  assert.ok(!fs.existsSync(out), args.join(' '));
}

test('every command fails cleanly when the report is longer than a string may be', () => {
  const commands = [['aggregate', page], ['aggregate', page, '--json'], ['aggregate', page, '--detached'],
    ['aggregate', page, '--detached', '--json'], ['diff', page, page], ['diff', page, page, '--json', '--objects'],
    ['report', page, '-o', out], ['report', '--diff', page, page, '-o', out],
    ['objects', page], ['objects', page, 'Foo', '--json'], ['why', page, 'Foo'], ['why', page, '@7', '--json'],
    ['stats', page], ['stats', page, '--json'], ['diff', page, page, '--why'], ['diff', page, page, '--why', '--json'],
    ['leaks', page, page], ['leaks', page, page, page, '--json'], ['report', '--leaks', page, page, page, '-o', out]];
  for (const args of commands) assertTooLong(ovrelinWithin(10, ...args), args);
  // The report fits but not the page made of it.
  const json = ovrelinWithin(jsonLength, 'aggregate', page, '--json', '--strict', '--scope', 'page');
  assert.strictEqual(json.status, 0, json.stderr);
  assert.strictEqual(json.stdout, `${ovrelin.aggregate(page, 0, 0, false)}\n`);
  for (const args of [['report', page, '-o', out], ['report', '--diff', page, page, '-o', out]]) {
    assertTooLong(ovrelinWithin(4 * jsonLength, ...args), args);
  }
  // Each query of why fits, but not the JSON made of them.
  const { snapshot } = host().load(page, {});
  const parts = [snapshot.paths(7, 0), snapshot.dominators(7)].map(({ json: text }) => text.length);
  snapshot.close();
  const why = ['why', page, '@7', '--json'];
  assertTooLong(ovrelinWithin(Math.max(...parts), ...why), why);
  const fits = ovrelinWithin(1 << 20, 'report', page, '-o', out);
  assert.strictEqual(fits.status, 0, fits.stderr);
  assert.ok(fs.statSync(out).size > 4 * jsonLength);
});

// A query on a snapshot opened for it.
const opened = (query) => async () => {
  const snapshot = await ovrelin.open(page);
  try {
    return await query(snapshot);
  } finally {
    await snapshot.close();
  }
};

test('analyze(), open()\'s queries, diff() and findLeaks() reject with the same message', async (t) => {
  const longest = limit.length;
  t.after(() => { limit.length = longest; });
  const calls = [() => ovrelin.analyze(page), opened((snapshot) => snapshot.classes()),
    opened((snapshot) => snapshot.objects('Foo')), opened((snapshot) => snapshot.statistics()),
    () => ovrelin.diff(page, page, { why: true }), () => ovrelin.findLeaks({ baseline: page, target: page })];
  for (const call of calls) {
    limit.length = 10;
    await assert.rejects(call(), { message: TOO_LONG, code: 'ERR_OVRELIN_TOO_LARGE' }, String(call));
    limit.length = longest;
    await call();
  }
});
