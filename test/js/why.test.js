'use strict';
// What keeps objects alive, on real snapshots of a workload with known
// answers: retainer paths, context variables, dominators, the grown classes
// of a diff, through open(), diff(), the command and the host addon.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const ovrelin = require('../..');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const host = require('../../lib/native').host();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-why-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const before = path.join(dir, 'before.heapsnapshot');
const after = path.join(dir, 'after.heapsnapshot');
const LEAKED_BEFORE = 10;
// One object at cache.items[7]; one held only by a closure's context; one
// held by two owners that both hang off globalThis; and a store that leaks.
execFileSync(process.execPath, ['-e', `
  class CacheEntry { constructor() { this.data = new Array(32).fill(7); } }
  class Plain { constructor(i) { this.i = i; } }
  globalThis.cache = { items: Array.from({ length: 10 }, (_, i) => (i === 7 ? new CacheEntry() : new Plain(i))) };
  class ContextHeld { constructor() { this.x = 1; } }
  function makeHandler() { const ctxHeld = new ContextHeld(); return () => ctxHeld; }
  globalThis.handler = makeHandler();
  class Shared { constructor() { this.y = 2; } }
  (() => {
    const shared = new Shared();
    globalThis.ownerA = { shared };
    globalThis.ownerB = { shared };
  })();
  class LeakyThing { constructor(i) { this.payload = new Array(16).fill(i); } }
  globalThis.leak = { store: [] };
  const grow = (n) => { for (let i = 0; i < n; i++) leak.store.push(new LeakyThing(i)); };
  grow(${LEAKED_BEFORE});
  require('v8').writeHeapSnapshot(process.argv[1]);
  grow(200);
  require('v8').writeHeapSnapshot(process.argv[2]);`, before, after]);

function run(...args) {
  return spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8', maxBuffer: 1 << 28 });
}

const labels = (retainerPath) => retainerPath.map((step) => step.edge.label);

async function onlyObject(snapshot, className) {
  const { count, objects } = await snapshot.objects(className);
  assert.strictEqual(count, 1, className);
  return objects[0];
}

test('open(): paths, context variables and dominators answer as the workload holds them', async () => {
  const snapshot = await ovrelin.open(after, { scope: 'all' });
  try {
    // globalThis.cache.items[7], exactly.
    const entry = await onlyObject(snapshot, 'CacheEntry');
    const { strong, paths: [shortest] } = await snapshot.paths(entry.id);
    assert.strictEqual(strong, true);
    // From the global object on: Node 26 reaches it through the native context.
    assert.strictEqual(shortest[0].holder.type, 'synthetic');
    assert.deepStrictEqual(labels(shortest).slice(-3), ['.cache', '.items', '[7]']);
    assert.deepStrictEqual(shortest.slice(-2).map((step) => step.holder.className), ['Object', 'Array']);

    // Held only by the closure's context: the last step is the context variable.
    const held = await onlyObject(snapshot, 'ContextHeld');
    const { paths: [viaContext] } = await snapshot.paths(held.id);
    assert.deepStrictEqual(labels(viaContext).slice(-3), ['.handler', '(internal) context', 'ctxHeld']);
    assert.match(viaContext[viaContext.length - 1].holder.className, /Context/);

    // Two owners: the dominator is their nearest common holder, globalThis.
    const shared = await onlyObject(snapshot, 'Shared');
    const owners = (await snapshot.retainers(shared.id)).retainers.filter((each) => each.edge.label === '.shared')
      .map((each) => each.holder);
    assert.strictEqual(owners.length, 2);
    const globalObject = (await snapshot.retainers(owners[0].id)).retainers
      .find((each) => each.edge.label === '.ownerA' || each.edge.label === '.ownerB').holder;
    const { dominators } = await snapshot.dominators(shared.id);
    assert.strictEqual(dominators[0].id, globalObject.id);
    assert.ok(owners.every((owner) => !dominators.some((each) => each.id === owner.id)));
    assert.strictEqual(dominators[dominators.length - 1].id, shortest[0].holder.id, 'the chain ends at the root');

    const statistics = await snapshot.statistics();
    assert.strictEqual(statistics.objectCount > 0 && statistics.totalSize >= statistics.jsArrays, true);
    assert.strictEqual((await snapshot.objects(null, { limit: 3 })).objects.length, 3);
  } finally {
    await snapshot[Symbol.asyncDispose]();
  }
  await assert.rejects(snapshot.statistics(), /the snapshot is closed/);
  await snapshot.close();
});

