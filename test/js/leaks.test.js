'use strict';
// `ovrelin leaks` and findLeaks() on real snapshots of known leaks, written
// by one child process (and, where Chromium is, a page keeping detached DOM
// nodes): each leak is the first group with its class, count and path; the
// verdict's exit statuses; unrelated snapshots.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { findLeaks } = require('../..');
const { pageSnapshot } = require('./snapshot-fixture');
const { WORKLOADS, writeLeakSnapshots, pathShape } = require('./leak-workloads');
const chromium = require('./chromium');
const { objectTitle } = require('../../lib/render/names');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-leaks-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const snapshots = writeLeakSnapshots(dir, Object.keys(WORKLOADS));

function ovrelin(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

for (const name of ['entries', 'listeners', 'cache', 'closure']) {
  const [className, count, shape] = WORKLOADS[name];
  test(`${name}: the leak is the first group, with its class, count and path, in JSON and as text`, () => {
    const json = ovrelin('leaks', ...snapshots[name], '--json');
    assert.strictEqual(json.status, 0, json.stderr);
    const report = JSON.parse(json.stdout);
    const [first] = report.groups;
    assert.deepStrictEqual([first.className, first.count, pathShape(first, shape[0])], [className, count, shape]);
    assert.strictEqual(report.relation.unrelated, false);
    assert.strictEqual(report.failed, false);

    const text = ovrelin('leaks', ...snapshots[name]);
    assert.strictEqual(text.status, 0, text.stderr);
    assert.ok(text.stdout.startsWith('Scope: every object of the snapshot (--scope all)\n'), text.stdout);
    assert.ok(text.stdout.includes(`\n1. ${className}: ${count} object`), text.stdout);
    // The path in full, as why prints it: every step, down to the group's largest object.
    const last = first.representative.paths[0].at(-1);
    const { object } = first.representative;
    assert.ok(text.stdout.includes(`${last.edge.label} → ${objectTitle(object)} @${object.id}`), text.stdout);
    assert.match(text.stdout.replaceAll('\n', ' '),
      /Stragglers left out: \d+ objects? in \d+ groups? \(the rule: a group of fewer than 2 objects that/);
  });
}

test('the verdict: 3 when a reported group passes a threshold, 0 under them or without them', () => {
  const cases = [
    [['entries', '--fail-over-count', '100'], 3, /Leak: \d+ groups? over the thresholds \(more than 100 objects\)/],
    [['entries', '--fail-over-bytes', '1000000'], 0, /No group over the thresholds/],
    [['closure', '--fail-over-bytes', '1000000'], 3, /Leak: /],
    [['entries', '--class', '(string)', '--class', 'Nothing', '--fail-over-count', '499'], 3, /1\. \(string\): 500/],
    [['freed', '--fail-over-bytes', '16384', '--fail-over-count', '20'], 0, /No group over the thresholds/],
    [['freed'], 0, /No threshold given/],
  ];
  for (const [[name, ...switches], status, said] of cases) {
    const result = ovrelin('leaks', ...snapshots[name], ...switches);
    assert.strictEqual(result.status, status, `${name} ${switches.join(' ')}: ${result.stdout}${result.stderr}`);
    assert.match(result.stdout, said);
  }
  // Only the classes asked for.
  const only = JSON.parse(ovrelin('leaks', ...snapshots.entries, '--json', '--class', '(string)').stdout);
  assert.deepStrictEqual(only.groups.map((group) => group.className), ['(string)']);
});

test('snapshots of different processes: a message and exit 4, unless --unrelated; findLeaks() rejects', async () => {
  const other = path.join(dir, 'other.heapsnapshot');
  fs.writeFileSync(other, pageSnapshot());
  const [base, target] = snapshots.entries;
  const page = path.join(dir, 'unrelated.html');
  for (const files of [[base, other], [base, target, other]]) {
    const stopped = ovrelin('leaks', ...files);
    assert.strictEqual(stopped.status, 4, stopped.stderr);
    assert.strictEqual(stopped.stdout, '');
    assert.match(stopped.stderr, /do not look like snapshots of one process: .*; --unrelated goes on\n$/);
    assert.strictEqual(ovrelin('leaks', ...files, '--unrelated').status, 0);
    await assert.rejects(findLeaks({ baseline: files[0], target: files[1], final: files[2] }),
      (error) => error.code === 'ERR_OVRELIN_UNRELATED' && /; \{ unrelated: true \} goes on$/.test(error.message));
    const report = await findLeaks({ baseline: files[0], target: files[1], final: files[2] }, { unrelated: true });
    assert.ok((report.finalRelation || report.relation).unrelated);
  }
  // --force is the page's: it writes over a file, and goes on with no unrelated snapshots.
  const leakPage = ['report', '--leaks', base, target, other, '-o', page];
  assert.strictEqual(ovrelin(...leakPage, '--force').status, 4);
  assert.ok(!fs.existsSync(page));
  assert.strictEqual(ovrelin(...leakPage, '--unrelated').status, 0);
  assert.strictEqual(ovrelin('leaks', base, target, '--force').status, 2);
  assert.strictEqual(ovrelin('leaks', base).status, 2);
  assert.strictEqual(ovrelin('leaks', base, target, '--fail-over-count', '-1').status, 2);
  assert.strictEqual(ovrelin('leaks', path.join(dir, 'missing'), target).status, 1);
});

test('findLeaks() resolves with the report the command prints, and refuses bad arguments', async () => {
  const [baseline, target, final] = snapshots.listeners;
  const options = { failOverCount: 100, classes: ['(closure)'] };
  const { warnings, ...report } = await findLeaks({ baseline, target, final }, options);
  const printed = ovrelin('leaks', baseline, target, final, '--json', '--fail-over-count', '100', '--class', '(closure)');
  assert.strictEqual(printed.status, 3);
  assert.deepStrictEqual(report, JSON.parse(printed.stdout));
  assert.deepStrictEqual(warnings, []);
  assert.strictEqual(report.failed, true);
  // Without a final: the objects of the target not in the baseline.
  const twoSnapshots = await findLeaks({ baseline, target, final: null });
  assert.strictEqual(twoSnapshots.finalRelation, undefined);
  assert.strictEqual(twoSnapshots.groups[0].className, '(closure)');

  await assert.rejects(findLeaks([baseline, target]), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  await assert.rejects(findLeaks({ baseline, target }, { failOverBytes: -1 }),
    { name: 'TypeError', message: 'findLeaks(): options.failOverBytes must be a whole number or null, got -1' });
  await assert.rejects(findLeaks({ baseline, target }, { scope: 'all' }), /options.scope is not an option/);
  const missing = path.join(dir, 'missing');
  await assert.rejects(findLeaks({ baseline: missing, target }), { code: 'ENOENT', path: missing });
});

test('a page keeping detached DOM nodes in an array: one group of the detached elements',
  { skip: chromium.skipReason() || false }, async (t) => {
    const context = await chromium.launch();
    t.after(() => context.close());
    const page = await context.newPage();
    await page.setContent('<!DOCTYPE html><body><ul id="list"></ul></body>');
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    const snap = async (name) => {
      const chunks = [];
      const onChunk = ({ chunk }) => chunks.push(chunk);
      cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
      cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
      const file = path.join(dir, `dom-${name}`);
      fs.writeFileSync(file, chunks.join(''));
      return file;
    };
    await page.evaluate(() => { window.removedRows = []; });
    const base = await snap('base');
    // The action adds 200 rows; its undo removes them from the page, but the array keeps them.
    await page.evaluate(() => {
      const list = document.getElementById('list');
      for (let i = 0; i < 200; i++) {
        const row = document.createElement('li');
        row.textContent = `row ${i}`;
        list.append(row);
        window.removedRows.push(row);
      }
    });
    const target = await snap('target');
    await page.evaluate(() => { for (const row of window.removedRows) row.remove(); });
    const final = await snap('final');

    const result = ovrelin('leaks', base, target, final, '--json', '--compat');
    assert.strictEqual(result.status, 0, result.stderr);
    const [first] = JSON.parse(result.stdout).groups;
    assert.deepStrictEqual([first.className, first.count], ['Detached <li>', 200]);
    assert.deepStrictEqual(pathShape(first).slice(-2).map((step) => step.split(' ').slice(-1)[0]),
      ['.removedRows', '[n]']);
  });
