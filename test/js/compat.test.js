'use strict';
// Reading what current V8 writes: a Node.js snapshot reads the same with
// --strict, by default and with --compat; a Chromium snapshot taken through
// the DevTools protocol reads by default (not with --strict), and shows the
// page's classes, its DOM elements by tag and its detached ones apart; one
// taken with allocation tracking groups its classes by allocation site.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { analyze } = require('../..');
const { skipReason, heapSnapshot } = require('./chromium');
const { unknownKeys } = require('./snapshot-fixture');

const root = path.resolve(__dirname, '../..');
const command = path.join(root, 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-compat-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function ovrelin(...args) {
  return spawnSync(process.execPath, [command, ...args], { encoding: 'utf8' });
}

function byName(records) {
  return Object.fromEntries(records.map((r) => [r.constructor, [r.count, r.shallowSize, r.retainedSize]]));
}

test('a Node.js snapshot gives the same classes with --strict, by default and with --compat', () => {
  const file = path.join(dir, 'node.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    class Kept { constructor(i) { this.i = i; } }
    globalThis.kept = Array.from({ length: 50 }, (_, i) => new Kept(i));
    require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
  // Node 24 and later write a key that --strict refuses, as specified; the
  // lenient reads take it. A stored Node 20 snapshot reads alike with and
  // without --strict on every version.
  const refused = unknownKeys(file).length > 0;
  if (refused) {
    const refusal = ovrelin('aggregate', file, '--strict');
    assert.strictEqual(refusal.status, 1);
    assert.strictEqual(refusal.stdout, '');
    assert.ok(refusal.stderr.includes(`${file}: Snapshot JSON parser: encountered unknown key\n`), refusal.stderr);
    const lenient = ovrelin('aggregate', file, '--top', '0');
    assert.strictEqual(lenient.status, 0);
    assert.ok(lenient.stdout.includes('\nKept '), lenient.stdout);
    assert.strictEqual(lenient.stderr, '');
    assert.strictEqual(ovrelin('aggregate', file, '--top', '0', '--compat').stdout, lenient.stdout);
  }
  const stored = path.join(__dirname, '..', 'fixtures', 'path-node20.heapsnapshot');
  for (const read of refused ? [stored] : [file, stored]) {
    const strict = ovrelin('aggregate', read, '--top', '0', '--strict');
    assert.strictEqual(strict.status, 0, strict.stderr);
    for (const args of [[], ['--compat']]) {
      const lenient = ovrelin('aggregate', read, '--top', '0', ...args);
      assert.strictEqual(lenient.stdout, strict.stdout, args.join(' '));
      assert.strictEqual(lenient.stderr, '');
    }
    const json = JSON.parse(ovrelin('aggregate', read, '--json', '--scope', 'page').stdout);
    assert.strictEqual(json.scope, 'page');
    assert.deepStrictEqual(byName(json.aggregate),
      byName(JSON.parse(ovrelin('aggregate', read, '--json', '--strict', '--scope', 'page').stdout).aggregate));
  }
});

const FOO_COUNT = 123;
const DETACHED = 7;

// A local page: FOO_COUNT instances of Foo and DETACHED removed sections
// (each with a span) that a global array keeps alive. With `tracked`,
// allocation tracking runs from before the page's script.
function chromiumSnapshot(file, tracked = false) {
  return heapSnapshot(file, `<!doctype html><html><body><div id="app"></div><script>
      class Foo { constructor(i) { this.i = i; this.label = 'foo-' + i; } }
      window.foos = Array.from({ length: ${FOO_COUNT} }, (_, i) => new Foo(i));
      for (let i = 0; i < 200; i++) {
        const p = document.createElement('p');
        p.id = 'p-' + i;
        document.getElementById('app').appendChild(p);
      }
      window.detached = [];
      for (let i = 0; i < ${DETACHED}; i++) {
        const section = document.createElement('section');
        section.appendChild(document.createElement('span'));
        document.body.appendChild(section);
        section.remove();
        window.detached.push(section);
      }
    </script></body></html>`, { tracked });
}

test('a Chromium snapshot reads by default: its classes, DOM elements by tag, detached ones apart', {
  skip: skipReason() || false, timeout: 120000,
}, async () => {
  const file = path.join(dir, 'chromium.heapsnapshot');
  await chromiumSnapshot(file);

  const strict = ovrelin('aggregate', file, '--strict');
  assert.strictEqual(strict.status, 1);
  assert.match(strict.stderr, /Snapshot JSON parser: encountered unknown key\n.*it reads without --strict/);

  const byDefault = ovrelin('aggregate', file, '--json');
  assert.strictEqual(byDefault.status, 0, byDefault.stderr);
  const report = JSON.parse(byDefault.stdout);
  assert.strictEqual(report.scope, 'all');
  const classes = byName(report.aggregate);
  assert.strictEqual(classes.Foo[0], FOO_COUNT);
  assert.strictEqual(classes['<p>'][0], 200);
  assert.strictEqual(classes['Detached <section>'][0], DETACHED);
  assert.ok(!Object.keys(classes).some((name) => name.startsWith('<p ')));
  assert.deepStrictEqual(JSON.parse(ovrelin('aggregate', file, '--json', '--compat').stdout).aggregate.length,
    report.aggregate.length);
  // A <span> inside a detached <section> is retained by it, counted once in its own class.
  assert.ok(classes['Detached <section>'][2] >= classes['Detached <span>'][2]);

  const markup = byName(JSON.parse(ovrelin('aggregate', file, '--json', '--dom-attributes').stdout).aggregate);
  assert.strictEqual(markup['<p id="p-17">'][0], 1);
  assert.strictEqual(markup['Detached <section>'][0], DETACHED);

  const table = ovrelin('aggregate', file, '--top', '0');
  assert.match(table.stdout, /^Scope: every object of the snapshot \(--scope all\)\n/);
  assert.match(table.stdout, new RegExp(`^Foo +${FOO_COUNT} `, 'm'));
  assert.match(table.stdout, new RegExp(`^Detached <section> +${DETACHED} `, 'm'));
  // Nothing is page-owned in such a snapshot: auto counts every object and says so.
  const auto = ovrelin('aggregate', file, '--scope', 'auto', '--top', '0');
  assert.strictEqual(auto.stdout, table.stdout);
  assert.match(auto.stderr, /no object is owned by a page.*--scope all/);

  const detached = ovrelin('aggregate', file, '--detached', '--json');
  assert.strictEqual(detached.status, 0, detached.stderr);
  const detachedClasses = byName(JSON.parse(detached.stdout).detached);
  assert.strictEqual(detachedClasses['Detached <section>'][0], DETACHED);
  assert.strictEqual(detachedClasses['Detached <span>'][0], DETACHED);

  const analysed = await analyze(file);
  assert.strictEqual(analysed.scope, 'all');
  assert.deepStrictEqual(byName(analysed.aggregate), classes);
  await assert.rejects(analyze(file, { strict: true }), { message: 'Snapshot JSON parser: encountered unknown key' });
});

test('a Chromium snapshot taken with allocation tracking reads by default and groups by allocation site', {
  skip: skipReason() || false, timeout: 120000,
}, async () => {
  const file = path.join(dir, 'chromium-tracked.heapsnapshot');
  await chromiumSnapshot(file, true);
  assert.ok(JSON.parse(fs.readFileSync(file, 'utf8')).trace_tree.length > 0, 'the snapshot has a trace tree');
  const classes = byName(JSON.parse(ovrelin('aggregate', file, '--json').stdout).aggregate);
  assert.strictEqual(classes.Foo[0], FOO_COUNT);
  const sites = ovrelin('aggregate', file, '--by-allocation-site', '--json');
  assert.strictEqual(sites.status, 0, sites.stderr);
  const foos = JSON.parse(sites.stdout).allocationSites.filter((group) => group.constructor === 'Foo');
  assert.strictEqual(foos.reduce((total, group) => total + group.count, 0), FOO_COUNT);
  assert.ok(foos.some((group) => group.stack.length > 0), JSON.stringify(foos));
});
