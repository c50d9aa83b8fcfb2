'use strict';
// aggregate() runs inside the caller's process: every call closes its file,
// whatever it returns, and running out of memory comes back as the message,
// with the next call as right as ever.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { pipeline } = require('node:stream/promises');
const { Readable } = require('node:stream');
const { spawnSync } = require('node:child_process');
const { aggregate } = require('../..');
const { pageSnapshot } = require('./snapshot-fixture');
const { underAddressLimit } = require('./address-limit');

const root = path.resolve(__dirname, '../..');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-host-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

const page = pageSnapshot();
const plain = write('page.heapsnapshot', page);
const gzipped = write('page.heapsnapshot.gz', zlib.gzipSync(page));

test('every call closes its file, whatever it returns', (t) => {
  if (!fs.existsSync('/proc/self/fd')) {
    t.skip('no /proc/self/fd here');
    return;
  }
  const calls = [
    [plain, 0], [gzipped, 2], [path.join(dir, 'missing'), 0], [path.join(dir, 'missing'), 2], [dir, 0], [dir, 2],
    [write('empty', ''), 0], [write('cut', page.slice(0, 400)), 0],
    [write('cut.gz', zlib.gzipSync(page).subarray(0, 80)), 2], [gzipped, 0], [plain, 2],
    [write('shape', '{"title":[]}'), 0], [write('layout', page.replace('"trace_node_id"', '"trace"')), 0],
    [write('graph', page.replace('"edges":[', '"edges":[2,0,0,')), 0],
  ];
  const openFiles = () => fs.readdirSync('/proc/self/fd').length;
  const before = openFiles();
  for (let round = 0; round < 10; round++) {
    for (const [file, format] of calls) assert.strictEqual(typeof aggregate(file, 0, format, false), 'string');
  }
  assert.strictEqual(openFiles(), before);
});

// A gzip snapshot whose "nodes" array really holds `words` numbers: about
// 1 KB of file per 1 MB of text, so a small file needs a lot of memory.
async function writeHugeNodes(file, words) {
  const [head, tail] = page.split(/"nodes":\[[^\]]*\]/);
  const chunk = '0,'.repeat(1 << 20);
  async function* text() {
    yield `${head}"nodes":[`;
    for (let written = 0; written < words; written += 1 << 20) yield chunk;
    yield `0]${tail}`;
  }
  await pipeline(Readable.from(text()), zlib.createGzip(), fs.createWriteStream(file));
}

test('running out of memory returns the message, closes the file, and the next call is right', async (t) => {
  if (process.platform !== 'linux') {
    t.skip('ulimit -v is for Linux');
    return;
  }
  // 150 M numbers need 0.6 GB of address space; the child has 0.35 GB beyond its own.
  const huge = path.join(dir, 'huge.heapsnapshot.gz');
  await writeHugeNodes(huge, 150 * (1 << 20));
  assert.ok(fs.statSync(huge).size < 1 << 20);
  const code = `const { aggregate } = require(${JSON.stringify(root)});
    const openFiles = () => require('node:fs').readdirSync('/proc/self/fd').length;
    const before = openFiles();
    const huge = aggregate(${JSON.stringify(huge)}, 0, 2, false);
    const after = openFiles();
    process.stdout.write(JSON.stringify([huge, aggregate(${JSON.stringify(plain)}, 0, 0, false), after - before]));`;
  const child = underAddressLimit(['-e', code], 350 << 20);
  assert.strictEqual(child.status, 0, child.stderr);
  const [hugeResult, next, filesLeftOpen] = JSON.parse(child.stdout);
  assert.strictEqual(hugeResult, 'ovrelin: not enough memory to analyse the snapshot');
  assert.strictEqual(next, aggregate(plain, 0, 0, false));
  assert.strictEqual(filesLeftOpen, 0);
});

// Nesting a million deep costs no stack on any entry point: each gives the
// reader's message.
test('a million-deep document gets its message from aggregate(), analyze() and the command', async () => {
  const depth = 1000000;
  const deep = '['.repeat(depth) + ']'.repeat(depth);
  const deepPlain = write('deep.heapsnapshot', deep);
  const deepGzip = write('deep.heapsnapshot.gz', zlib.gzipSync(deep));
  const message = 'Unknown array';
  assert.strictEqual(aggregate(deepPlain, 0, 0, false), message);
  assert.strictEqual(aggregate(deepGzip, 0, 2, false), message);
  for (const file of [deepPlain, deepGzip]) {
    await assert.rejects(require('../..').analyze(file), (error) => error.message === message);
    const command = spawnSync(process.execPath, [path.join(root, 'bin', 'ovrelin.js'), 'aggregate', file, '--json'],
      { encoding: 'utf8' });
    assert.strictEqual(command.status, 1);
    assert.ok(command.stderr.includes(`${file}: ${message}\n`), command.stderr);
  }
});
