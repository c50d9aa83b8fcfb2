'use strict';
// `ovrelin leaks`, `report --leaks` and findLeaks() on real snapshots of
// leak shapes and of non-leaks, written by one child process (and, where
// Chromium is, a page keeping detached DOM nodes): each leak is one finding,
// the first, naming the step of the program that holds it and holding 90 %
// of what leaked; the non-leaks pass a strict verdict; the verdict's exit
// statuses; unrelated snapshots.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { findLeaks } = require('../..');
const { pageSnapshot } = require('./snapshot-fixture');
const { WORKLOADS, writeLeakSnapshots } = require('./leak-workloads');
const chromium = require('./chromium');
const { objectName } = require('../../lib/render/text');
const { humanSize } = require('../../lib/render/sizes');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-leaks-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const snapshots = writeLeakSnapshots(dir, Object.keys(WORKLOADS));

function ovrelin(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

function leaks(name, ...switches) {
  const result = ovrelin('leaks', ...snapshots[name], '--json', ...switches);
  assert.ok(result.status === 0 || result.status === 3, result.stderr);
  return { status: result.status, report: JSON.parse(result.stdout) };
}

// Whether a finding names `step`: the step that holds its owner, one of its
// path or the one to cut.
function names(finding, step) {
  return [finding.holderEdge, ...finding.path.map((each) => each.edge), finding.cutEdge]
    .some((edge) => edge && edge.label === step);
}

// Each leak: the owner's class, the step of the program that names it, the
// class it is made of.
const SHAPES = [
  ['map-cache', 'Map', '.responseCache', 'CacheEntry', '(internal) table'],
  ['emitter-listeners', 'EventEmitter', '.bus', '(closure)', '.config'],
  ['interval-closure', 'Array', 'history', 'Object', '(internal) elements'],
  ['request-log', 'Array', '.requestLog', 'Object', '(internal) elements'],
  ['closure-chain', '(closure)', 'onShutdown', 'Job', 'onShutdown'],
  ['weakmap-values', 'Array', '.widgets', 'WidgetState', '(internal) elements'],
  ['many-strings', 'Array', '.seen', '(concatenated string)', '(internal) elements'],
  ['set-in-class', 'Set', '.active', 'Session', '(internal) table'],
];

// The classes of the engine's own kinds: hidden objects, compiled code, object shapes.
const ENGINE_CLASSES = new Set(['(system)', '(compiled code)', '(object shape)']);

for (const [name, owner, step, held, cut] of SHAPES) {
  test(`${name}: one finding, the first, of ${owner} named by ${step}, with ${held} and 90% of the bytes`, () => {
    const { status, report } = leaks(name);
    assert.strictEqual(status, 0);
    const [first, ...others] = report.findings;
    assert.ok(first, 'no finding');
    assert.strictEqual(first.kind, 'leak');
    assert.strictEqual(first.owner.className, owner);
    assert.ok(names(first, step), `${step} in ${JSON.stringify([first.holderEdge, first.cutEdge])}`);
    assert.strictEqual(first.cutEdge.label, cut);
    assert.ok(first.classes.some((each) => each.className === held), JSON.stringify(first.classes));
    for (const other of others) assert.ok(!other.classes.some((each) => each.className === held), other.owner.className);
    const leaked = report.suspects.retainedSize - report.noise.retainedSize;
    assert.ok(first.retainedSize >= 0.9 * leaked, `${first.retainedSize} of ${leaked}`);
    // Cutting it frees at least what it holds of the program's; what it held grew. The engine's own
    // objects that hang from another step of the owner are not cut: the dependent code that V8 hangs
    // on a Set's shape when it optimizes the action under load (4 `(system)` of 56 B, Node 26).
    const engines = first.classes.filter((each) => ENGINE_CLASSES.has(each.className))
      .reduce((sum, each) => sum + each.retainedSize, 0);
    assert.ok(first.freedBytes >= first.retainedSize - engines, `${first.freedBytes} < ${first.retainedSize}`);
    assert.ok(first.growth.final.retainedSize > first.growth.target.retainedSize);
    assert.deepStrictEqual(report.unrelated, []);
  });
}

test('the text names the finding, its cut and growth, and the path to its owner', () => {
  const result = ovrelin('leaks', ...snapshots['map-cache']);
  assert.strictEqual(result.status, 0, result.stderr);
  const text = result.stdout;
  assert.ok(text.startsWith('Scope: every object of the snapshot (--scope all)\n'), text);
  assert.match(text, /\n1\. Map @\d+, held by \.responseCache: 1200 objects, [\d.]+ KiB retained\n/);
  assert.match(text, /\n {3}Cut \(internal\) table of Map @\d+: frees [\d.]+ KiB\n/);
  assert.match(text.replaceAll('\n   ', ' '), /Held through the cut: [\d.]+ KiB \(1000 objects\) in BASE, [\d.]+ KiB \(2000 objects\) in TARGET/);
  assert.match(text, / {3}Holds: CacheEntry ×200 /);
  assert.match(text, / {7}\.responseCache → Map @\d+ +[\d.]+ KiB\n/);
  assert.match(text.replaceAll('\n', ' '), /Noise left out: \d+ objects? \([^)]+\) in \d+ findings? \(the rule: fewer than 2 objects and under 64\.0 KiB/);
  assert.match(text, /\nNo threshold given \(--fail-over-bytes, --fail-over-count\): nothing fails\n$/);
});

test('a finding carries the line of code: its owner, its classes and its path, named as every output names them',
  () => {
    const [, , final] = snapshots['closure-chain'];
    const script = final.replace(/-final$/, '.js');
    const { report } = leaks('closure-chain');
    const [first] = report.findings;
    // The closure whose context holds onShutdown: the hook's (4:27) or, on some Nodes, the action's.
    assert.strictEqual(first.owner.location.script, script);
    assert.ok([4, 11].includes(first.owner.location.line), JSON.stringify(first.owner.location));
    const byClass = Object.fromEntries(first.classes.map((held) => [held.className, held.location]));
    // The closures are stopJob's, made with each job; a Job is made by its constructor.
    assert.deepStrictEqual([byClass['(closure)'], byClass.Job], [{ script, line: 9, column: 36 },
      { script, line: 2, column: 28 }]);
    const text = ovrelin('leaks', ...snapshots['closure-chain']).stdout;
    assert.ok(text.includes(`\n1. ${objectName(first.owner)}, held by ${first.holderEdge.label}: `), text);
    assert.ok(text.replaceAll('\n   ', ' ').includes(` ×200 ${humanSize(first.classes[0].retainedSize)} (${script}:9:36)`),
      text);
    for (const { holder } of first.path.slice(1)) assert.ok(text.includes(` → ${objectName(holder)} `), objectName(holder));
  });

test('the non-leaks pass: churn, a bounded LRU cache and a singleton made once', () => {
  for (const name of ['churn', 'bounded-lru', 'singleton']) {
    const { status, report } = leaks(name, '--fail-over-count', '10', '--fail-over-bytes', '65536');
    assert.strictEqual(status, 0, `${name}: ${JSON.stringify(report.findings.map((each) => each.owner))}`);
    assert.strictEqual(report.failed, false);
  }
});

test('the verdict: per finding, exit 3 over a threshold; 5 leaked timers; a leak of 4 GiB', () => {
  const cases = [
    [['map-cache', '--fail-over-count', '100'], 3, /Leak: 1 finding over the thresholds \(more than 100 objects\)/],
    [['map-cache', '--fail-over-count', '1200'], 0, /No finding over the thresholds \(more than 1200 objects\)/],
    [['map-cache', '--fail-over-bytes', '10000000'], 0, /No finding over the thresholds/],
    [['timers', '--class', 'Timeout', '--fail-over-count', '3'], 3, /\n1\. Object @\d+, held by timerListMap: 5 objects/],
    [['timers', '--class', 'Timeout', '--fail-over-count', '5'], 0, /No finding over/],
    [['four-gib', '--fail-over-bytes', '1048576'], 3, /1\. Array @\d+, held by \.big: \d+ objects, 4\.0 GiB retained, over a threshold/],
  ];
  for (const [[name, ...switches], status, said] of cases) {
    const result = ovrelin('leaks', ...snapshots[name], ...switches);
    assert.strictEqual(result.status, status, `${name} ${switches.join(' ')}: ${result.stdout}${result.stderr}`);
    assert.match(result.stdout, said);
  }
  const { report } = leaks('four-gib');
  assert.ok(report.findings[0].retainedSize >= 4 * 1024 ** 3);
  assert.ok(report.findings[0].freedBytes >= 4 * 1024 ** 3);
  // Only the classes asked for, whose findings are never noise.
  const timers = leaks('timers', '--class', 'Timeout').report;
  assert.deepStrictEqual(timers.findings.map((each) => each.classes.map((held) => held.className)), [['Timeout']]);
});

test('report --leaks: the verdict on the page and in the exit status', () => {
  const page = path.join(dir, 'leaks.html');
  const failing = ovrelin('report', '--leaks', ...snapshots['map-cache'], '-o', page, '--fail-over-count', '100');
  assert.strictEqual(failing.status, 3, failing.stderr);
  assert.match(failing.stdout, /^Wrote .*leaks\.html \(1 finding\)\n$/);
  const data = JSON.parse(/<script type="application\/json" id="report-data">([^]*?)<\/script>/.exec(
    fs.readFileSync(page, 'utf8'))[1]);
  assert.strictEqual(data.kind, 'leaks');
  const section = (kind) => data.sections.find((each) => each.kind === kind);
  assert.deepStrictEqual(section('summary').cards[0], { label: 'Verdict', unit: 'text', value: 'Leak', alarm: true,
    detail: 'Leak: 1 finding over the thresholds (more than 100 objects)' });
  assert.match(section('table').rows[0][0], /^1\. Map \.responseCache$/);
  assert.ok(section('paths').classes[0].lines.some((line) => line.startsWith('Cut (internal) table of Map @')));
  const passing = ovrelin('report', '--leaks', ...snapshots['map-cache'], '-o', page, '--fail-over-count', '5000');
  assert.strictEqual(passing.status, 0, passing.stderr);
});

test('snapshots of different processes: a message and exit 4, unless --unrelated; findLeaks() rejects', async () => {
  const other = path.join(dir, 'other.heapsnapshot');
  fs.writeFileSync(other, pageSnapshot());
  const [base, target] = snapshots['map-cache'];
  const page = path.join(dir, 'unrelated.html');
  for (const files of [[base, other], [base, target, other]]) {
    const stopped = ovrelin('leaks', ...files);
    assert.strictEqual(stopped.status, 4, stopped.stderr);
    assert.strictEqual(stopped.stdout, '');
    assert.match(stopped.stderr, /do not look like snapshots of one process: .*; --unrelated goes on\n$/);
    const goneOn = ovrelin('leaks', ...files, '--unrelated', '--json');
    assert.strictEqual(goneOn.status, 0);
    assert.strictEqual(JSON.parse(goneOn.stdout).unrelated.length, 1);
    await assert.rejects(findLeaks({ baseline: files[0], target: files[1], final: files[2] }),
      (error) => error.code === 'ERR_OVRELIN_UNRELATED' && /; \{ unrelated: true \} goes on$/.test(error.message));
    const report = await findLeaks({ baseline: files[0], target: files[1], final: files[2] }, { unrelated: true });
    assert.strictEqual(report.unrelated.length, 1);
  }
  // --force is the page's: it writes over a file, and goes on with no unrelated snapshots.
  const leakPage = ['report', '--leaks', base, target, other, '-o', page];
  assert.strictEqual(ovrelin(...leakPage, '--force').status, 4);
  assert.ok(!fs.existsSync(page));
  assert.strictEqual(ovrelin(...leakPage, '--unrelated').status, 0);
  assert.strictEqual(ovrelin('leaks', base, target, '--force').status, 2);
  assert.strictEqual(ovrelin('leaks', base).status, 2);
  assert.strictEqual(ovrelin('leaks', base, target, '--fail-over-count', '-1').status, 2);
  assert.strictEqual(ovrelin('leaks', base, target, '--min-count', '2').status, 2);
  assert.strictEqual(ovrelin('leaks', path.join(dir, 'missing'), target).status, 1);
});

test('findLeaks() resolves with the report the command prints, and refuses bad arguments', async () => {
  const [baseline, target, final] = snapshots['emitter-listeners'];
  const options = { failOverCount: 100, classes: ['(closure)'] };
  const { warnings, ...report } = await findLeaks({ baseline, target, final }, options);
  const printed = ovrelin('leaks', baseline, target, final, '--json', '--fail-over-count', '100', '--class', '(closure)');
  assert.strictEqual(printed.status, 3);
  assert.deepStrictEqual(report, JSON.parse(printed.stdout));
  assert.deepStrictEqual(warnings, []);
  for (const key of ['findings', 'noise', 'scope', 'unrelated']) assert.ok(key in report, key);
  assert.strictEqual(report.scope, 'all');
  assert.strictEqual(report.failed, true);
  assert.strictEqual(report.findings[0].owner.className, 'EventEmitter');
  // Without a final: the objects of the target not in the baseline.
  const twoSnapshots = await findLeaks({ baseline, target, final: null });
  assert.strictEqual(twoSnapshots.last, 'target');
  assert.strictEqual(twoSnapshots.findings[0].growth.target, null);

  await assert.rejects(findLeaks([baseline, target]), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  await assert.rejects(findLeaks({ baseline, target }, { failOverBytes: -1 }),
    { name: 'TypeError', message: 'findLeaks(): options.failOverBytes must be a whole number or null, got -1' });
  await assert.rejects(findLeaks({ baseline, target }, { scope: 'all' }), /options.scope is not an option/);
  await assert.rejects(findLeaks({ baseline, target }, { minCount: 2 }), /options.minCount is not an option/);
  const missing = path.join(dir, 'missing');
  await assert.rejects(findLeaks({ baseline: missing, target }), { code: 'ENOENT', path: missing });
});

test('a page keeping detached DOM rows in an array: one finding, of that array',
  { skip: chromium.skipReason() || false }, async (t) => {
    const context = await chromium.launch();
    t.after(() => context.close());
    const page = await context.newPage();
    await page.setContent(`<!DOCTYPE html><body><ul id="list"></ul><script>
      const list = document.getElementById('list');
      const history = [];
      window.render = () => {
        history.push([...list.children]);
        list.textContent = '';
        for (let i = 0; i < 50; i++) {
          const row = document.createElement('li');
          row.className = 'row';
          row.textContent = 'row ' + i;
          list.append(row);
        }
      };
    </script></body>`);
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
    const render = () => page.evaluate(() => window.render());
    // The warm-up round: through the page's evaluate, which sets itself up on its first call too.
    await render();
    const base = await snap('base');
    await render();
    await render();
    const target = await snap('target');
    await render();
    const final = await snap('final');

    const result = ovrelin('leaks', base, target, final, '--json');
    assert.strictEqual(result.status, 0, result.stderr);
    const [first] = JSON.parse(result.stdout).findings;
    assert.ok(names(first, 'history'), JSON.stringify(first.path.map((step) => step.edge.label)));
    assert.ok(first.classes.some((each) => each.className === 'Detached <li>'), JSON.stringify(first.classes));
  });
