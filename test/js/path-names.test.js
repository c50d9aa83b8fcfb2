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

// The name form of every kind of node, one renderer for every output.
test('closures, roots and strings show their names: the function, the root, the value quoted and cut', () => {
  const { objectTitle } = require('../../lib/render/names');
  const long = `${'é'.repeat(39)}😀tail`;
  const cases = [
    [{ type: 'closure', className: '(closure)', name: 'action' }, '(closure) action'],
    [{ type: 'closure', className: '(closure)', name: '' }, '(closure)'],
    [{ type: 'synthetic', className: '(synthetic)', name: '(Stack roots)' }, '(synthetic) (Stack roots)'],
    [{ type: 'synthetic', className: '(synthetic)', name: '' }, '(synthetic)'],
    [{ type: 'string', className: '(string)', name: 'POST /r1/3791 291' }, '(string) "POST /r1/3791 291"'],
    [{ type: 'string', className: '(string)', name: 'a"b\\c\n\u0007' }, '(string) "a\\"b\\\\c\\n\\u0007"'],
    // 40 code points, the emoji one of them, then the ellipsis.
    [{ type: 'string', className: '(string)', name: long }, `(string) "${'é'.repeat(39)}😀…"`],
    [{ type: 'string', className: '(string)', name: '' }, '(string) ""'],
    [{ type: 'concatenated string', className: '(concatenated string)', name: '(concatenated string)' },
      '(concatenated string)'],
    [{ type: 'hidden', className: '(system)', name: 'system / NativeContext' }, '(system) system / NativeContext'],
    [{ type: 'object', className: 'Store', name: 'Store' }, 'Store'],
  ];
  for (const [object, title] of cases) assert.strictEqual(objectTitle(object), title, JSON.stringify(object));

  // Through the command's text and the page: the path to a string held by a closure's context.
  const file = path.join(dir, 'names.heapsnapshot');
  const { snapshotJson } = require('./snapshot-fixture');
  fs.writeFileSync(file, snapshotJson([
    { type: 'synthetic', name: '' },
    { type: 'synthetic', name: '(GC roots)' },
    { type: 'synthetic', name: '(Stack roots)' },
    { type: 'closure', name: 'action', size: 32 },
    { type: 'object', name: 'system / Context', size: 24 },
    { type: 'string', name: 'evil\u202e\u001b[2J', size: 16 },
  ], [[0, 'element', 1, 1], [1, 'element', 1, 2], [2, 'internal', '11', 3], [3, 'internal', 'context', 4],
    [4, 'context', 'label', 5]]));
  const text = ovrelin('why', file, '(string)');
  for (const line of ['[1] → (synthetic) (Stack roots) @5', '(internal) 11 → (closure) action @7',
    'label → (string) "evil\\u{202e}\\u001b[2J" @11']) {
    assert.ok(text.includes(line), `${line}\n${text}`);
  }
  const page = path.join(dir, 'names.html');
  ovrelin('report', file, '-o', page);
  const html = fs.readFileSync(page, 'utf8');
  assert.ok(html.includes('"title":"(closure) action"') && html.includes('"title":"(synthetic) (Stack roots)"'));
});
