'use strict';
// The line of code: each object's location as the snapshot records it, in
// every mode that reads it, with its script's name in each form that Node 20
// to 26 and Chromium write (test/fixtures/cut-locations.js), in JSON, in
// paths and in the report page; classes split by location when asked; and
// minified scripts mapped back through their source maps.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const ovrelin = require('../..');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const fixture = (name) => path.join(__dirname, '..', 'fixtures', `locations-${name}.heapsnapshot`);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-locations-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function run(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8', maxBuffer: 256 << 20 });
  assert.strictEqual(result.status, 0, result.stderr);
  return result.stdout;
}

const SCRIPT = '/tmp/ovrelin-located.js';
const NODE_LOCATIONS = {
  'greetLocated': { script: SCRIPT, line: 2, column: 58 },
  'evaledLocated': { script: '', line: 1, column: 24 },
  'LocatedWidget': { script: SCRIPT, line: 3, column: 34 },  // the object, through its constructor
};
// fixture: the objects' locations by name, and whether --strict reads it
const CASES = {
  node20: { located: NODE_LOCATIONS, strict: true },   // shared → script_or_debug_info
  node22: { located: NODE_LOCATIONS, strict: true },   // shared → script
  node24: { located: NODE_LOCATIONS, strict: false },  // as 22; extra_native_bytes, which --strict refuses
  node26: { located: NODE_LOCATIONS, strict: false },
  chromium: { located: { onClickSmall: { script: 'http://127.0.0.1:34645/closure-scope.html', line: 12, column: 59 } },
    strict: false },  // the record's script_object_index
};

for (const [name, { located, strict }] of Object.entries(CASES)) {
  test(`${name}: objects carry their script:line:column, 1-based, in every mode that reads the file`, () => {
    for (const mode of strict ? [[], ['--strict']] : [[]]) {
      const { objects } = JSON.parse(run('objects', fixture(name), '--top', '0', '--json', ...mode));
      const byName = Object.fromEntries(objects.filter((object) => object.location)
        .map((object) => [`${object.name}`, object.location]));
      for (const [objectName, location] of Object.entries(located)) {
        assert.deepStrictEqual(byName[objectName], location, `${objectName} ${mode}`);
      }
      assert.ok(objects.some((object) => object.className === 'global' || object.location === undefined));
    }
  });
}

test('paths show each step with its location, in text and on the report page', () => {
  const file = fixture('node20');
  const text = run('why', file, '(closure)', '--scope', 'all');
  assert.match(text, /\.greeter → \(closure\) greetLocated @\d+ \(\/tmp\/ovrelin-located\.js:2:58\)/);
  assert.match(text, /\.evaled → \(closure\) evaledLocated @\d+ \(<anonymous>:1:24\)/);
  const page = path.join(dir, 'page.html');
  run('report', file, '-o', page);
  assert.ok(fs.readFileSync(page, 'utf8').includes('"location":"/tmp/ovrelin-located.js:3:34"'));
});

test('aggregate() reads past the locations: its report has none, the same with or without them', () => {
  const file = fixture('node20');
  const stripped = path.join(dir, 'stripped.heapsnapshot');
  const json = JSON.parse(fs.readFileSync(file, 'utf8'));
  fs.writeFileSync(stripped, JSON.stringify({ ...json, locations: [] }));
  const report = ovrelin.aggregate(file, 0, 0, false);
  assert.ok(!report.includes('location'));
  assert.strictEqual(report, ovrelin.aggregate(stripped, 0, 0, false));
});

test('--split-by-location splits a class by its constructor location; off, the table is as before', async () => {
  const file = fixture('node26');
  const names = (args) => JSON.parse(run('aggregate', file, '--json', ...args)).aggregate
    .map((record) => record.constructor).filter((name) => name.startsWith('LocatedWidget'));
  assert.deepStrictEqual(names([]), ['LocatedWidget']);
  assert.deepStrictEqual(names(['--split-by-location']), ['LocatedWidget (/tmp/ovrelin-located.js:3:34)']);
  const report = await ovrelin.analyze(file, { splitByLocation: true });
  assert.ok(report.aggregate.some((record) => record.constructor === 'LocatedWidget (/tmp/ovrelin-located.js:3:34)'));
  const diff = JSON.parse(run('diff', file, file, '--split-by-location', '--json'));
  assert.ok(diff.diffResult.aggregate2.some((record) => record.constructor.startsWith('LocatedWidget (')));
  const snapshot = await ovrelin.open(file, { splitByLocation: true });
  try {
    const { count, objects } = await snapshot.objects('LocatedWidget (/tmp/ovrelin-located.js:3:34)');
    assert.strictEqual(count, 1);
    assert.deepStrictEqual(objects[0].location, NODE_LOCATIONS.LocatedWidget);
  } finally {
    await snapshot.close();
  }
});

