'use strict';
// The ovrelin command, run through its npm shim bin/ovrelin.js: help, usage
// errors, failures, the class table and its JSON, gzip input, and the diff of
// two real snapshots of one process.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync, spawnSync } = require('node:child_process');
const { aggregate } = require('../..');
const { snapshotJson, pageSnapshot, DAMAGED_GZIP } = require('./snapshot-fixture');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-cli-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function ovrelin(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

// The snapshot's node ids sit at word 2 of each node; give one node another id.
function withNodeId(json, ordinal, id) {
  const document = JSON.parse(json);
  document.nodes[ordinal * 7 + 2] = id;
  return JSON.stringify(document);
}

// A page whose window holds one object of each class, with the given sizes.
function classesSnapshot(classes) {
  const nodes = [{ type: 'synthetic', name: '' }, { type: 'synthetic', name: '(GC roots)' },
    { type: 'object', name: 'Window', size: 0 }];
  const edges = [[0, 'shortcut', 'window', 2], [0, 'element', 1, 1]];
  for (const [name, size] of classes) {
    edges.push([2, 'property', `p${nodes.length}`, nodes.length]);
    nodes.push({ type: 'object', name, size });
  }
  return snapshotJson(nodes, edges);
}

// The rows of the class table: {name: [objects, shallow, retained]}, in order.
function tableRows(stdout) {
  const lines = stdout.trimEnd().split('\n');
  assert.match(lines[0], /^Scope: /);
  assert.match(lines[1], /^Class +Objects +Shallow size +Retained size$/);
  const rows = [];
  for (const line of lines.slice(2)) {
    if (line.startsWith('Total, ')) break;
    const [name, objects, ...sizes] = line.split(/ {2,}/);
    rows.push([name, Number(objects), ...sizes]);
  }
  return rows;
}

// The words of the line whose first word is `name`, after the line `from`.
function wordsOf(stdout, name, from = '') {
  const lines = stdout.split('\n');
  const start = from ? lines.indexOf(from) : 0;
  assert.ok(start >= 0, `no line ${from} in\n${stdout}`);
  const line = lines.slice(start).find((l) => l.trim().split(/\s+/)[0] === name);
  assert.ok(line, `no line for ${name} in\n${stdout}`);
  return line.trim().split(/\s+/);
}

const plain = write('page.heapsnapshot', pageSnapshot());
const gzipped = write('page-compressed', zlib.gzipSync(fs.readFileSync(plain)));
const misnamed = write('plain-after-all.gz', pageSnapshot());
const fewer = write('fewer.heapsnapshot', classesSnapshot([['Foo', 32]]));
const broken = write('broken.heapsnapshot', pageSnapshot().replace('"type","name"', '"type","nom"'));

test('help on the program and on every command', () => {
  const cases = [
    [['--help'], ['Usage: ovrelin <command>', 'aggregate FILE', 'diff OLD NEW']],
    [['aggregate', '--help'], ['Usage: ovrelin aggregate FILE', '--max-string-length N', '--top N', '--json',
      '--verbose']],
    [['diff', '--help'], ['Usage: ovrelin diff OLD NEW', '--objects', '--json']],
    [['diff', plain, '--help'], ['Usage: ovrelin diff OLD NEW']],
  ];
  for (const [args, texts] of cases) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 0, args.join(' '));
    assert.strictEqual(result.stderr, '');
    for (const text of texts) assert.ok(result.stdout.includes(text), `${args.join(' ')}: ${text}`);
  }
});

