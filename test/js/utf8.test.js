'use strict';
// Class names of arbitrary bytes read as JavaScript reads bytes: aggregate()
// hands its raw report to V8, the host surface writes valid UTF-8 itself;
// both must give exactly Buffer.toString('utf8') of the same bytes (the
// queries' JSON too), also
// for a lone surrogate escape and for names cut inside a character.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { aggregate } = require('../..');
const { load } = require('../../lib/native').host();
const { snapshotJson } = require('./snapshot-fixture');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-utf8-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Deterministic bytes, weighted towards the lead and continuation bytes
// that make or break a sequence; never '"', '\\' or a control character.
function randomNames(count, seed) {
  let state = seed;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 8;
  };
  const interesting = [0x41, 0x7e, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xc3, 0xdf, 0xe0,
    0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xf8, 0xfe, 0xff];
  const names = [];
  for (let i = 0; i < count; i++) {
    // A distinct ASCII prefix keeps names apart once their tails are replaced.
    const bytes = [...Buffer.from(`n${i.toString(36).padStart(2, '0')}`)];
    const length = next() % 10;
    for (let j = 0; j < length; j++) {
      bytes.push(next() % 4 === 0 ? 0x20 + (next() % 0xe0) : interesting[next() % interesting.length]);
    }
    names.push(Buffer.from(bytes.map((b) => (b === 0x22 || b === 0x5c || b === 0x7f ? 0x41 : b))));
  }
  return names;
}

// A page whose window holds one object per name; the names go into the
// file as raw bytes, the escape text as written.
function writeSnapshot(file, names) {
  const placeholder = (i) => `@name${i}@`;
  const nodes = [{ type: 'synthetic', name: '' }, { type: 'object', name: 'Window', size: 8 }];
  const edges = [[0, 'shortcut', 'window', 1]];
  names.forEach((_, i) => {
    nodes.push({ type: 'object', name: placeholder(i), size: 4 });
    edges.push([1, 'property', `p${i}`, nodes.length - 1]);
  });
  let json = Buffer.from(snapshotJson(nodes, edges));
  names.forEach((bytes, i) => {
    const at = json.indexOf(placeholder(i));
    json = Buffer.concat([json.subarray(0, at), bytes, json.subarray(at + placeholder(i).length)]);
  });
  fs.writeFileSync(file, json);
}

function classNames(report) {
  return JSON.parse(report).aggregate.map((r) => r.constructor).filter((name) => !'Window'.startsWith(name)).sort();
}

for (const maxStringLength of [0, 6, 8]) {
  test(`names of random bytes read as Buffer.toString reads them (maxStringLength ${maxStringLength})`, () => {
    const names = randomNames(400, 17 + maxStringLength);
    // RapidJSON keeps a lone low surrogate escape as the bytes ED B0 80.
    const escaped = [Buffer.from('sur\\udc00x'), Buffer.from('sus\\udc00\\udfff')];
    const file = path.join(dir, `names-${maxStringLength}.heapsnapshot`);
    writeSnapshot(file, [...names, ...escaped]);

    const decoded = [...names, Buffer.from('sur\xed\xb0\x80x', 'latin1'), Buffer.from('sus\xed\xb0\x80\xed\xbf\xbf', 'latin1')];
    const expected = decoded
      .map((bytes) => (maxStringLength ? bytes.subarray(0, maxStringLength) : bytes).toString('utf8'))
      .sort();
    assert.ok(expected.some((name) => name.includes('\ufffd')));

    assert.deepStrictEqual(classNames(aggregate(file, maxStringLength, 0, false)), expected);
    const { snapshot } = load(file, { maxStringLength });
    try {
      assert.deepStrictEqual(classNames(snapshot.classes('page', false).json), expected);
      // The queries write their JSON the same way.
      const queried = JSON.parse(snapshot.objects(null, { limit: 0 }).json).objects.map((object) => object.className);
      assert.deepStrictEqual(queried.filter((name) => !'Window'.startsWith(name)).sort(), expected);
    } finally {
      snapshot.close();
    }
  });
}