test('open(): an unknown id rejects with its code; a class without objects is empty', async () => {
  const snapshot = await ovrelin.open(after);
  try {
    for (const query of ['paths', 'retainers', 'dominators']) {
      await assert.rejects(snapshot[query](4000000000),
        { message: 'No object has the id @4000000000', code: 'ERR_OVRELIN_NO_OBJECT' }, query);
    }
    assert.deepStrictEqual(await snapshot.objects('NoSuchClass'), { className: 'NoSuchClass', count: 0, objects: [] });
  } finally {
    await snapshot.close();
  }
  await assert.rejects(snapshot.objects('Shared'), { message: 'ovrelin: the snapshot is closed',
    code: 'ERR_OVRELIN_CLOSED' });
  await assert.rejects(ovrelin.open(after, { why: true }), TypeError);
});

test("open(): the queries' arguments and options are checked by the option table, before the Worker", async () => {
  const snapshot = await ovrelin.open(after);
  try {
    const cases = [
      [() => snapshot.paths('@1'), 'ERR_INVALID_ARG_TYPE',
        'paths(): id must be a whole number from 0 to 9007199254740992, got "@1"'],
      [() => snapshot.paths(1, -1), 'ERR_INVALID_ARG_VALUE', 'paths(): more must be a whole number from 0 to 4294967295, got -1'],
      [() => snapshot.retainers(), 'ERR_INVALID_ARG_TYPE',
        'retainers(): id must be a whole number from 0 to 9007199254740992, got undefined'],
      [() => snapshot.dominators(2 ** 53 + 2), 'ERR_INVALID_ARG_VALUE',
        'dominators(): id must be a whole number from 0 to 9007199254740992, got 9007199254740994'],
      [() => snapshot.objects(7), 'ERR_INVALID_ARG_TYPE', 'objects(): className must be a class name or null, got 7'],
      [() => snapshot.objects('Foo', { limit: -1 }), 'ERR_INVALID_ARG_VALUE',
        'objects(): options.limit must be a whole number from 0 to 4294967295, got -1'],
      [() => snapshot.objects('Foo', { sort: 'size' }), 'ERR_INVALID_ARG_VALUE',
        "objects(): options.sort must be 'retained' or 'shallow', got \"size\""],
      [() => snapshot.objects('Foo', { limit: '5' }), 'ERR_INVALID_ARG_TYPE',
        'objects(): options.limit must be a whole number from 0 to 4294967295, got "5"'],
      [() => snapshot.objects('Foo', { top: 5 }), 'ERR_INVALID_ARG_VALUE',
        'objects(): options.top is not an option (the options are scope, sort, limit)'],
      [() => snapshot.objects('Foo', 'all'), 'ERR_INVALID_ARG_TYPE', 'objects(): options must be an object, got "all"'],
      [() => snapshot.classes({ scope: 'any' }), 'ERR_INVALID_ARG_VALUE',
        "classes(): options.scope must be 'page', 'all' or 'auto', got \"any\""],
      [() => snapshot.strings({ minCount: 1.5 }), 'ERR_INVALID_ARG_VALUE',
        'strings(): options.minCount must be a whole number from 0 to 4294967295, got 1.5'],
    ];
    for (const [call, code, message] of cases) {
      const pending = call();
      assert.ok(pending instanceof Promise, 'a rejection, not a throw');
      await assert.rejects(pending, (error) => error instanceof TypeError && error.code === code &&
        error.message === message, message);
    }
    // What the Worker was never asked, it still answers.
    assert.strictEqual((await snapshot.objects(null, { limit: 2 })).objects.length, 2);
  } finally {
    await snapshot.close();
  }
});

