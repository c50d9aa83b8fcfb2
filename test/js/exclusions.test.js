'use strict';
// What letting go would free: what-if on a workload whose holder's edges
// lead to known objects, and retained-only-by with each named filter on a
// Chromium page with detached DOM, listeners and a console entry, and on
// Node.js, in the command's text and JSON and through open().

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const ovrelin = require('../..');
const chromium = require('./chromium');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const chromiumDetached = path.join(__dirname, '..', 'fixtures', 'chromium-detached.heapsnapshot.gz');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-exclusions-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A Holder whose cache only it holds, an object it holds twice, a Map, and
// an emitter whose two listeners each close over an array of their own.
const file = path.join(dir, 'holder.heapsnapshot');
execFileSync(process.execPath, ['-e', `
  class Holder {}
  const holder = new Holder();
  holder.cache = Array.from({ length: 200 }, (_, i) => ({ index: i, data: new Array(1000).fill(i) }));
  holder.twice = { shared: true };
  holder.again = holder.twice;
  holder.table = new Map(Array.from({ length: 100 }, (_, i) => [i, { n: i }]));
  globalThis.holder = holder;
  const { EventEmitter } = require('node:events');
  function makeListener() {
    const state = new Array(5000).fill(1);
    return function onTick() { return state.length; };
  }
  globalThis.bus = new EventEmitter();
  globalThis.bus.on('tick', makeListener());
  globalThis.bus.on('tick', makeListener());
  require('node:v8').writeHeapSnapshot(process.argv[1]);`, file]);

function run(...args) {
  return spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
}

function ok(...args) {
  const result = run(...args);
  assert.strictEqual(result.status, 0, result.stderr);
  return result.stdout;
}

async function withHolder(use) {
  const snapshot = await ovrelin.open(file);
  try {
    const { objects: [holder] } = await snapshot.objects('Holder');
    return await use(snapshot, holder);
  } finally {
    await snapshot.close();
  }
}

test('cutting an edge frees what only it held: the target and all it dominates', () =>
  withHolder(async (snapshot, holder) => {
    const cut = await snapshot.whatIf({ id: holder.id, edge: '.cache' });
    assert.deepStrictEqual(Object.keys(cut), ['cut', 'freedBytes', 'freedCount', 'largest']);
    assert.strictEqual(cut.cut.object.id, holder.id);
    assert.strictEqual(cut.cut.edge.label, '.cache');
    assert.strictEqual(cut.cut.edges, 1);
    const array = cut.cut.target;
    assert.strictEqual(array.className, 'Array');
    // Only the edge holds the array: it frees what the array retains, 200 objects and their arrays of 1000.
    assert.strictEqual(cut.freedBytes, array.retainedSize);
    assert.ok(cut.freedBytes > 200 * 1000 * 4, String(cut.freedBytes));
    assert.ok(cut.freedCount >= 1 + 2 * 200, String(cut.freedCount));
    assert.strictEqual(cut.largest[0].id, array.id);
    assert.strictEqual(cut.largest.length, 25);
    const sizes = cut.largest.map((object) => object.retainedSize);
    assert.deepStrictEqual(sizes, [...sizes].sort((a, b) => b - a));

    // An element is held by its array's elements store too: cutting [3] alone frees nothing.
    const element = await snapshot.whatIf({ id: array.id, edge: '[3]' });
    assert.strictEqual(element.cut.edge.label, '[3]');
    assert.strictEqual(element.cut.target.className, 'Object');
    assert.deepStrictEqual([element.freedBytes, element.freedCount], [0, 0]);
    // Its data array is the object's alone; with no limit every freed object is listed.
    const data = await snapshot.whatIf({ id: element.cut.target.id, edge: '.data', limit: 0 });
    assert.strictEqual(data.freedBytes, data.cut.target.retainedSize);
    assert.ok(data.freedBytes > 1000 * 4);
    assert.strictEqual(data.largest.length, data.freedCount);

    // What another edge holds too stays.
    const twice = await snapshot.whatIf({ id: holder.id, edge: '.twice' });
    assert.deepStrictEqual([twice.freedBytes, twice.freedCount, twice.largest], [0, 0, []]);

    // Without an edge the object itself goes: exactly what it dominates.
    const whole = await snapshot.whatIf({ id: holder.id, limit: 1 });
    assert.deepStrictEqual([whole.cut.edge, whole.cut.target, whole.cut.edges], [null, null, 0]);
    assert.strictEqual(whole.freedBytes, holder.retainedSize);
    assert.strictEqual(whole.largest[0].id, holder.id);
  }));

