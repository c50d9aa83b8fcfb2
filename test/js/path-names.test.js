'use strict';
// The name form of a retainer path's steps, on the path from the root to
// globalThis.store as Node 20, 24 and 26 write it (test/fixtures/cut-path.js):
// each object's own name after its class where the two differ, in the
// command's text and in the report page's data.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const fixture = (name) => path.join(__dirname, '..', 'fixtures', name);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-names-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function ovrelin(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
  assert.strictEqual(result.status, 0, result.stderr);
  return result.stdout;
}

// fixture: the steps of its path, the root first
const CASES = {
  'path-node20.heapsnapshot': ['(synthetic) @1', '[2] → global @6049', '.store → Store @50753'],
  'path-node24.heapsnapshot': ['(synthetic) @1', '[2] → global @7067', '.store → Store @67555'],
  'path-node26.heapsnapshot': ['(synthetic) @1', '[2] → (system) system / NativeContext @7167',
    '(internal) global_object → global (global*) @7399', '.store → Store @84849'],
};

for (const [name, steps] of Object.entries(CASES)) {
  test(`${name}: why prints each step's class and own name`, () => {
    const text = ovrelin('why', fixture(name), 'Store', '--scope', 'all');
    const lines = text.split('\n');
    const start = lines.indexOf('  Retainer path:') + 1;
    assert.deepStrictEqual(lines.slice(start, start + steps.length).map((line) => line.trim().split(/ {2,}/)[0]),
      steps, text);
  });
}

test('objects and the report page name the native context as why does', () => {
  const file = fixture('path-node26.heapsnapshot');
  const table = ovrelin('objects', file, '--scope', 'all').split('\n');
  assert.match(table[2], /^\(system\) system \/ NativeContext @7167 {2,}@1 /);
  const page = path.join(dir, 'page.html');
  ovrelin('report', file, '--scope', 'all', '-o', page);
  const html = fs.readFileSync(page, 'utf8');
  assert.ok(html.includes('"className":"(system)","title":"(system) system / NativeContext"'));
  assert.ok(html.includes('"className":"Store","retainedSize"'), 'no title where the name is the class');
});