test('no call leaves the Worker referenced once it has settled: a child that never closes its handles exits', () => {
  const root = path.join(__dirname, '..', '..');
  const child = spawnSync(process.execPath, ['-e', `
    const ovrelin = require(${JSON.stringify(root)});
    const { Session } = require(${JSON.stringify(path.join(root, 'lib', 'session.js'))});
    const { readOptions } = require(${JSON.stringify(path.join(root, 'lib', 'open.js'))});
    const outcome = (pending) => pending.then(() => 'resolved', (error) => [error.name, error.code, error.message]);
    (async () => {
      const snapshot = await ovrelin.open(${JSON.stringify(after)});
      const calls = {
        functionClass: () => snapshot.objects(() => 1),
        symbolId: () => snapshot.paths(Symbol('id')),
        functionOption: () => snapshot.objects('Plain', { limit: () => 1 }),
        symbolOption: () => snapshot.strings({ scope: Symbol('all') }),
        nullOptions: () => snapshot.objects('Plain', null),
        unknownKey: () => snapshot.objects('Plain', { limt: 5 }),
        unknownId: () => snapshot.retainers(4000000000),
        answered: () => snapshot.objects('Plain', { limit: 1 }),
      };
      const outcomes = {};
      for (const [name, call] of Object.entries(calls)) outcomes[name] = await outcome(call());
      // What no check sees still cannot hold the Worker: an argument that cannot be sent.
      const session = await Session.start([${JSON.stringify(after)}], readOptions({ maxStringLength: 0, gzip: 'auto',
        verbose: false, strict: false, maxMemory: 0, threads: 0 }), 0);
      outcomes.unsendable = await outcome(session.call('objects', () => 1));
      outcomes.afterIt = await outcome(session.call('statistics'));
      // A Proxy of an array of class names is copied before it is sent.
      outcomes.proxy = await outcome(ovrelin.findLeaks({ baseline: ${JSON.stringify(before)},
        target: ${JSON.stringify(after)} }, { classes: new Proxy(['LeakyThing'], {}) }));
      // A handle closed while a query is under way: the query is answered, later ones reject.
      const closing = await ovrelin.open(${JSON.stringify(after)});
      const inFlight = outcome(closing.statistics());
      await closing.close();
      outcomes.inFlight = await inFlight;
      outcomes.closed = await outcome(closing.statistics());
      process.stdout.write(JSON.stringify(outcomes));
    })();`], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.signal, null, 'the child exited by itself, its handles open');
  assert.strictEqual(child.status, 0, child.stderr);
  const { unsendable, ...outcomes } = JSON.parse(child.stdout);
  assert.deepStrictEqual(unsendable.slice(0, 2), ['TypeError', 'ERR_INVALID_ARG_TYPE']);
  assert.match(unsendable[2],
    /^objects\(\): an argument cannot be sent to the analysis worker \(.*could not be cloned/);
  const typeError = (code, message) => ['TypeError', code, message];
  assert.deepStrictEqual(outcomes, {
    functionClass: typeError('ERR_INVALID_ARG_TYPE',
      'objects(): className must be a class name or null, got a function'),
    symbolId: typeError('ERR_INVALID_ARG_TYPE',
      'paths(): id must be a whole number from 0 to 9007199254740992, got a symbol'),
    functionOption: typeError('ERR_INVALID_ARG_TYPE',
      'objects(): options.limit must be a whole number from 0 to 4294967295, got a function'),
    symbolOption: typeError('ERR_INVALID_ARG_TYPE',
      "strings(): options.scope must be 'page', 'all' or 'auto', got a symbol"),
    nullOptions: typeError('ERR_INVALID_ARG_TYPE', 'objects(): options must be an object, got null'),
    unknownKey: typeError('ERR_INVALID_ARG_VALUE',
      'objects(): options.limt is not an option (the options are scope, sort, limit)'),
    unknownId: ['Error', 'ERR_OVRELIN_NO_OBJECT', 'No object has the id @4000000000'],
    answered: 'resolved',
    afterIt: 'resolved',
    proxy: 'resolved',
    inFlight: 'resolved',
    closed: ['Error', 'ERR_OVRELIN_CLOSED', 'ovrelin: the snapshot is closed'],
  });
});

test('diff() with why finds the array the leak grows, through its object that grew most', async () => {
  const { diffResult, objectDiff, why } = await ovrelin.diff(before, after, { why: true, scope: 'all' });
  assert.ok(diffResult.diff.length > 0 && objectDiff.length > 0);
  const leaky = why.find((entry) => entry.className === 'LeakyThing');
  assert.ok(leaky, JSON.stringify(why.map((entry) => entry.className)));
  assert.strictEqual(leaky.newObjects, 200);
  const steps = leaky.paths[0];
  const index = Number(/^\[(\d+)\]$/.exec(steps[steps.length - 1].edge.label)[1]);
  assert.deepStrictEqual(labels(steps).slice(-3, -1), ['.leak', '.store']);
  assert.ok(index >= LEAKED_BEFORE, `a new element of the store, not [${index}]`);
  assert.strictEqual(steps[steps.length - 1].holder.className, 'Array');
  // Matched by node id: the older snapshot has no such object.
  const older = await ovrelin.open(before);
  try {
    await assert.rejects(older.paths(leaky.object.id), /No object has the id/);
  } finally {
    await older.close();
  }
  assert.strictEqual((await ovrelin.diff(before, after)).why, undefined);
});

test('the command: objects, why, stats and diff --why, as text and JSON', () => {
  const entry = JSON.parse(run('objects', after, 'CacheEntry', '--json', '--scope', 'all').stdout).objects[0];
  const why = run('why', after, `@${entry.id}`);
  assert.strictEqual(why.status, 0, why.stderr);
  assert.match(why.stdout,
    /\n {6}\.cache → Object @\d+ .*\n {6}\.items → Array @\d+ .*\n {6}\[7\] → CacheEntry @/);
  assert.match(why.stdout, /Dominators, nearest first/);
  // Two owners: with --paths 1, a second path through the other one.
  const sharedId = JSON.parse(run('objects', after, 'Shared', '--json', '--scope', 'all').stdout).objects[0].id;
  const twoPaths = run('why', after, `@${sharedId}`, '--paths', '1').stdout;
  assert.deepStrictEqual(twoPaths.match(/^ {2}(Retainer path|Path \d):$/gm), ['  Retainer path:', '  Path 2:']);
  assert.deepStrictEqual(twoPaths.match(/\.owner[AB] → Object/g).sort(), ['.ownerA → Object', '.ownerB → Object']);
  const byClass = JSON.parse(run('why', after, 'ContextHeld', '--json', '--scope', 'all').stdout);
  assert.strictEqual(byClass.count, 1);
  assert.deepStrictEqual(labels(byClass.objects[0].paths[0]).slice(-1), ['ctxHeld']);

  const largest = run('objects', after, '--top', '3');
  assert.strictEqual(largest.status, 0, largest.stderr);
  const [scope, header] = largest.stdout.split('\n');
  assert.strictEqual(scope, 'Scope: every object of the snapshot (--scope all)');
  assert.strictEqual(header.split(/ {2,}/).join('|'), 'Object|Dominator|Distance|Shallow size|Retained size');
  assert.strictEqual(largest.stdout.trimEnd().split('\n').length, 5);
  const stats = run('stats', after);
  assert.match(stats.stdout, /^Scope: every object of the snapshot \(--scope all\)\n/);
  assert.match(stats.stdout, /^Total, \d+ objects +\d/m);
  assert.match(stats.stdout, /whatever the scope of the class table/);

  const grown = run('diff', before, after, '--why', '--scope', 'all');
  assert.strictEqual(grown.status, 0, grown.stderr);
  assert.match(grown.stdout, /\nLeakyThing: \+[\d.]+ [KM]iB retained, 200 new objects/);
  assert.match(grown.stdout, /\.store → Array @\d+/);
  const json = JSON.parse(run('diff', before, after, '--why', '--json', '--scope', 'all').stdout);
  assert.ok(json.diffResult && json.why.some((each) => each.className === 'LeakyThing'));
});

// A Chromium page's snapshot: its root holds only (GC roots), so no user
// root reaches anything and every distance counts from the engine's roots.
const chromiumSnapshot = path.join(__dirname, '..', 'fixtures', 'chromium-small.heapsnapshot.gz');

test("distances count from the roots that reach an object: the user's on Node, the engine's on Chromium", async () => {
  // Node: the global object is a user root, at distance 1; each step of the path is one more.
  const entry = JSON.parse(run('objects', after, 'CacheEntry', '--json').stdout).objects[0];
  const explained = JSON.parse(run('why', after, `@${entry.id}`, '--json').stdout);
  assert.deepStrictEqual([explained.object.distance, explained.object.distanceFrom],
    [explained.paths[0].length, 'user']);
  assert.deepStrictEqual([entry.distance, entry.distanceFrom], [explained.object.distance, 'user']);
  const nodeText = run('why', after, `@${entry.id}`).stdout;
  assert.match(nodeText.split('\n')[0], new RegExp(`, distance ${entry.distance}$`));
  assert.doesNotMatch(run('objects', after, 'CacheEntry').stdout, /engine/);

  // Chromium: the Window is one step past the page's native context, a target of (Global handles).
  const all = JSON.parse(run('objects', chromiumSnapshot, '--top', '0', '--json').stdout).objects;
  assert.ok(all.length > 1000);
  assert.ok(all.every((object) => (object.distance === null ? object.distanceFrom === null
    : object.distanceFrom === 'engine' && object.distance < 1000)));
  const windowObject = all.find((object) => object.className.startsWith('Window [JSGlobalObject]'));
  const why = JSON.parse(run('why', chromiumSnapshot, `@${windowObject.id}`, '--json').stdout);
  assert.deepStrictEqual(why.paths[0].slice(0, 3).map((step) => step.holder.name),
    ['', '(GC roots)', '(Global handles)']);
  assert.deepStrictEqual([why.object.distance, why.object.distanceFrom], [why.paths[0].length - 3, 'engine']);
  assert.strictEqual(why.object.distance, 1);
  const text = run('why', chromiumSnapshot, `@${windowObject.id}`);
  assert.strictEqual(text.status, 0, text.stderr);
  assert.match(text.stdout.split('\n')[0], /, distance 1, from the engine's roots$/);
  const table = run('objects', chromiumSnapshot, windowObject.className).stdout;
  assert.match(table, / 1 \(engine\) /);
  assert.match(table, /\(engine\): a distance from the engine's roots, as no user root/);

  // open() and the page say the same.
  const snapshot = await ovrelin.open(chromiumSnapshot);
  try {
    const { objects } = await snapshot.objects(windowObject.className);
    assert.deepStrictEqual([objects[0].distance, objects[0].distanceFrom], [1, 'engine']);
  } finally {
    await snapshot.close();
  }
  const page = path.join(dir, 'chromium.html');
  assert.strictEqual(run('report', chromiumSnapshot, '-o', page).status, 0);
  const data = JSON.parse(/<script type="application\/json" id="report-data">(.*?)<\/script>/s
    .exec(fs.readFileSync(page, 'utf8'))[1]);
  const shown = data.sections.find((section) => section.kind === 'paths').classes
    .flatMap((entry) => entry.objects.map((object) => object.object.distance));
  assert.ok(shown.length > 0 && shown.every((words) => /^distance \d+, from the engine's roots$/.test(words)), shown);
});

test('the command: an unknown id, or an @ operand that is no id, is a failure with its message, exit status 1', () => {
  // Ids go up to 2^53; past it, and what is no whole number, no object has.
  for (const operand of ['@4000000000', '@4294967296', '@9007199254740992', '@9007199254740993', '@-1', '@abc', '@',
    '@1.5', '@ 7']) {
    const result = run('why', after, operand, '--json');
    assert.strictEqual(result.status, 1, operand);
    assert.strictEqual(result.stderr, `${after}: No object has the id ${operand}\n`);
    assert.strictEqual(result.stdout, '');
  }
  // A file that cannot be read says so first.
  assert.match(run('why', path.join(dir, 'missing'), '@abc').stderr, /^ovrelin: cannot read .*missing: no such file/);
  const usage = run('objects', after, 'A', 'B');
  assert.strictEqual(usage.status, 2);
  assert.match(usage.stderr, /unexpected argument 'B'/);
});

test('the host addon: queries answer { json } or { error, code }, and throw only for misuse', () => {
  const { snapshot } = host.load(after, { compat: true });
  try {
    for (const query of ['retainers', 'paths', 'dominators']) {
      assert.deepStrictEqual(snapshot[query](4000000000, 0),
        { error: 'No object has the id @4000000000', code: 'ERR_OVRELIN_NO_OBJECT' }, query);
      assert.throws(() => snapshot[query](-1, 0), TypeError, query);
    }
    assert.throws(() => snapshot.objects(7, 'retained', 0, 'all'), TypeError);
    assert.throws(() => snapshot.objects('Shared', 'retained', 1.5, 'all'), TypeError);
    assert.throws(() => snapshot.grownObjects({}, 'all'), TypeError);
    assert.deepStrictEqual(JSON.parse(snapshot.objects('NoSuchClass', 'retained', 25, 'all').json),
      { className: 'NoSuchClass', count: 0, objects: [] });
    assert.strictEqual(JSON.parse(snapshot.statistics().json).scope, 'all');
  } finally {
    snapshot.close();
  }
  assert.throws(() => snapshot.statistics(), /the snapshot is closed/);
});

// A Map that grows, and a small new Map beside it: --why explains the one
// that grew, matched by its id, and lists the user's classes before the
// engine's own kinds.
test('diff --why explains the Map that grew, not its largest new namesake', () => {
  const older = path.join(dir, 'map-before.heapsnapshot');
  const newer = path.join(dir, 'map-after.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    class CacheEntry { constructor(i) { this.body = 'x'.repeat(64) + i; } }
    globalThis.responseCache = new Map();
    const fill = (from, to) => { for (let i = from; i < to; i++) responseCache.set('/r/' + i, new CacheEntry(i)); };
    fill(0, 10);
    require('v8').writeHeapSnapshot(process.argv[1]);
    fill(10, 2000);
    globalThis.small = new Map([['one', 1]]);
    require('v8').writeHeapSnapshot(process.argv[2]);`, older, newer]);
  const { why } = JSON.parse(run('diff', older, newer, '--why', '--json').stdout);
  const map = why.find((entry) => entry.className === 'Map');
  assert.ok(map, JSON.stringify(why.map((entry) => entry.className)));
  assert.strictEqual(map.isNew, false);
  assert.ok(map.growth > 100000, String(map.growth));
  assert.deepStrictEqual(labels(map.paths[0]).slice(-1), ['.responseCache']);
  const engine = /^\((system|array|compiled code|object shape|synthetic)\)$|^system \/ /;
  const firstEngine = why.findIndex((entry) => engine.test(entry.className));
  assert.ok(firstEngine === -1 || why.slice(firstEngine).every((entry) => engine.test(entry.className)),
    JSON.stringify(why.map((entry) => entry.className)));
  const text = run('diff', older, newer, '--why').stdout;
  assert.match(text, /\nMap: \+[\d.]+ [KM]iB retained, 1 new object; grew most: Map @\d+, \+[\d.]+ [KM]iB to /);
});

// WeakMap values of keys that leak: the table's entries and the key's edge
// to the value are internal, its value slot weak; no step of a path called
// strong is weak.
test('a path called strong holds no weak edge: WeakMap values of leaked keys', () => {
  const file = path.join(dir, 'weakmap.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    class Widget { constructor(i) { this.id = i; } }
    class WidgetState { constructor(i) { this.data = new Array(64).fill(i); } }
    const states = new WeakMap();
    globalThis.ui = { widgets: [], states };
    for (let i = 0; i < 50; i++) {
      const widget = new Widget(i);
      ui.widgets.push(widget);
      states.set(widget, new WidgetState(i));
    }
    require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
  for (const className of ['WidgetState', 'Widget']) {
    const { objects } = JSON.parse(run('why', file, className, '--json', '--paths', '3').stdout);
    assert.strictEqual(objects.length, 3);
    for (const explained of objects) {
      assert.strictEqual(explained.strong, true, className);
      for (const retainerPath of explained.paths) {
        assert.deepStrictEqual(retainerPath.filter((step) => step.edge.type === 'weak'), [], className);
      }
    }
  }
});
