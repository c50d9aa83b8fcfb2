'use strict';
// The binding's own leak check, run under valgrind's memcheck by ci.sh:
//   valgrind --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=9 \
//     node test/fuzz/binding-leak-check.js [SNAPSHOT...]
// aggregate() over a small page, the files named (a real snapshot) and every
// kind of failure, each a few times, through the addon itself (src/binding.cc
// and the core as node-gyp builds them). Every result must be a string, and
// the page's report must not change.

const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { aggregate } = require('../..');
const { pageSnapshot } = require('../js/snapshot-fixture');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-binding-leaks-'));
const write = (name, content) => {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
};
const page = pageSnapshot();
const plain = write('page', page);
const gzipped = write('page.gz', zlib.gzipSync(page));
const expected = aggregate(plain, 0, 0, false);
assert.ok(expected.startsWith('{"aggregate":['), expected);

const calls = [
  [plain, 0], [gzipped, 2], [plain, 3], [path.join(dir, 'missing'), 0], [path.join(dir, 'missing'), 2], [dir, 0],
  [dir, 2], [write('empty', ''), 0], [write('cut', page.slice(0, 400)), 0],
  [write('cut.gz', zlib.gzipSync(page).subarray(0, 80)), 2], [gzipped, 0], [plain, 2],
  [write('shape', '{"title":[]}'), 0], [write('layout', page.replace('"trace_node_id"', '"trace"')), 0],
  [write('graph', page.replace('"edges":[', '"edges":[2,0,1,')), 0], [`${plain}\0x`, 0],
  ...process.argv.slice(2).map((file) => [file, fs.readFileSync(file).subarray(0, 2).equals(Buffer.from([0x1f, 0x8b])) ? 2 : 0]),
];
for (let round = 0; round < 3; round++) {
  for (const [file, format] of calls) {
    assert.strictEqual(typeof aggregate(file, round, format, round === 1), 'string');
    assert.strictEqual(aggregate(plain, 0, 0, false), expected);
  }
}
assert.throws(() => aggregate(Symbol('path'), 0, 0, false), TypeError);
fs.rmSync(dir, { recursive: true, force: true });
console.log(`binding leak check: ${calls.length} kinds of call, 3 rounds`);