test('usage errors exit 2 with the problem and a usage line on stderr', () => {
  const cases = [
    [[], 'missing a command'],
    [['agregate', plain], "unknown command 'agregate' (did you mean 'aggregate'?)"],
    [['repotr'], "unknown command 'repotr' (did you mean 'report'?)"],
    [['--bogus'], "unknown option '--bogus'"],
    [['aggregate'], 'missing the snapshot FILE'],
    [['aggregate', plain, plain], `unexpected argument '${plain}'`],
    [['aggregate', plain, '--nope'], "unknown option '--nope'"],
    [['aggregate', plain, '--tpo', '3'], "unknown option '--tpo' (did you mean '--top'?)"],
    [[plain, '--jsno'], "unknown option '--jsno' (did you mean '--json'?)"],
    [['aggregate', plain, '--objects'], "unknown option '--objects'"],
    [['aggregate', plain, '--top'], "option '--top' needs a number"],
    [['aggregate', plain, '--top', 'x'], "option '--top' needs a whole number from 0 to 4294967295, not 'x'"],
    [['aggregate', plain, '--top=-1'], "not '-1'"],
    [['aggregate', plain, '--max-string-length', '4294967296'], "not '4294967296'"],
    [['aggregate', plain, '--json=yes'], "option '--json' takes no value"],
    [['aggregate', plain, '--max-memory', '1.5G'], "option '--max-memory' needs a size: bytes, or a number with K, M, " +
      "G or T (512M, 2G), not '1.5G'"],
    [['diff', plain, plain, '--max-memory=99999999T'], "not '99999999T'"],
    [['diff', plain], 'diff needs two snapshots, OLD and NEW'],
    [['diff', plain, plain, '--detached'], "unknown option '--detached'"],
    // An empty argument names no file, no class and no command.
    [[''], 'the command or FILE is empty'],
    [['aggregate', ''], 'FILE is empty'],
    [['--', ''], 'FILE is empty'],
    [['diff', plain, ''], 'NEW is empty'],
    [['report', '--leaks', '', plain, plain], 'BASE is empty'],
    [['objects', plain, ''], 'CLASS is empty'],
    [['why', plain, ''], 'CLASS|@ID is empty'],
    [['leaks', plain, plain, ''], 'FINAL is empty'],
    [['stats', '', '--json'], 'FILE is empty'],
  ];
  for (const [args, problem] of cases) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 2, args.join(' '));
    assert.strictEqual(result.stdout, '');
    const [first, second, ...rest] = result.stderr.split('\n');
    assert.ok(first.startsWith('ovrelin: ') && first.includes(problem), `${args.join(' ')}: ${first}`);
    assert.match(second, /^Usage: ovrelin /);
    assert.deepStrictEqual(rest, ['']);
  }
});

test('unreadable files, parse failures and model failures exit 1 with the message', () => {
  const missing = path.join(dir, 'missing.heapsnapshot');
  const garbage = write('garbage.heapsnapshot', 'not a snapshot');
  const badGzip = write('bad.gz', Buffer.from([0x1f, 0x8b, 8, 0, 1, 2, 3]));
  const modelMessage = aggregate(broken, 0, 0, false);
  assert.match(modelMessage, /^ovrelin: "name should be at offset 1 of node_fields"/);
  const cases = [
    [['aggregate', missing], `ovrelin: cannot read ${missing}: no such file or directory`],
    [['aggregate', missing, '--json'], `ovrelin: cannot read ${missing}: no such file or directory`],
    [['aggregate', dir], `ovrelin: cannot read ${dir}: is a directory`],
    [['aggregate', garbage], `${garbage}: ${aggregate(garbage, 0, 0, false)}`],
    // A gzip header cut short: aggregate() finds an empty document.
    [['aggregate', badGzip, '--json'], `${badGzip}: ${DAMAGED_GZIP}`],
    [['aggregate', broken], `${broken}: ${modelMessage}`],
    [['aggregate', broken, '--json'], `${broken}: ${modelMessage}`],
    [['diff', missing, plain], `ovrelin: cannot read ${missing}: no such file or directory`],
    [['diff', plain, broken], `${broken}: ${modelMessage}`],
    [['diff', plain, broken, '--json', '--objects'], `${broken}: ${modelMessage}`],
  ];
  for (const [args, message] of cases) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 1, args.join(' '));
    assert.strictEqual(result.stdout, '');
    assert.ok(result.stderr.includes(`${message}\n`), `${args.join(' ')}:\n${result.stderr}`);
  }
});