test('what-if in the command: the step as why prints it, quoted with spaces; its JSON is the handle\'s', () =>
  withHolder(async (snapshot, holder) => {
    const table = (await snapshot.whatIf({ id: holder.id, edge: '.table' })).cut.target;
    assert.strictEqual(table.className, 'Map');
    const json = JSON.parse(ok('what-if', file, '--cut', `@${table.id} "(internal) table"`, '--json'));
    assert.deepStrictEqual(json, await snapshot.whatIf({ id: table.id, edge: '(internal) table' }));
    assert.strictEqual(json.cut.edge.label, '(internal) table');
    // The table, and the 100 entries' objects that only it holds.
    assert.ok(json.freedCount > 100, String(json.freedCount));

    const text = ok('what-if', file, `--cut=@${holder.id}.cache`, '--top', '2').split('\n');
    const cut = await snapshot.whatIf({ id: holder.id, edge: '.cache', limit: 2 });
    // Each object with its constructor's location, where it has one.
    assert.match(text[0], new RegExp(`^Cutting Holder @${holder.id} \\(\\[eval\\]:\\d+:\\d+\\) \\.cache \\(to Array @${
      cut.cut.target.id}\\) ` +
      `frees [\\d.]+ [KM]iB in ${cut.freedCount} objects$`));
    assert.strictEqual(text[1], 'The largest objects freed, by retained size:');
    assert.match(text[3], new RegExp(`^  Array @${cut.cut.target.id} `));
    assert.strictEqual(text[5], `2 of ${cut.freedCount} objects shown (--top 0 shows all)`);
  }));

test('what-if refuses a step the object lacks, a missing --cut and a --cut that is no @ID', () =>
  withHolder(async (snapshot, holder) => {
    await assert.rejects(snapshot.whatIf({ id: holder.id, edge: '.nothing' }), {
      code: 'ERR_OVRELIN_NO_EDGE',
      message: new RegExp(`^The object @${holder.id} has no edge \\.nothing; its edges: .*\\.cache, .*\\.twice`),
    });
    await assert.rejects(snapshot.whatIf({ edge: '.cache' }), { code: 'ERR_INVALID_ARG_TYPE', name: 'TypeError' });
    await assert.rejects(snapshot.whatIf({ id: holder.id, edge: '' }), { code: 'ERR_INVALID_ARG_VALUE' });
    const lacking = run('what-if', file, '--cut', `@${holder.id}.nothing`);
    assert.strictEqual(lacking.status, 1);
    assert.match(lacking.stderr, /has no edge \.nothing; its edges: /);
    for (const [args, message] of [[[], /what-if needs --cut @ID or --cut @ID\.STEP/],
      [['--cut', 'cache'], /option '--cut' needs an @ID/]]) {
      const usage = run('what-if', file, ...args);
      assert.strictEqual(usage.status, 2, usage.stderr);
      assert.match(usage.stderr, message);
    }
  }));

test('retained-only-by on Node.js: the emitter\'s listeners with what only they hold; no detached DOM, it says',
  async () => {
    const snapshot = await ovrelin.open(file);
    try {
      const handlers = await snapshot.retainedOnlyBy('handlers');
      assert.ok(handlers.selected.nodes >= 2, JSON.stringify(handlers.selected));
      const arrays = handlers.classes.find((entry) => entry.className === 'Array');
      // Each listener's own array of 5000 small integers, 8 bytes a slot or 4 with pointer compression.
      assert.ok(arrays && arrays.count >= 2, JSON.stringify(handlers.classes));
      assert.ok(handlers.freedBytes >= 2 * 5000 * 4, String(handlers.freedBytes));
      assert.strictEqual(handlers.freedBytes, handlers.classes.reduce((sum, entry) => sum + entry.selfSize, 0));

      const detached = await snapshot.retainedOnlyBy('detached');
      assert.deepStrictEqual(detached, { filter: 'detached', selected: { nodes: 0, edges: 0 },
        message: 'no DOM node of this snapshot is detached', freedBytes: 0, freedCount: 0, classes: [] });
      assert.strictEqual(ok('retained-only-by', file, 'detached'),
        'Retained only by detached DOM nodes: nothing, as no DOM node of this snapshot is detached\n');
      await assert.rejects(snapshot.retainedOnlyBy('Detached'), { code: 'ERR_INVALID_ARG_VALUE' });
    } finally {
      await snapshot.close();
    }
    const usage = run('retained-only-by', file, 'timers');
    assert.strictEqual(usage.status, 2);
    assert.match(usage.stderr, /FILTER must be detached, handlers, contexts or console, not 'timers'/);
  });

