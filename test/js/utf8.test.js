'use strict';
// Class names of arbitrary bytes read as JavaScript reads bytes: aggregate()
// hands its raw report to V8, the host surface writes valid UTF-8 itself;
// both must give exactly Buffer.toString('utf8') of the same bytes (the
// queries' JSON too), also for a lone surrogate escape and for names cut
// inside a character. Every output of the command, the report page and
// analyze() carries them so, as text that a strict UTF-8 decoder takes.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { aggregate, analyze } = require('../..');
const { load } = require('../../lib/native').host();
const { terminalSafe } = require('../../lib/render/text');
const { mainTable } = require('../../lib/report/model');
const { snapshotJson } = require('./snapshot-fixture');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');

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

// A page whose window holds one object per name, marked detached; the
// names go into the file as raw bytes, the escape text as written.
function writeSnapshot(file, names) {
  const placeholder = (i) => `@name${i}@`;
  const nodes = [{ type: 'synthetic', name: '' }, { type: 'object', name: 'Window', size: 8 }];
  const edges = [[0, 'shortcut', 'window', 1]];
  names.forEach((_, i) => {
    nodes.push({ type: 'object', name: placeholder(i), size: 4, detachedness: 2 });
    edges.push([1, 'property', `p${i}`, nodes.length - 1]);
  });
  let json = Buffer.from(snapshotJson(nodes, edges));
  names.forEach((bytes, i) => {
    const at = json.indexOf(placeholder(i));
    json = Buffer.concat([json.subarray(0, at), bytes, json.subarray(at + placeholder(i).length)]);
  });
  fs.writeFileSync(file, json);
}

const named = (names) => names.filter((name) => !'Window'.startsWith(name)).sort();

function classNames(report) {
  return named(JSON.parse(report).aggregate.map((r) => r.constructor));
}

const strictly = new TextDecoder('utf-8', { fatal: true });

// The command's standard output, decoded strictly (a TypeError if it is not UTF-8).
function ovrelinOutput(...args) {
  const result = spawnSync(process.execPath, [shim, ...args]);
  assert.strictEqual(result.status, 0, String(result.stderr));
  strictly.decode(result.stderr);
  return strictly.decode(result.stdout);
}

// Leak findings are ranked, "1. NAME", on the page and in the text.
const unranked = (text) => text.replace(/^\d+\. /, '');

// The class names of the report page's embedded data.
function pageNames(html) {
  const start = html.indexOf('id="report-data">') + 'id="report-data">'.length;
  return named(mainTable(JSON.parse(html.slice(start, html.indexOf('</script>', start)))).rows
    .map((row) => unranked(row[0])));
}

// Whether `table` holds nothing a terminal acts on but line ends, and shows
// every name terminal-safe at the start of a line of its own.
function tableShows(table, names) {
  if (/[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/.test(table)) return false;
  const lines = table.split('\n').map((line) => unranked(line.trimStart()));
  return names.every((name) => lines.some((line) => line.startsWith(`${terminalSafe(name)} `) ||
    line.startsWith(`${terminalSafe(name)}:`) || line === terminalSafe(name)));
}

for (const maxStringLength of [0, 6, 8]) {
  test(`names of random bytes read as Buffer.toString reads them in every output (maxStringLength ${
    maxStringLength})`, async () => {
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
      const queried = JSON.parse(snapshot.objects(null, 'retained', 0, 'all').json).objects
        .map((object) => object.className);
      assert.deepStrictEqual(queried.filter((name) => !'Window'.startsWith(name)).sort(), expected);
    } finally {
      snapshot.close();
    }

    const cut = ['--max-string-length', String(maxStringLength)];
    const records = (list) => named(list.map((record) => record.constructor));
    assert.deepStrictEqual(records(JSON.parse(ovrelinOutput('aggregate', file, '--json', ...cut)).aggregate), expected);
    assert.deepStrictEqual(records(JSON.parse(ovrelinOutput('aggregate', file, '--detached', '--json', ...cut))
      .detached), expected);
    for (const args of [['aggregate', file, '--top', '0'], ['aggregate', file, '--detached', '--top', '0']]) {
      assert.ok(tableShows(ovrelinOutput(...args, ...cut), expected), args.join(' '));
    }
    assert.deepStrictEqual(pageNames(ovrelinOutput('report', file, '-o', '-', ...cut)), expected);
    // The commands of two snapshots keep strings whole.
    if (maxStringLength === 0) {
      const before = path.join(dir, 'window.heapsnapshot');
      writeSnapshot(before, []);
      const diff = JSON.parse(ovrelinOutput('diff', before, file, '--json', '--objects'));
      assert.deepStrictEqual(records(diff.diffResult.aggregate2), expected);
      assert.deepStrictEqual(records(diff.diffResult.diff), expected);
      assert.deepStrictEqual(records(diff.objectDiff), expected);
      assert.ok(tableShows(ovrelinOutput('diff', before, file, '--objects'), expected), 'diff --objects');
      assert.deepStrictEqual(pageNames(ovrelinOutput('report', '--diff', before, file, '-o', '-')), expected);

      // The queries and the leaks: all the objects are new since `before`,
      // one finding of the window, which holds a class of each name.
      const [finding] = JSON.parse(ovrelinOutput('leaks', before, file, '--json')).findings;
      const held = finding.classes.map((each) => each.className);
      assert.deepStrictEqual(named(held), expected);
      // The first name's object is node 2, id 5.
      const first = decoded[0].toString('utf8');
      const classNamed = (list) => named(list.map((entry) => entry.className));
      const jsonOutputs = [
        [['objects', file, '--json', '--top', '0'], (report) => classNamed(report.objects), expected],
        [['why', file, '@5', '--json'], (report) => [report.object.className], [first]],
        [['stats', file, '--json'], () => [], []],
      ];
      for (const [args, names, wanted] of jsonOutputs) {
        assert.deepStrictEqual(names(JSON.parse(ovrelinOutput(...args))), wanted, args.join(' '));
      }
      const texts = [[['objects', file, '--top', '0'], expected], [['why', file, '@5'], [first]],
        [['stats', file], []]];
      for (const [args, names] of texts) assert.ok(tableShows(ovrelinOutput(...args), names), args.join(' '));
      // The text lists the five largest classes a finding holds, the page ten.
      const text = ovrelinOutput('leaks', before, file);
      assert.ok(tableShows(text, []), 'leaks');
      for (const name of held.slice(0, 5)) assert.ok(text.includes(`${terminalSafe(name)} ×1`), name);
      const page = ovrelinOutput('report', '--leaks', before, file, file, '-o', '-');
      const start = page.indexOf('id="report-data">') + 'id="report-data">'.length;
      const { sections } = JSON.parse(page.slice(start, page.indexOf('</script>', start)));
      const { lines } = sections.find((section) => section.kind === 'paths').classes[0];
      for (const name of held.slice(0, 10)) assert.ok(lines.some((line) => line.includes(`${name} ×1`)), name);
    }
    const analysed = await analyze(file, { maxStringLength });
    assert.deepStrictEqual(records(analysed.aggregate), expected);
    assert.ok(analysed.aggregate.every((record) => record.constructor.isWellFormed()));
  });
}