// A source map in its standard form: VLQ segments of [generated column,
// source, source line, source column], each relative to the one before.
const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
function vlq(value) {
  let rest = value < 0 ? (-value << 1) | 1 : value << 1;
  let text = '';
  do {
    let digit = rest & 31;
    rest >>>= 5;
    if (rest) digit |= 32;
    text += BASE64[digit];
  } while (rest);
  return text;
}
function sourceMap(file, source, segments) {
  let previous = [0, 0, 0, 0];
  const mappings = segments.map((segment) => {
    const text = segment.map((value, at) => vlq(value - previous[at])).join('');
    previous = segment;
    return text;
  }).join(',');
  return JSON.stringify({ version: 3, file, sources: [source], names: [], mappings });
}

// A minified script, one line long, made from src/app.js, whose snapshot
// has its closure and its object; `comment`: the sourceMappingURL it ends with.
function minifiedSnapshot(folder, comment) {
  fs.mkdirSync(folder, { recursive: true });
  const code = 'class Cart{constructor(n){this.n=n}}function track(c){return function onTick(){return c}}' +
    'globalThis.cart=new Cart(1);globalThis.tick=track(globalThis.cart);';
  const script = path.join(folder, 'app.min.js');
  fs.writeFileSync(script, `${code}\n//# sourceMappingURL=${comment}\n`);
  const snapshot = path.join(folder, 'app.heapsnapshot');
  execFileSync(process.execPath, ['-e', `require(${JSON.stringify(script)}); ` +
    `require('v8').writeHeapSnapshot(${JSON.stringify(snapshot)})`]);
  // 0-based: Cart's constructor( to src line 2 column 13, onTick( to line 6 column 27.
  const map = sourceMap('app.min.js', 'src/app.js', [[code.indexOf('(n)'), 0, 1, 13],
    [code.indexOf('(){return c'), 0, 5, 26]]);
  return { script, snapshot, map };
}

test('source maps: a minified location maps back to its source, by the comment or from --source-maps DIR', () => {
  const located = (file, ...args) => {
    const objects = ['Cart', '(closure)'].flatMap((className) =>
      JSON.parse(run('objects', file, className, '--top', '0', '--json', ...args)).objects);
    return Object.fromEntries(objects.filter((object) => /^(Cart|onTick)$/.test(object.name))
      .map((object) => [object.name, object.location]));
  };
  // The comment names a map beside the script.
  const beside = minifiedSnapshot(path.join(dir, 'beside'), 'app.min.js.map');
  fs.writeFileSync(`${beside.script}.map`, beside.map);
  const mapped = located(beside.snapshot);
  const source = path.join(dir, 'beside', 'src', 'app.js');
  assert.deepStrictEqual(mapped.onTick, { script: source, line: 6, column: 27,
    generated: { script: beside.script, line: 1, column: mapped.onTick.generated.column } });
  assert.deepStrictEqual({ ...mapped.Cart, generated: undefined }, { script: source, line: 2, column: 14,
    generated: undefined });
  const text = run('why', beside.snapshot, 'Cart');
  assert.ok(text.includes(`Cart @`) && text.includes(`(${source}:2:14)`), text);
  // The map elsewhere: found in the folder by the comment's name.
  const elsewhere = minifiedSnapshot(path.join(dir, 'elsewhere'), 'https://cdn.example/app.min.js.map');
  const maps = path.join(dir, 'maps');
  fs.mkdirSync(maps, { recursive: true });
  fs.writeFileSync(path.join(maps, 'app.min.js.map'), elsewhere.map);
  assert.strictEqual(located(elsewhere.snapshot).onTick.generated, undefined, 'no map without the folder');
  assert.strictEqual(located(elsewhere.snapshot, '--source-maps', maps).onTick.script,
    path.join(maps, 'src', 'app.js'));
});

test('source maps in the library: open() maps what its queries give', async () => {
  const folder = path.join(dir, 'library');
  const made = minifiedSnapshot(folder, 'app.min.js.map');
  fs.writeFileSync(`${made.script}.map`, made.map);
  const snapshot = await ovrelin.open(made.snapshot);
  try {
    const { objects } = await snapshot.objects('Cart');
    assert.strictEqual(objects[0].location.script, path.join(folder, 'src', 'app.js'));
    const { paths } = await snapshot.paths(objects[0].id, 0);
    const last = paths[0][paths[0].length - 1].holder;
    assert.strictEqual(last.location, undefined, 'the global holds the cart');
    const { paths: [toTick] } = await snapshot.paths((await snapshot.objects('(closure)', { limit: 0 })).objects
      .find((object) => object.name === 'onTick').id, 0);
    assert.ok(toTick.length > 0);
  } finally {
    await snapshot.close();
  }
});

test('source maps: the names a snapshot gives are only read as regular files', () => {
  const { SourceMaps } = require('../../lib/source-maps');
  const fifo = path.join(dir, 'script.fifo');
  execFileSync('mkfifo', [fifo]);
  const maps = new SourceMaps(dir);
  for (const script of [fifo, '/dev/zero', dir, path.join(dir, 'missing.js'), 'node:fs', '', 'file:///%00']) {
    const location = { script, line: 1, column: 1 };
    assert.strictEqual(maps.map(location), location, script);
  }
});
