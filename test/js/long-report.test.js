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
    ['report', page, '-o', out], ['report', '--diff', page, page, '-o', out]];
  for (const args of commands) assertTooLong(ovrelinWithin(10, ...args), args);
  // The report fits but not the page made of it.
  const json = ovrelinWithin(jsonLength, 'aggregate', page, '--json');
  assert.strictEqual(json.status, 0, json.stderr);
  assert.strictEqual(json.stdout, `${ovrelin.aggregate(page, 0, 0, false)}\n`);
  for (const args of [['report', page, '-o', out], ['report', '--diff', page, page, '-o', out]]) {
    assertTooLong(ovrelinWithin(4 * jsonLength, ...args), args);
  }
  const fits = ovrelinWithin(1 << 20, 'report', page, '-o', out);
  assert.strictEqual(fits.status, 0, fits.stderr);
  assert.ok(fs.statSync(out).size > 4 * jsonLength);
});

test('analyze() rejects with the same message', async (t) => {
  const longest = limit.length;
  t.after(() => { limit.length = longest; });
  limit.length = jsonLength;
  await assert.rejects(ovrelin.analyze(page), { message: TOO_LONG });
  limit.length = longest;
  assert.strictEqual((await ovrelin.analyze(page)).scope, 'page');
});