// The page (research/chromium/pages/detached.html) detaches nine elements
// and a <ul>'s <li>, listens on a live button and on the first detached
// element, and logs an object with a 50-element array to the console.
test('retained-only-by on a Chromium page: each filter selects what the page made, and frees what only it held',
  async () => {
    const snapshot = await ovrelin.open(chromiumDetached);
    try {
      const answers = {};
      for (const filter of ['detached', 'handlers', 'contexts', 'console']) {
        answers[filter] = await snapshot.retainedOnlyBy(filter);
        assert.strictEqual(answers[filter].message, undefined, filter);
        const json = JSON.parse(ok('retained-only-by', chromiumDetached, filter, '--json'));
        assert.deepStrictEqual(json, answers[filter], filter);
      }
      const countOf = (answer, className) => answer.classes.find((entry) => entry.className === className)?.count;

      const { detached } = answers;
      assert.deepStrictEqual(detached.selected, { nodes: 10, edges: 0 });
      for (const tag of ['div', 'span', 'p', 'ul', 'table', 'canvas', 'input', 'button']) {
        assert.strictEqual(countOf(detached, `Detached <${tag}>`), 1, tag);
      }
      assert.strictEqual(countOf(detached, 'Detached <li>'), 2);

      // The button's listener and the detached element's, with their code.
      assert.deepStrictEqual(answers.handlers.selected, { nodes: 2, edges: 0 });
      assert.strictEqual(countOf(answers.handlers, '(closure)'), 2);

      // The logged object and its array of 50 strings, held by the console's three entries.
      assert.deepStrictEqual(answers.console.selected, { nodes: 0, edges: 3 });
      assert.strictEqual(countOf(answers.console, 'Object'), 1);
      assert.strictEqual(countOf(answers.console, 'Array'), 1);

      assert.ok(answers.contexts.selected.nodes >= 1 && answers.contexts.selected.edges >= 1);

      const text = ok('retained-only-by', chromiumDetached, 'detached', '--top', '3').split('\n');
      assert.match(text[0], new RegExp(`\\(10 nodes taken away\\): [\\d.]+ KiB in ${detached.freedCount} objects$`));
      assert.deepStrictEqual(text[1].split(/ {2,}/), ['Class', 'Count', 'Size']);
      assert.strictEqual(text[5], `3 of ${detached.classes.length} classes shown (--top 0 shows all)`);
    } finally {
      await snapshot.close();
    }
  });

test('the page of one snapshot has a row per named filter, with what it frees',
  { skip: chromium.skipReason() || false }, async (t) => {
    const html = path.join(dir, 'page.html');
    ok('report', chromiumDetached, '-o', html);
    const { page, errors } = await chromium.openFile(t, html);
    const rows = await page.$$eval('#retained-only-by tbody tr',
      (found) => found.map((row) => [...row.cells].map((cell) => cell.textContent)));
    const detached = JSON.parse(ok('retained-only-by', chromiumDetached, 'detached', '--json'));
    // The most bytes first: the detached nodes, then the contexts, the console and the handlers.
    assert.deepStrictEqual(rows.map((row) => row[0]),
      ['detached DOM nodes', 'closure contexts', 'the DevTools console', 'event handlers']);
    assert.deepStrictEqual(rows[0].slice(2, 4), [String(detached.freedCount), '10 nodes']);
    assert.match(rows[0][4], new RegExp(`^${detached.classes[0].className} ×${detached.classes[0].count} `));
    assert.deepStrictEqual(errors, []);
  });
