'use strict';
// What a new user meets first: every object counted and the scope stated,
// DOM classes by tag with detached ones apart, the reader's warnings
// collected, pipes, a report that will not overwrite its input, a warning or
// a stop on snapshots of different processes, the command line's basics and the
// progress line on a terminal.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync, spawnSync } = require('node:child_process');
const { analyze, open, diff } = require('../..');
const { usageLine } = require('../../lib/cli/help');
const { FORMS } = require('../../lib/cli/commands');
const { snapshotJson, pageSnapshot } = require('./snapshot-fixture');

const root = path.resolve(__dirname, '..', '..');
const shim = path.join(root, 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-defaults-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function ovrelin(...args) {
  return spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8' });
}

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

const byName = (records) => Object.fromEntries(records.map((r) => [r.constructor, [r.count, r.shallowSize,
  r.retainedSize]]));
const jsonOf = (...args) => {
  const result = ovrelin(...args, '--json');
  assert.strictEqual(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
};

// A page whose window holds a <div> inside a <div> (a span in it), and
// `detachedCells` detached <td> elements.
function domSnapshot(detachedCells) {
  const nodes = [{ type: 'synthetic', name: '' }, { type: 'object', name: 'Window', size: 8 },
    { type: 'native', name: '<div class="outer">', size: 10 },
    { type: 'native', name: '<div class="inner">', size: 20 },
    { type: 'native', name: '<span>', size: 5 }];
  const edges = [[0, 'shortcut', 'window', 1], [1, 'property', 'app', 2], [2, 'element', 0, 3], [3, 'element', 0, 4]];
  for (let i = 0; i < detachedCells; i++) {
    edges.push([1, 'property', `cell${i}`, nodes.length]);
    nodes.push({ type: 'native', name: `<td id="c${i}">`, size: 7, detachedness: 2 });
  }
  return snapshotJson(nodes, edges);
}

test('DOM elements are classes by tag, detached ones apart, nested ones counted once, in every output', async () => {
  const older = write('dom-old.heapsnapshot', domSnapshot(1));
  const newer = write('dom-new.heapsnapshot', domSnapshot(3));
  const classes = byName(jsonOf('aggregate', newer).aggregate);
  // The outer <div> retains the inner one: the class's retained size is the outer's alone.
  assert.deepStrictEqual(classes['<div>'], [2, 30, 35]);
  assert.deepStrictEqual(classes['Detached <td>'], [3, 21, 21]);
  assert.ok(!('<td id="c0">' in classes));
  assert.deepStrictEqual(byName((await analyze(newer)).aggregate), classes);

  const markup = byName(jsonOf('aggregate', newer, '--dom-attributes').aggregate);
  assert.deepStrictEqual(markup['<div class="outer">'], [1, 10, 35]);
  assert.deepStrictEqual(markup['Detached <td id="c2">'], [1, 7, 7]);
  assert.deepStrictEqual(byName((await analyze(newer, { domAttributes: true })).aggregate), markup);

  const { diffResult } = jsonOf('diff', older, newer);
  assert.deepStrictEqual(byName(diffResult.diff), { 'Detached <td>': [2, 14, 14], Window: [0, 0, 14] });
  assert.match(ovrelin('aggregate', newer, '--detached').stdout, /^Detached <td> +3 /m);
  // The queries key the classes as the tables do.
  assert.strictEqual(jsonOf('objects', newer, '<div>').count, 2);
  assert.strictEqual(jsonOf('objects', newer, 'Detached <td>').count, 3);
  assert.strictEqual(jsonOf('objects', newer, '<div class="outer">', '--dom-attributes').count, 1);
  assert.strictEqual(jsonOf('why', newer, '<div>').count, 2);
  const snapshot = await open(newer);
  try {
    assert.strictEqual((await snapshot.objects('<div>')).count, 2);
    assert.deepStrictEqual(byName((await snapshot.classes()).aggregate), classes);
    assert.deepStrictEqual(snapshot.warnings, []);
  } finally {
    await snapshot.close();
  }
  const changes = await diff(older, newer, { why: true });
  assert.deepStrictEqual(byName(changes.diffResult.diff), byName(diffResult.diff));
  assert.ok(changes.why.some((grown) => grown.className === 'Detached <td>'));
  // aggregate() itself keeps the model's names.
  assert.ok('<td id="c0">' in byName(JSON.parse(ovrelin('aggregate', newer, '--strict', '--scope', 'page',
    '--json').stdout).aggregate));
});

test('every object by default: a class held only through WeakRefs is counted, and each output says so', () => {
  const file = path.join(dir, 'weak.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    class Weakly { constructor(i) { this.i = i; } }
    globalThis.refs = Array.from({ length: 140 }, (_, i) => new WeakRef(new Weakly(i)));
    require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
  const all = jsonOf('aggregate', file);
  assert.strictEqual(all.scope, 'all');
  assert.strictEqual(byName(all.aggregate).Weakly[0], 140);
  const page = jsonOf('aggregate', file, '--scope', 'page');
  assert.strictEqual(page.scope, 'page');
  assert.ok(!('Weakly' in byName(page.aggregate)));
  assert.match(ovrelin('aggregate', file).stdout, /^Scope: every object of the snapshot \(--scope all\)\n/);
  assert.match(ovrelin('aggregate', file, '--scope', 'page').stdout, /^Scope: the objects the page owns/);

  const html = path.join(dir, 'weak.html');
  assert.strictEqual(ovrelin('report', file, '-o', html).status, 0);
  assert.match(fs.readFileSync(html, 'utf8'), /"scope":"Scope: every object of the snapshot \(--scope all\)"/);
});

// Runs `code` in a child process, whose standard error shows what the host would see.
function inChild(code) {
  const child = spawnSync(process.execPath, ['-e', code], { cwd: root, encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  return child;
}

test('diagnostics are collected: analyze() returns them, the command prints them after its output', () => {
  const unknownKey = write('unknown-key.heapsnapshot', pageSnapshot().replace(/^\{/, '{"title":"x",'));
  // Two objects that hold each other, and nothing holds.
  const loose = write('loose.heapsnapshot', snapshotJson([{ type: 'synthetic', name: '' },
    { type: 'object', name: 'Window', size: 8 }, { type: 'object', name: 'Lost', size: 4 },
    { type: 'object', name: 'Lost', size: 4 }],
  [[0, 'shortcut', 'window', 1], [2, 'property', 'other', 3], [3, 'property', 'other', 2]]));
  const child = inChild(`
    const { analyze } = require('ovrelin');
    (async () => {
      const strict = await analyze(${JSON.stringify(unknownKey)}, { strict: true }).catch((error) => error);
      const lenient = await analyze(${JSON.stringify(unknownKey)});
      const unreachable = await analyze(${JSON.stringify(loose)});
      process.stdout.write(JSON.stringify([strict.message, strict.warnings, lenient.warnings, unreachable.warnings]));
    })();`);
  assert.strictEqual(child.stderr, '');
  const [message, strictWarnings, lenientWarnings, unreachable] = JSON.parse(child.stdout);
  assert.strictEqual(message, 'Snapshot JSON parser: encountered unknown key');
  assert.deepStrictEqual(strictWarnings, ['Unknown key [title]']);
  assert.deepStrictEqual(lenientWarnings, []);
  const report = ['Still found 2 unreachable nodes in heap snapshot:', 'Lost @5', 'Lost @7'];
  assert.deepStrictEqual(unreachable, report);

  const counted = ovrelin('aggregate', loose);
  assert.strictEqual(counted.status, 0);
  assert.strictEqual(counted.stderr, 'ovrelin: 3 warnings while reading (--verbose prints them)\n');
  const verbose = ovrelin('aggregate', loose, '--verbose');
  assert.ok(verbose.stderr.endsWith(report.map((line) => `${loose}: ${line}\n`).join('')), verbose.stderr);
  const strict = ovrelin('aggregate', unknownKey, '--strict');
  assert.strictEqual(strict.status, 1);
  assert.match(strict.stderr,
    /^ovrelin: 1 warning while reading .*\n.*: Snapshot JSON parser: encountered unknown key\n/);
});

test('standard input, /dev/stdin, a FIFO and process substitution read, plain or gzip', {
  skip: process.platform === 'win32',
}, () => {
  const plain = write('pipe.heapsnapshot', pageSnapshot());
  const gzipped = write('pipe.heapsnapshot.gz', zlib.gzipSync(fs.readFileSync(plain)));
  const expected = ovrelin('aggregate', plain, '--json').stdout;
  const fifo = path.join(dir, 'pipe.fifo');
  execFileSync('mkfifo', [fifo]);
  const command = `${JSON.stringify(process.execPath)} ${JSON.stringify(shim)} aggregate`;
  for (const file of [plain, gzipped]) {
    const lines = [
      `cat ${file} | ${command} - --json`,
      `cat ${file} | ${command} /dev/stdin --json`,
      `${command} <(cat ${file}) --json`,
      `(cat ${file} > ${fifo} &) ; ${command} ${fifo} --json`,
    ];
    for (const line of lines) {
      const result = spawnSync('bash', ['-c', line], { encoding: 'utf8' });
      assert.strictEqual(result.stderr, '', line);
      assert.strictEqual(result.stdout, expected, line);
    }
  }
});

test('report -o never writes over an input snapshot, nor without --force over a file that is no earlier report', () => {
  const snapshot = write('input.heapsnapshot', pageSnapshot());
  const original = fs.readFileSync(snapshot, 'utf8');
  const notes = write('notes.txt', 'my notes\n');
  const link = path.join(dir, 'input-link.heapsnapshot');
  fs.symlinkSync(snapshot, link);
  const input = (output) => `ovrelin: will not write over an input snapshot: ${output}\n`;
  const foreign = (output) => `ovrelin: will not write the page to ${output}: it does not look like an earlier ` +
    'ovrelin report (--force writes it anyway)\n';
  const cases = [
    [['report', snapshot, '-o', snapshot], input(snapshot)],
    [['report', snapshot, '-o', snapshot, '--force'], input(snapshot)],
    [['report', snapshot, '-o', link, '--force'], input(link)],
    [['report', '--diff', snapshot, snapshot, '-o', snapshot, '--force'], input(snapshot)],
    [['report', '--leaks', snapshot, snapshot, snapshot, '-o', snapshot, '--force'], input(snapshot)],
    [['report', snapshot, '-o', notes], foreign(notes)],
  ];
  for (const [args, message] of cases) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 1, args.join(' '));
    assert.strictEqual(result.stderr, message);
  }
  assert.strictEqual(fs.readFileSync(snapshot, 'utf8'), original);
  assert.strictEqual(fs.readFileSync(notes, 'utf8'), 'my notes\n');
  // An earlier page is replaced without a word; --force writes over any other file.
  const page = path.join(dir, 'page.html');
  assert.strictEqual(ovrelin('report', snapshot, '-o', page).status, 0);
  assert.strictEqual(ovrelin('report', snapshot, '-o', page).status, 0);
  assert.strictEqual(ovrelin('report', snapshot, '-o', notes, '--force').status, 0);
  assert.match(fs.readFileSync(notes, 'utf8'), /^<!DOCTYPE html>/);
});

test('snapshots of two processes: a diff by class warns, one by object id stops, unless --unrelated', async () => {
  // Two processes of one program may number their objects alike (Node 26
  // mostly does): the second one here does other work first.
  const files = ['one', 'two'].map((name) => path.join(dir, `${name}.heapsnapshot`));
  const work = ['', "globalThis.names = Array.from({ length: 2000 }, (_, i) => 'name ' + i);"];
  files.forEach((file, at) => {
    execFileSync(process.execPath, ['-e', `${work[at]}
      globalThis.items = Array.from({ length: 500 }, (_, i) => ({ i }));
      require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
  });
  // The class totals compare: a warning.
  const warning =
    /^ovrelin: warning: .* seem to come from different processes .*matching objects by node id means nothing there\n$/;
  const diffed = ovrelin('diff', ...files);
  assert.strictEqual(diffed.status, 0);
  assert.match(diffed.stderr, warning);
  assert.match(diffed.stdout, /^Scope: /);
  // Objects matched by id do not: exit 4, in diff --objects, diff --why and the diff page.
  const refusal = new RegExp(`^${files[0]} and ${files[1]} do not look like snapshots of one process: [\\d.]+% of ` +
    'the node ids of the first are in the second .*; --unrelated goes on\n$');
  const page = path.join(dir, 'two.html');
  for (const args of [['diff', ...files, '--objects'], ['diff', ...files, '--why', '--json'],
    ['report', '--diff', ...files, '-o', page]]) {
    const stopped = ovrelin(...args);
    assert.deepStrictEqual([stopped.status, stopped.stdout], [4, ''], args.join(' '));
    assert.match(stopped.stderr, refusal, args.join(' '));
    const goneOn = ovrelin(...args, '--unrelated');
    assert.deepStrictEqual([goneOn.status, goneOn.stderr], [0, ''], args.join(' '));
  }
  assert.ok(fs.existsSync(page));
  assert.strictEqual(ovrelin('diff', ...files, '--unrelated').stderr, '');
  // diff() matches objects by id: it rejects, unless { unrelated: true }.
  await assert.rejects(diff(...files), (error) => error.code === 'ERR_OVRELIN_UNRELATED' &&
    error.message.endsWith('; { unrelated: true } goes on'));
  assert.strictEqual((await diff(...files, { unrelated: true })).unrelated, true);

  const same = path.join(dir, 'same.heapsnapshot');
  execFileSync(process.execPath, ['-e', `
    globalThis.items = Array.from({ length: 500 }, (_, i) => ({ i }));
    require('v8').writeHeapSnapshot(process.argv[1]);
    items.push(...Array.from({ length: 100 }, (_, i) => ({ i })));
    require('v8').writeHeapSnapshot(process.argv[2]);`, files[0], same]);
  assert.strictEqual(ovrelin('diff', files[0], same, '--objects').stderr, '');
  assert.strictEqual((await diff(files[0], same)).unrelated, false);
});

test('--version, ovrelin FILE, a usage line that lists every command, diff --top', () => {
  const { version } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.strictEqual(ovrelin('--version').stdout, `ovrelin ${version}\n`);
  const file = write('short.heapsnapshot', pageSnapshot());
  assert.strictEqual(ovrelin(file, '--top', '2').stdout, ovrelin('aggregate', file, '--top', '2').stdout);
  for (const command of Object.keys(FORMS)) assert.ok(usageLine(null).includes(`ovrelin ${command} `), command);

  const fewer = write('fewer.heapsnapshot', snapshotJson([{ type: 'synthetic', name: '' },
    { type: 'object', name: 'Window', size: 40 }], [[0, 'shortcut', 'window', 1]]));
  const top = ovrelin('diff', fewer, file, '--top', '1').stdout.split('\n');
  // Foo and Window grew the same: the name breaks the tie.
  assert.match(top[3], /^ *Foo /);
  assert.match(top[4], /^1 of 4 changed classes shown \(--top 0 shows all\)$/);
});

// Under a pseudo-terminal (script(1)), where standard error is a terminal.
function onTerminal(args) {
  const line = [process.execPath, shim, ...args].map((word) => `'${word}'`).join(' ');
  return spawnSync('script', ['-qec', `${line} >/dev/null`, '/dev/null'], { encoding: 'utf8' });
}

test('a progress line on a terminal, which clears itself; none with --quiet', {
  skip: spawnSync('script', ['--version']).status !== 0 ? 'no script(1)' : false,
}, () => {
  const file = write('progress.heapsnapshot', pageSnapshot());
  const shown = onTerminal(['aggregate', file]);
  assert.strictEqual(shown.status, 0, shown.stdout);
  assert.match(shown.stdout, /\r\u001b\[Kovrelin: reading 100 % \(0\.0 MB of 0\.0 MB\)/);
  assert.match(shown.stdout, /\r\u001b\[Kovrelin: Calculating retained sizes\r/);
  assert.ok(shown.stdout.endsWith('\r\u001b[K'), JSON.stringify(shown.stdout.slice(-40)));
  assert.strictEqual(onTerminal(['aggregate', file, '--quiet']).stdout, '');
});
