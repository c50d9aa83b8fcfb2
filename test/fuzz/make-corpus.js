'use strict';
// node test/fuzz/make-corpus.js DIR
//
// Writes the seed corpus of the fuzz targets: DIR/plain and DIR/document get
// small snapshot documents (the page of the JS tests, its DOM and sample
// variants, a few broken ones) and a small real snapshot written with
// v8.writeHeapSnapshot(); DIR/gzip gets their gzip forms, one with every
// optional header field, and the page split over several members;
// DIR/number_scan gets number runs and the number forms the scan must
// leave to RapidJSON; DIR/budget the documents under budgets and string
// limits. The structure-aware targets need no seeds.

const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const zlib = require('node:zlib');
const { snapshotJson, pageSnapshot } = require('../js/snapshot-fixture');

// zlib.crc32 only exists from Node.js 22.2.
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const out = process.argv[2];
if (!out) {
  console.error('usage: node test/fuzz/make-corpus.js DIR');
  process.exit(2);
}

function domSnapshot() {
  return snapshotJson(
    [
      { type: 'synthetic', name: '' },
      { type: 'synthetic', name: '(GC roots)' },
      { type: 'synthetic', name: '(Document DOM trees)' },
      { type: 'native', name: 'HTMLDocument', size: 64 },
      { type: 'native', name: 'HTMLDivElement', size: 48 },
      { type: 'synthetic', name: '(Detached DOM trees)' },
      { type: 'native', name: 'Detached DOM tree / 2 entries', size: 0 },
      { type: 'native', name: 'Detached HTMLSpanElement', size: 32 },
      { type: 'object', name: 'Array', size: 16 },
      { type: 'array', name: '', size: 40 },
      { type: 'concatenated string', name: 'a b', size: 20 },
    ],
    [
      [0, 'element', 1, 1],
      [0, 'element', 2, 2],
      [0, 'element', 3, 5],
      [0, 'shortcut', 'window', 8],
      [1, 'element', 0, 8],
      [2, 'element', 0, 3],
      [3, 'property', 'body', 4],
      [4, 'weak', 'owner', 3],
      [5, 'element', 0, 6],
      [6, 'element', 0, 7],
      [8, 'internal', 'elements', 9],
      [8, 'property', 'text', 10],
      [9, 'hidden', 0, 8],
    ],
  );
}

const page = pageSnapshot();
const withSamples = page
  .replace('"samples":[]', '"samples":[1000,3,2500,7,4000,13]');
const documents = {
  'page.heapsnapshot': page,
  'dom.heapsnapshot': domSnapshot(),
  'samples.heapsnapshot': withSamples,
  'strings-first.heapsnapshot': page.replace(/^\{(.*),("strings":\[.*\])\}$/, '{$2,$1}'),
  'unknown-key.heapsnapshot': page.replace('"trace_tree":[]', '"title":[1,{"a":null}]'),
  'cut.heapsnapshot': page.slice(0, Math.floor(page.length / 2)),
  'nested.heapsnapshot': page.replace('"trace_tree":[]', '"trace_tree":[[]]'),
  'partial-node.heapsnapshot': page.replace('"nodes":[', '"nodes":[9,0,1,'),
  'bad-target.heapsnapshot': page.replace('"edges":[', '"edges":[2,0,1,'),
  'empty-object.heapsnapshot': '{}',
};

fs.rmSync(out, { recursive: true, force: true });
for (const dir of ['plain', 'document', 'gzip']) fs.mkdirSync(path.join(out, dir), { recursive: true });

// A real snapshot: this small process's own heap.
const real = path.join(out, 'plain', 'real.heapsnapshot');
v8.writeHeapSnapshot(real);
fs.copyFileSync(real, path.join(out, 'document', 'real.heapsnapshot'));
fs.writeFileSync(path.join(out, 'gzip', 'real.heapsnapshot.gz'), zlib.gzipSync(fs.readFileSync(real)));

for (const [name, text] of Object.entries(documents)) {
  fs.writeFileSync(path.join(out, 'plain', name), text);
  fs.writeFileSync(path.join(out, 'document', name), text);
  fs.writeFileSync(path.join(out, 'gzip', `${name}.gz`), zlib.gzipSync(text));
}

// A gzip header with an extra field, a file name, a comment and a header CRC.
const deflated = zlib.deflateRawSync(page);
const header = Buffer.concat([
  Buffer.from([0x1f, 0x8b, 8, 0x1e, 0, 0, 0, 0, 0, 3]),
  Buffer.from([4, 0, 1, 2, 3, 4]),
  Buffer.from('page.heapsnapshot\0comment\0', 'latin1'),
  Buffer.from([0xab, 0xcd]),
]);
const trailer = Buffer.alloc(8);
trailer.writeUInt32LE(crc32(Buffer.from(page)), 0);
trailer.writeUInt32LE(Buffer.byteLength(page), 4);
fs.writeFileSync(path.join(out, 'gzip', 'header-fields.heapsnapshot.gz'), Buffer.concat([header, deflated, trailer]));

// The page in three members, as `cat a.gz b.gz c.gz` joins them, then zero padding.
const third = Math.floor(page.length / 3);
const members = [page.slice(0, third), page.slice(third, 2 * third), page.slice(2 * third)].map((part) => zlib.gzipSync(part));
fs.writeFileSync(path.join(out, 'gzip', 'members.heapsnapshot.gz'), Buffer.concat([...members, Buffer.alloc(16)]));

// The first byte chooses where the rest goes (test/fuzz/targets.h, fuzzNumberScan):
// after the numbers of "nodes" or "edges", read plain, lenient or through gzip.
fs.mkdirSync(path.join(out, 'number_scan'), { recursive: true });
const runs = [',1,22,333\n,4444', ',0,4294967295', ',4294967296', ',01', ',1.5', ',1e2', ',-1', ', 1', '\n\t\r ,7', ',]',
  ',7'.repeat(600) + 'x'];
for (const [i, run] of runs.entries()) {
  for (const mode of [2, 3, 10, 19]) {
    fs.writeFileSync(path.join(out, 'number_scan', `run-${i}-mode-${mode}`), Buffer.concat([Buffer.from([mode]), Buffer.from(run)]));
  }
}

// The first two bytes choose the budget and the string limit (test/fuzz/targets.h,
// fuzzBudget): the page and its variants under a budget that lets them
// through, one that stops them, and a string limit, plain and gzip.
fs.mkdirSync(path.join(out, 'budget'), { recursive: true });
const budgeted = {
  ...documents,
  'skipped.heapsnapshot': page.replace('"trace_tree":[]', `"future":"${'x'.repeat(4000)}"`),
  'long-string.heapsnapshot': page.replace('"strings":[', `"strings":["${'s'.repeat(3000)}",`),
};
for (const [name, text] of Object.entries(budgeted)) {
  for (const [budget, limit] of [[255, 1], [8, 12], [40, 0]]) {
    const prefix = Buffer.from([budget, limit]);
    const seed = path.join(out, 'budget', `${name}-${budget}-${limit}`);
    fs.writeFileSync(seed, Buffer.concat([prefix, Buffer.from(text)]));
    fs.writeFileSync(`${seed}.gz`, Buffer.concat([prefix, zlib.gzipSync(text)]));
  }
}

console.log(`seed corpus in ${out}`);