test('--strict --scope page --json prints the text of aggregate(); gzip is known by its magic bytes, not its name', () => {
  const report = aggregate(plain, 0, 0, false);
  assert.ok(report.startsWith('{"aggregate":['));
  const AS_AGGREGATE = ['--strict', '--scope', 'page', '--json'];
  // By default the report names its scope: every object.
  const named = JSON.parse(ovrelin('aggregate', plain, '--json').stdout);
  assert.strictEqual(named.scope, 'all');
  assert.deepStrictEqual(JSON.parse(ovrelin(plain, '--json', '--scope', 'page').stdout),
    { ...JSON.parse(report), scope: 'page' });
  for (const file of [plain, gzipped, misnamed]) {
    const result = ovrelin('aggregate', file, ...AS_AGGREGATE);
    assert.strictEqual(result.status, 0, result.stderr);
    assert.strictEqual(result.stdout, `${report}\n`, file);
  }
  assert.strictEqual(ovrelin('aggregate', gzipped).stdout, ovrelin('aggregate', plain).stdout);
  // '-' is standard input, gzip or plain by its first bytes too.
  for (const file of [plain, gzipped]) {
    const piped = spawnSync(process.execPath, [shim, 'aggregate', '-', ...AS_AGGREGATE],
      { input: fs.readFileSync(file) });
    assert.strictEqual(piped.status, 0, String(piped.stderr));
    assert.strictEqual(String(piped.stdout), `${report}\n`);
  }

  const shortNames = ovrelin('aggregate', plain, ...AS_AGGREGATE, '--max-string-length', '2');
  assert.strictEqual(shortNames.stdout, `${aggregate(plain, 2, 0, false)}\n`);
  assert.ok(shortNames.stdout.includes('"constructor":"Fo"'));

  const verbose = ovrelin('aggregate', gzipped, ...AS_AGGREGATE, '--verbose');
  assert.strictEqual(verbose.stdout, `${report}\n`);
  assert.ok(verbose.stderr.includes('Building edge indexes') && verbose.stderr.includes('Finished processing'));
});

test('the class table: by retained size, --top rows, totals over every class, readable sizes', () => {
  const classes = [['Big', 1572864], ['Small', 100]];
  for (let i = 1; i <= 30; i++) classes.push([`Class${String(i).padStart(2, '0')}`, 1000 + i]);
  const file = write('classes.heapsnapshot', classesSnapshot(classes));

  const byDefault = ovrelin('aggregate', file);
  assert.strictEqual(byDefault.status, 0, byDefault.stderr);
  const rows = tableRows(byDefault.stdout);
  assert.strictEqual(rows.length, 25);
  assert.deepStrictEqual(rows[0], ['Big', 1, '1.5 MiB', '1.5 MiB']);
  assert.deepStrictEqual(rows[1], ['Class30', 1, '1.0 KiB', '1.0 KiB']);
  assert.deepStrictEqual(rows.slice(1).map((r) => r[0]),
    Array.from({ length: 24 }, (_, i) => `Class${String(30 - i).padStart(2, '0')}`));
  const tail = byDefault.stdout.trimEnd().split('\n').slice(-2);
  assert.deepStrictEqual(tail[0].split(/ {2,}/), ['Total, 32 classes', '32', '1.5 MiB']);
  assert.strictEqual(tail[1], '25 of 32 classes shown (--top 0 shows all)');

  assert.deepStrictEqual(tableRows(ovrelin('aggregate', file, '--top', '2').stdout).map((r) => r[0]),
    ['Big', 'Class30']);
  const all = ovrelin('aggregate', file, '--top=0').stdout;
  assert.strictEqual(tableRows(all).length, 32);
  assert.deepStrictEqual(tableRows(all)[31], ['Small', 1, '100 B', '100 B']);
  assert.ok(!all.includes('classes shown'));
});

test('hostile class names: every table shows them terminal-safe, one line per row; JSON keeps them', () => {
  const hostile = 'Evil\u001b[2J\nfake row\u202eX\u0085';
  const shown = 'Evil\\u{1b}[2J\\u{a}fake row\\u{202e}X\\u{85}';
  // The hostile object (node 3) is also marked detached.
  const document = JSON.parse(classesSnapshot([[hostile, 48], ['Foo', 32]]));
  document.nodes[3 * 7 + 6] = 2;
  const file = write('hostile.heapsnapshot', JSON.stringify(document));
  // Each command line with the number of rows that show the name.
  const tables = [[['aggregate', file], 1], [['aggregate', file, '--detached'], 1],
    [['diff', fewer, file, '--objects', '--unrelated'], 2]];
  for (const [args, rows] of tables) {
    const { status, stdout, stderr } = ovrelin(...args);
    assert.strictEqual(status, 0, stderr);
    assert.doesNotMatch(stdout, /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u202e]/, args.join(' '));
    assert.strictEqual(stdout.split('\n').filter((line) => line.trim().startsWith(shown)).length, rows, stdout);
    assert.ok(!stdout.includes('\nfake row'), stdout);
  }
  const names = (records) => records.map((record) => record.constructor);
  assert.ok(names(JSON.parse(ovrelin('aggregate', file, '--json').stdout).aggregate).includes(hostile));
  const detached = JSON.parse(ovrelin('aggregate', file, '--detached', '--json').stdout).detached;
  assert.deepStrictEqual(names(detached), [hostile]);
  const diff = JSON.parse(ovrelin('diff', fewer, file, '--json', '--objects', '--unrelated').stdout);
  assert.ok(names(diff.diffResult.diff).includes(hostile) && names(diff.objectDiff).includes(hostile));
});

