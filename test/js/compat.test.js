'use strict';
// Reading what current V8 writes: a Node.js snapshot reads the same with and
// without --compat; a Chromium snapshot taken through the DevTools protocol
// reads only with it, and then shows the page's classes and detached nodes.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { analyze } = require('../..');
const { skipReason, launch } = require('./chromium');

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

test('a Node.js snapshot gives the same classes with and without --compat', () => {
  const file = path.join(dir, 'node.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    class Kept { constructor(i) { this.i = i; } }
    globalThis.kept = Array.from({ length: 50 }, (_, i) => new Kept(i));
    require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
  const strict = ovrelin('aggregate', file, '--top', '0');
  const compat = ovrelin('aggregate', file, '--top', '0', '--compat');
  assert.strictEqual(strict.status, 0, strict.stderr);
  assert.strictEqual(compat.stdout, strict.stdout);
  assert.strictEqual(compat.stderr, '');
  const json = JSON.parse(ovrelin('aggregate', file, '--json', '--compat').stdout);
  assert.strictEqual(json.scope, 'page');
  assert.deepStrictEqual(byName(json.aggregate), byName(JSON.parse(ovrelin('aggregate', file, '--json').stdout).aggregate));
});

const FOO_COUNT = 123;
const DETACHED = 7;

// A local page: FOO_COUNT instances of Foo and DETACHED removed sections
// (each with a span) that a global array keeps alive.
async function chromiumSnapshot(file) {
  const context = await launch();
  try {
    const page = context.pages()[0] || (await context.newPage());
    await page.setContent(`<!doctype html><html><body><div id="app"></div><script>
      class Foo { constructor(i) { this.i = i; this.label = 'foo-' + i; } }
      window.foos = Array.from({ length: ${FOO_COUNT} }, (_, i) => new Foo(i));
      for (let i = 0; i < 200; i++) document.getElementById('app').appendChild(document.createElement('p'));
      window.detached = [];
      for (let i = 0; i < ${DETACHED}; i++) {
        const section = document.createElement('section');
        section.appendChild(document.createElement('span'));
        document.body.appendChild(section);
        section.remove();
        window.detached.push(section);
      }
    </script></body></html>`);
    const cdp = await context.newCDPSession(page);
    const chunks = [];
    cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    fs.writeFileSync(file, chunks.join(''));
  } finally {
    await context.close();
  }
}

test('a Chromium snapshot reads with --compat: the page\'s classes and its detached nodes', {
  skip: skipReason() || false, timeout: 120000,
}, async () => {
  const file = path.join(dir, 'chromium.heapsnapshot');
  await chromiumSnapshot(file);

  const strict = ovrelin('aggregate', file);
  assert.strictEqual(strict.status, 1);
  assert.match(strict.stderr, /Snapshot JSON parser: encountered unknown key\n.*--compat may read it/);

  const all = ovrelin('aggregate', file, '--compat', '--scope', 'all', '--json');
  assert.strictEqual(all.status, 0, all.stderr);
  const report = JSON.parse(all.stdout);
  assert.strictEqual(report.scope, 'all');
  assert.strictEqual(byName(report.aggregate).Foo[0], FOO_COUNT);

  // Nothing is page-owned in such a snapshot: auto counts every object and says so.
  const auto = ovrelin('aggregate', file, '--compat', '--top', '0');
  assert.strictEqual(auto.status, 0, auto.stderr);
  assert.match(auto.stdout, new RegExp(`^Foo +${FOO_COUNT} `, 'm'));
  assert.match(auto.stderr, /no object is owned by a page.*--scope all/);

  const detached = ovrelin('aggregate', file, '--compat', '--detached', '--json');
  assert.strictEqual(detached.status, 0, detached.stderr);
  const detachedClasses = byName(JSON.parse(detached.stdout).detached);
  assert.strictEqual(detachedClasses['<section>'][0], DETACHED);
  assert.strictEqual(detachedClasses['<span>'][0], DETACHED);

  const analysed = await analyze(file, { compat: true });
  assert.strictEqual(analysed.scope, 'all');
  assert.strictEqual(byName(analysed.aggregate).Foo[0], FOO_COUNT);
  await assert.rejects(analyze(file), { message: 'Snapshot JSON parser: encountered unknown key' });
});
