'use strict';
// `ovrelin diagnose` and open().diagnose() on real snapshots of one process
// that holds one culprit per detector (./leak-workloads.js): each is found
// with its culprit, and frees within 5 % of the bytes its workload implies;
// the Map that grows across three snapshots is unbounded; the switches and
// the exit status; where Chromium is, a page's listener that shares its
// scope with a large variable it never reads, and DOM nodes' listeners.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { open } = require('../..');
const { DIAGNOSE_WORKLOADS, writeLeakSnapshots } = require('./leak-workloads');
const chromium = require('./chromium');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-diagnose-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const snapshots = writeLeakSnapshots(dir, Object.keys(DIAGNOSE_WORKLOADS), DIAGNOSE_WORKLOADS)['growing-map'];
const last = snapshots[snapshots.length - 1];

function ovrelin(...args) {
  const result = spawnSync(process.execPath, [shim, 'diagnose', ...args], { encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

function diagnoses(...args) {
  const result = ovrelin(...args, '--json', '--top', '0');
  assert.strictEqual(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

const all = diagnoses(...snapshots);

// 64-bit V8 without pointer compression, as Node.js ships: a number array's
// elements are 8 bytes each and 16 of header, an Array 32, a one-byte
// string 16 and its characters, an object of three fields 24 and 8 each.
const elements = (count) => 16 + 8 * count;
const CASES = [
  // kind, the culprit, what names it, the figure its workload implies
  ['strings', 'the array of copies', (f) => f.owner.className === 'Array' && f.why.startsWith('10000 copies'), 9999 * (16 + 64)],
  ['sliced-strings', 'the Map of slices', (f) => f.owner.className === 'Map' && f.count === 4, 4 * (16 + 256 * 1024)],
  ['listeners', 'onData', (f) => f.owner.name === 'onData' && /^50 listeners of "data".*onData registered 50 times/.test(f.why),
    50 * elements(2000)],
  ['listeners', 'onTickEvent of an EventTarget', (f) => f.owner.name === 'onTickEvent' &&
    /^20 listeners of "tick" on EventTarget .*onTickEvent registered 20 times/.test(f.why), 20 * elements(1000)],
  ['timers', 'the interval of poll', (f) => f.owner.name === 'poll' && /pending timer/.test(f.why), elements(50000)],
  ['timers', 'the promise of onSettled', (f) => f.owner.name === 'onSettled' && /pending promise/.test(f.why), elements(50000)],
  ['collections', 'the growing Map', (f) => f.owner.className === 'Map' && /unbounded/.test(f.why), 3000 * (32 + elements(400))],
  ['closures', 'bigUnread of onTick', (f) => f.owner.name === 'onTick' && f.why.startsWith('variable bigUnread') &&
    f.cutEdge.label === 'bigUnread', elements(100000)],
  ['shapes', 'the array of points', (f) => f.owner.className === 'Array' && f.why.includes('{id, kind, score}') && f.count >= 50000,
    50000 * (24 + 3 * 8)],
];

for (const [kind, culprit, isCulprit, implied] of CASES) {
  test(`${kind}: ${culprit}, freeing within 5% of ${implied} bytes`, () => {
    const found = all.findings.filter((finding) => finding.kind === kind && isCulprit(finding));
    assert.strictEqual(found.length, 1, JSON.stringify(all.findings.map(({ kind: k, why }) => [k, why])));
    const [finding] = found;
    assert.ok(Math.abs(finding.freedBytes - implied) <= 0.05 * implied, `${finding.freedBytes} against ${implied}`);
    assert.ok(finding.path.length > 0, 'the path to the culprit');
    assert.ok(finding.cutEdges > 0 && finding.cutEdge.label, 'the step to cut');
  });
}

test('the findings free the most first, the Map grows in every step, and JSON has the scope and the warnings', () => {
  assert.strictEqual(all.scope, 'all');
  assert.ok(Array.isArray(all.warnings));
  assert.strictEqual(all.snapshots, 3);
  const freed = all.findings.map((finding) => finding.freedBytes);
  assert.deepStrictEqual(freed, [...freed].sort((a, b) => b - a));
  const map = all.findings.find((finding) => finding.kind === 'collections' && finding.owner.className === 'Map');
  assert.deepStrictEqual(map.perSnapshot.map((step) => step.entries), [1000, 2000, 3000]);
  // One snapshot: the same Map, large but with no growth to flag.
  const alone = diagnoses(last, '--only', 'collections').findings.find((finding) => finding.owner.id === map.owner.id);
  assert.ok(alone && !/unbounded/.test(alone.why) && alone.perSnapshot === undefined);
});

test('--only, --top, --fail-over-bytes and the text', () => {
  const only = diagnoses(last, '--only', 'shapes', '--only', 'strings');
  assert.deepStrictEqual(only.detectors, ['strings', 'shapes']);
  assert.ok(only.findings.every((finding) => ['strings', 'shapes'].includes(finding.kind)));
  const top = ovrelin(last, '--top', '2');
  assert.strictEqual(top.status, 0, top.stderr);
  assert.match(top.stdout, /^Scope: /);
  assert.match(top.stdout, /the 2 that free most listed/);
  assert.match(top.stdout, /\n1\. collections: /);
  assert.match(top.stdout, /Cut \.all of Object @\d+: frees /);
  assert.doesNotMatch(top.stdout, /\n3\. /);
  assert.strictEqual(ovrelin(last, '--fail-over-bytes', String(1024 * 1024)).status, 3);
  assert.strictEqual(ovrelin(last, '--fail-over-bytes', String(1024 ** 3)).status, 0);
  const usage = ovrelin(last, '--only', 'everything');
  assert.strictEqual(usage.status, 2);
  assert.match(usage.stderr, /'--only' needs one of strings, .* or shapes, not 'everything'/);
});

test('open().diagnose() gives what the command gives, with the warnings; a bad option is a TypeError', async () => {
  const snapshot = await open(last);
  try {
    const report = await snapshot.diagnose({ only: ['timers'], limit: 0 });
    const command = diagnoses(last, '--only', 'timers');
    assert.deepStrictEqual(report.findings, command.findings);
    assert.deepStrictEqual(report.warnings, snapshot.warnings);
    await assert.rejects(snapshot.diagnose({ only: ['leaks'] }), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' });
  } finally {
    await snapshot.close();
  }
});

test('the page of one snapshot has the Diagnoses section', () => {
  const page = path.join(dir, 'page.html');
  const result = spawnSync(process.execPath, [shim, 'report', last, '-o', page], { encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stderr);
  const html = fs.readFileSync(page, 'utf8');
  assert.match(html, /Diagnoses/);
  assert.match(html, /grows in every step|Array of 50000 entries/);
});

// A click listener that reads `bigRead`, while a sibling closure that is
// gone read `bigUnread`: 100 000 numbers each, in Chromium's 4-byte slots.
const CLOSURE_PAGE = `<!doctype html><body><button id="b">b</button><script>
  function attach(target) {
    const bigUnread = new Array(100000).fill(7);
    const bigRead = new Array(100000).fill(8);
    const measure = () => bigUnread.length;
    measure();
    target.addEventListener('click', function onClickRead() { return bigRead.length; });
  }
  attach(document.getElementById('b'));
</script></body>`;

test("Chromium: the variable a listener keeps and no live closure reads, as the snapshot's scopes say",
  { skip: chromium.skipReason() || false }, async () => {
    const file = await chromium.heapSnapshot(path.join(dir, 'closure-page.heapsnapshot'), CLOSURE_PAGE);
    const { findings } = diagnoses(file, '--only', 'closures');
    const ofListener = findings.filter((each) => each.owner.name === 'onClickRead');
    assert.deepStrictEqual(ofListener.map((each) => each.cutEdge.label), ['bigUnread'],
      JSON.stringify(findings.map((each) => each.why)));
    assert.match(ofListener[0].why, /no live closure over it reads it/);
    const implied = 8 + 4 * 100000;
    assert.ok(Math.abs(ofListener[0].freedBytes - implied) <= 0.05 * implied,
      `${ofListener[0].freedBytes} against ${implied}`);
  });

// Listeners per DOM node, as Blink holds them: 12 closures of one function
// on one button's "click" and 6 on a div's "keydown", each keeping 10 000
// numbers (Chromium's 4-byte slots); 12 functions of their own split
// between two events of one div, which no rule flags; 12 on the window.
const LISTENER_PAGE = `<!doctype html><body><button id="many">m</button><div id="again">a</div>
<div id="split">s</div><script>
  function listen(target, event, count) {
    for (let i = 0; i < count; i++) {
      const payload = new Array(10000).fill(i);
      target.addEventListener(event, function onRow() { return payload.length; });
    }
  }
  listen(document.getElementById('many'), 'click', 12);
  listen(document.getElementById('again'), 'keydown', 6);
  const split = document.getElementById('split');
  for (let i = 0; i < 6; i++) {
    split.addEventListener('focus', new Function('return ' + i));
    split.addEventListener('blur', new Function('return -' + i));
  }
  for (let i = 0; i < 12; i++) window.addEventListener('resize', function onResize() { return i; });
</script></body>`;

test("Chromium: a DOM node's listeners, past Node's threshold or one function many times, with what they keep",
  { skip: chromium.skipReason() || false }, async () => {
    const file = await chromium.heapSnapshot(path.join(dir, 'listener-page.heapsnapshot'), LISTENER_PAGE);
    const { findings } = diagnoses(file, '--only', 'listeners');
    const whys = JSON.stringify(findings.map((each) => each.why));
    const cases = [
      // the node, its finding's why, the function, the bytes the page implies
      ['<button id="many">', /^12 listeners of one event on <button id="many"> @\d+ \(Node\.js warns past 10\); onRow registered 12 times$/,
        'onRow', 12 * (8 + 4 * 10000)],
      ['<div id="again">', /^6 listeners of one event on <div id="again"> @\d+; onRow registered 6 times$/, 'onRow', 6 * (8 + 4 * 10000)],
      ['Window', /^12 listeners of one event on Window .*onResize registered 12 times$/, 'onResize', 0],
    ];
    for (const [node, why, name, implied] of cases) {
      const found = findings.filter((each) => each.why.includes(` on ${node}`));
      assert.strictEqual(found.length, 1, `${node}: ${whys}`);
      const [finding] = found;
      assert.match(finding.why, why);
      assert.strictEqual(finding.owner.name, name);
      assert.ok(finding.owner.location && finding.owner.location.line > 0, 'the function has its location');
      assert.strictEqual(finding.cutEdge.holder.className.startsWith('blink::'), true, 'the cut is the event\'s list');
      if (implied) {
        assert.ok(Math.abs(finding.freedBytes - implied) <= 0.05 * implied, `${node}: ${finding.freedBytes} against ${implied}`);
      }
    }
    assert.ok(!whys.includes('id=\\"split\\"'), `the split node is no finding: ${whys}`);
  });