test('hostile file names and arguments: every diagnostic line is terminal-safe and stays one line', () => {
  const hostile = 'evil\u001b]0;title\u0007\nfake line\u202e\r';
  const shown = 'evil\\u{1b}]0;title\\u{7}\\u{a}fake line\\u{202e}\\u{d}';
  const named = (name, content) => write(`${hostile}${name}`, content);
  const unowned = named('unowned.heapsnapshot', snapshotJson([{ type: 'synthetic', name: '' },
    { type: 'object', name: 'Foo', size: 8 }], [[0, 'element', 1, 1]]));
  const unknownKey = named('unknown.heapsnapshot', pageSnapshot().replace('{"snapshot":', '{"title":1,"snapshot":'));
  // The reader names a key it does not know (read strictly), the model the
  // nodes nothing reaches: warnings that --verbose prints.
  const hostileKey = write('hostile-key.heapsnapshot',
    pageSnapshot().replace('{"snapshot":', `{${JSON.stringify(hostile)}:1,"snapshot":`));
  const unreachable = write('unreachable.heapsnapshot', snapshotJson([{ type: 'synthetic', name: '' },
    { type: 'object', name: 'Window', size: 8 }, { type: 'object', name: hostile, size: 4 },
    { type: 'object', name: 'Cycle', size: 4 }], [[0, 'shortcut', 'window', 1], [2, 'property', 'a', 3],
    [3, 'property', hostile, 2]]));
  // Other objects under the ids of `plain`'s: not a snapshot of its process.
  const unrelated = named('unrelated.heapsnapshot', pageSnapshot('Other').replace(/"Window"|"Bar"|"hello"/g, '"Else"'));
  const out = path.join(dir, `${hostile}.html`);
  // Each command line with its exit status and the lines that name the hostile text.
  const cases = [
    [['aggregate', path.join(dir, `${hostile}missing`)], 1, 1],
    [['aggregate', unowned, '--scope', 'auto'], 0, 1],
    [['aggregate', unknownKey, '--strict'], 1, 2],
    [['aggregate', hostileKey, '--strict', '--verbose'], 1, 1],
    [['aggregate', unreachable, '--verbose'], 0, 2],  // its row and its warning
    [['diff', plain, `${hostile}missing`, '--json'], 1, 1],
    [['report', plain, '-o', out], 0, 1],
    [['report', plain, '-o', path.join(dir, hostile, 'no-such-dir', 'page.html')], 1, 1],
    [['aggregate', plain, '--top', hostile], 2, 1],
    [['aggregate', plain, `--${hostile}`], 2, 1],
    [['objects', path.join(dir, `${hostile}missing`)], 1, 1],
    [['objects', plain, hostile], 0, 1],
    [['why', plain, hostile], 0, 1],
    [['stats', plain, '--max-memory', hostile], 2, 1],
    [['leaks', plain, `${hostile}missing`], 1, 1],
    [['leaks', plain, unrelated], 4, 1],
    [['report', '--leaks', plain, plain, unrelated, '-o', out], 4, 1],
  ];
  for (const [args, status, lines] of cases) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, status, `${args.join(' ')}: ${result.stderr}`);
    const text = result.stdout + result.stderr;
    assert.doesNotMatch(text, /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u202e]/, args.join(' '));
    assert.strictEqual(text.split('\n').filter((line) => line.includes(shown)).length, lines, text);
    assert.ok(!text.includes('\nfake line'), text);
  }
  assert.ok(fs.existsSync(out));
});

