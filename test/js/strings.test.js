'use strict';
// The duplicated strings of a real snapshot whose workload holds known
// copies of each kind of string V8 makes: in the command's text and JSON,
// through open(), and on the report page.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const ovrelin = require('../..');
const chromium = require('./chromium');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-strings-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Texts no other object of the process holds, made of a tag that only
// the command line passes, so that the workload's source holds none. Each
// copy is made at run time, so that it is an object of its own; the
// concatenations and slices of `long` keep their kinds (a flat copy would
// be a string like the others).
const TAG = '5a1f';
const ONE_BYTE = `one-byte-copy-${TAG}`;
const TWO_BYTE = `two-byte-€-copy-${TAG}`;
const LONG = `long-copy-${TAG}-${'x'.repeat(290)}`;
const file = path.join(dir, 'strings.heapsnapshot');
execFileSync(process.execPath, ['-e', `
  const tag = process.argv[2];
  const made = (text) => text.split('').join('');
  const long = made('prefix-' + tag + '-' + 'y'.repeat(60));
  globalThis.kept = {
    oneByte: Array.from({ length: 40 }, () => made('one-byte-copy-' + tag)),
    twoByte: Array.from({ length: 30 }, () => made('two-byte-€-copy-' + tag)),
    long: Array.from({ length: 5 }, () => made('long-copy-' + tag + '-' + 'x'.repeat(290))),
    concatenated: Array.from({ length: 20 }, (_, i) => long + 'tail-' + tag + 'z'.repeat(i + 20)),
    sliced: Array.from({ length: 20 }, (_, i) => long.slice(i, i + 40)),
  };
  require('v8').writeHeapSnapshot(process.argv[1]);`, file, TAG]);

function run(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stderr);
  return result.stdout;
}

const ours = (strings) => strings.filter((entry) => entry.value.includes(TAG));

test('each kind of copy is counted by its text and size; concatenated and sliced strings are not', () => {
  const report = JSON.parse(run('strings', file, '--json', '--top', '0'));
  assert.deepStrictEqual(Object.keys(report), ['strings', 'scope']);
  assert.strictEqual(report.scope, 'all');
  const found = Object.fromEntries(ours(report.strings).map((entry) => [entry.value, entry]));
  const shownLong = `${LONG.slice(0, 200)}…`;
  assert.deepStrictEqual(Object.keys(found).sort(), [ONE_BYTE, TWO_BYTE, shownLong].sort());
  assert.deepStrictEqual([found[ONE_BYTE].count, found[TWO_BYTE].count, found[shownLong].count], [40, 30, 5]);
  for (const entry of Object.values(found)) {
    assert.strictEqual(entry.wasted, (entry.count - 1) * entry.size, entry.value);
  }
  // A two-byte copy takes two bytes a character, a one-byte copy one.
  assert.ok(found[TWO_BYTE].size > found[ONE_BYTE].size);
  assert.ok(!report.strings.some((entry) => /^\((concatenated|sliced) string\)$/.test(entry.value)));
  // The largest waste first, then the most copies.
  const order = report.strings.map((entry) => [entry.wasted, entry.count]);
  assert.deepStrictEqual(order, [...order].sort((a, b) => b[0] - a[0] || b[1] - a[1]));

  const fewer = JSON.parse(run('strings', file, '--json', '--top', '0', '--min-count', '31'));
  assert.deepStrictEqual(ours(fewer.strings).map((entry) => entry.value), [ONE_BYTE]);
  assert.ok(fewer.strings.every((entry) => entry.count >= 31));
});

test('the text: the largest waste first, each text quoted on one line, and how many --top leaves out', () => {
  const lines = run('strings', file, '--top', '3').split('\n');
  assert.strictEqual(lines[0], 'Scope: every object of the snapshot (--scope all)');
  assert.deepStrictEqual(lines[1].trim().split(/ {2,}/), ['Wasted', 'Copies', 'Size', 'String']);
  const top = JSON.parse(run('strings', file, '--json', '--top', '3')).strings;
  assert.deepStrictEqual(lines.slice(2, 5).map((line) => line.trim().split(/ {2}(?=\S)/).at(-1)),
    top.map((entry) => JSON.stringify(entry.value)));
  assert.deepStrictEqual(lines.slice(5), ['the 3 that waste the most shown (--top 0 shows all)', '']);
  const all = run('strings', file, '--top', '0', '--min-count', '40');
  assert.ok(!all.includes('shown'), all);
  assert.ok(all.includes(`  ${JSON.stringify(ONE_BYTE)}\n`), all);
  assert.strictEqual(run('strings', file, '--min-count', '1000000'), 'Scope: every object of the snapshot ' +
    '(--scope all)\nno string is held more than once\n');
});

test('open().strings() answers as the command does, with its options checked', async () => {
  const snapshot = await ovrelin.open(file);
  try {
    assert.deepStrictEqual(await snapshot.strings({ limit: 0, minCount: 5 }),
      JSON.parse(run('strings', file, '--json', '--top', '0', '--min-count', '5')));
    assert.deepStrictEqual(await snapshot.strings(), JSON.parse(run('strings', file, '--json')));
    await assert.rejects(snapshot.strings({ top: 5 }), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' });
  } finally {
    await snapshot.close();
  }
});

test('the page of one snapshot lists them in a table that sorts and filters',
  { skip: chromium.skipReason() || false }, async (t) => {
    const html = path.join(dir, 'strings.html');
    run('report', file, '-o', html);
    const context = await chromium.launch();
    t.after(() => context.close());
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(pathToFileURL(html).href);
    const texts = () => page.$$eval('#strings tbody td:first-child', (cells) => cells.map((cell) => cell.textContent));
    const top = JSON.parse(run('strings', file, '--json', '--top', '100')).strings;
    assert.deepStrictEqual((await texts()).slice(0, 3), top.slice(0, 3).map((entry) => JSON.stringify(entry.value)));
    assert.strictEqual(await page.textContent('#strings-shown'), `${top.length} strings`);
    await page.fill('#strings-filter', TAG.toUpperCase());
    assert.deepStrictEqual((await texts()).sort(), ours(top).map((entry) => JSON.stringify(entry.value)).sort());
    assert.deepStrictEqual(errors, []);
  });