test('diff: the changed classes with their signed changes, as a table and as JSON', () => {
  const table = ovrelin('diff', fewer, plain);
  assert.strictEqual(table.status, 0, table.stderr);
  const lines = table.stdout.split('\n');
  assert.strictEqual(lines[0], 'Scope: every object of the snapshot (--scope all)');
  assert.match(lines[1], /^ +constructor +Count +Shallow Size +Retained Size +Count diff/);
  assert.deepStrictEqual(wordsOf(table.stdout, 'Foo'), ['Foo', '1', '32', '32', '+1', '+32', '+72', '2', '64', '104']);
  assert.deepStrictEqual(wordsOf(table.stdout, 'Window').slice(4, 7), ['+1', '+40', '+144']);

  const json = ovrelin('diff', fewer, plain, '--json');
  assert.strictEqual(json.status, 0, json.stderr);
  assert.ok(json.stdout.endsWith('}\n') && !json.stdout.trimEnd().includes('\n'));
  const { diffResult } = JSON.parse(json.stdout);
  assert.deepStrictEqual(Object.keys(diffResult), ['aggregate1', 'aggregate2', 'diff']);
  const byName = (records) => Object.fromEntries(records.map((r) => [r.constructor, r]));
  assert.deepStrictEqual(byName(diffResult.aggregate1), byName(JSON.parse(aggregate(fewer, 0, 0, false)).aggregate));
  assert.deepStrictEqual(byName(diffResult.aggregate2), byName(JSON.parse(aggregate(plain, 0, 0, false)).aggregate));
  assert.deepStrictEqual(byName(diffResult.diff).Foo,
    { constructor: 'Foo', count: 1, shallowSize: 32, retainedSize: 72 });
  assert.deepStrictEqual(Object.keys(byName(diffResult.diff)).sort(), ['(string)', 'Bar', 'Foo', 'Window']);
});

test('diff --objects: objects matched by id show a replacement that the totals hide', () => {
  // The same page, but its Bar (node 5) is another object with the same size.
  const replaced = write('replaced.heapsnapshot', withNodeId(pageSnapshot(), 5, 1001));
  const totalsOnly = ovrelin('diff', plain, replaced);
  assert.strictEqual(totalsOnly.status, 0, totalsOnly.stderr);
  assert.strictEqual(totalsOnly.stdout.trimEnd().split('\n').length, 3, 'no class changed its totals');

  const objects = ovrelin('diff', plain, replaced, '--objects');
  assert.strictEqual(objects.status, 0, objects.stderr);
  assert.ok(objects.stdout.startsWith(totalsOnly.stdout));
  const heading = 'Objects matched by node id:';
  assert.deepStrictEqual(wordsOf(objects.stdout, 'Bar', heading),
    ['Bar', '1', '1', '+0', '16', 'B', '16', 'B', '+0', 'B']);
  assert.deepStrictEqual(objects.stdout.split('\n').slice(-3, -1).map((l) => l.split(/\s+/)[0]), ['Class', 'Bar']);

  const unchanged = ovrelin('diff', plain, gzipped, '--objects');
  assert.ok(unchanged.stdout.endsWith(`${heading}\nno object was added or deleted\n`), unchanged.stdout);

  const json = JSON.parse(ovrelin('diff', plain, replaced, '--json', '--objects').stdout);
  assert.deepStrictEqual(json.diffResult.diff, []);
  assert.deepStrictEqual(json.objectDiff, [{ constructor: 'Bar', newObjects: 1, deletedObjects: 1, countDelta: 0,
    allocatedSize: 16, freedSize: 16, sizeDelta: 0 }]);
});

test('end to end: a real leak of N objects between two snapshots of one process', () => {
  const N = 300;
  const before = path.join(dir, 'before.heapsnapshot');
  const after = path.join(dir, 'after.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    const v8 = require('v8');
    class LeakyWidget { constructor(i) { this.index = i; this.label = 'widget-' + i; } }
    globalThis.widgets = [];
    for (let i = 0; i < 100; i++) widgets.push(new LeakyWidget(i));
    v8.writeHeapSnapshot(process.argv[1]);
    for (let i = 0; i < ${N}; i++) widgets.push(new LeakyWidget(100 + i));
    v8.writeHeapSnapshot(process.argv[2]);`, before, after]);

  const table = ovrelin('diff', before, after);
  assert.strictEqual(table.status, 0, table.stderr);
  const widget = wordsOf(table.stdout, 'LeakyWidget');
  assert.deepStrictEqual([widget[1], widget[4], widget[7]], ['100', `+${N}`, `${100 + N}`]);

  const objects = ovrelin('diff', before, after, '--objects');
  assert.strictEqual(objects.status, 0, objects.stderr);
  const row = wordsOf(objects.stdout, 'LeakyWidget', 'Objects matched by node id:');
  assert.deepStrictEqual(row.slice(0, 4), ['LeakyWidget', `${N}`, '0', `+${N}`]);
});
