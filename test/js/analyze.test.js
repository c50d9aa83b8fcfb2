'use strict';
// analyze(): the report as a Promise from a worker thread, its options,
// its rejections, and require('ovrelin') from CommonJS.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const ovrelin = require('ovrelin');
const { pageSnapshot, DAMAGED_GZIP } = require('./snapshot-fixture');

const root = path.resolve(__dirname, '..', '..');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-analyze-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

const plain = write('page.heapsnapshot', pageSnapshot('LongClassName'));
const gzipped = write('page.heapsnapshot.gz', zlib.gzipSync(fs.readFileSync(plain)));
const gzipNamedPlain = write('page-compressed', fs.readFileSync(gzipped));
// The heap statistics of these pages: every node (7) and their self sizes.
const statistics = { scope: 'all', totalSize: 144, objectCount: 7, native: 0, code: 0, strings: 24, jsArrays: 0,
  system: 0, other: 120, extraNativeBytes: 0 };
// analyze() also names the objects counted, adds the statistics and returns
// the reader's warnings. With scope 'page', the classes are aggregate()'s.
const report = { ...JSON.parse(ovrelin.aggregate(plain, 0, 0, false)), scope: 'page', statistics, warnings: [] };
const PAGE = { scope: 'page' };

test('require("ovrelin") gives the native aggregate itself and analyze', () => {
  assert.strictEqual(ovrelin.aggregate, require(require('../../lib/native').locate('ovrelin')).aggregate);
  assert.strictEqual(require(root), ovrelin);
  assert.strictEqual(typeof ovrelin.analyze, 'function');
});

test('resolves with the parsed report, whatever the options choose', async () => {
  const short = { ...JSON.parse(ovrelin.aggregate(plain, 4, 0, false)), scope: 'page', statistics, warnings: [] };
  const cases = [
    [plain, {}, report],
    [gzipped, {}, report],  // 'auto': the magic bytes
    [gzipNamedPlain, { gzip: 'auto' }, report],  // not the name
    [gzipped, { gzip: true }, report],
    [plain, { gzip: false, maxStringLength: 0, verbose: false }, report],
    [plain, { maxStringLength: 4 }, short],
    [gzipped, { maxStringLength: 4 }, short],
  ];
  for (const [file, options, expected] of cases) {
    assert.deepStrictEqual(await ovrelin.analyze(file, { ...PAGE, ...options }), expected,
      `${file} ${JSON.stringify(options)}`);
  }
  assert.ok(short.aggregate.some((record) => record.constructor === 'Long'));
});

test('a file that cannot be read rejects with its code and path, before any worker starts', async () => {
  const missing = path.join(dir, 'missing.heapsnapshot');
  const locked = write('locked.heapsnapshot', pageSnapshot());
  fs.chmodSync(locked, 0);
  const cases = [[missing, 'ENOENT'], [dir, 'EISDIR'], [path.join(plain, 'below'), 'ENOTDIR']];
  // The superuser reads every file.
  if (process.getuid && process.getuid() !== 0) cases.push([locked, 'EACCES']);
  let workers = 0;
  const counted = () => { workers += 1; };
  process.on('worker', counted);
  test.after(() => process.off('worker', counted));
  for (const [file, code] of cases) {
    await assert.rejects(ovrelin.analyze(file), (error) => {
      assert.ok(error instanceof Error && !(error instanceof TypeError), `${file}: ${error}`);
      assert.strictEqual(error.code, code);
      assert.strictEqual(error.path, file);
      assert.ok(error.message.includes(file), error.message);
      return true;
    });
  }
  assert.strictEqual(workers, 0);
});

test('strict, rejects with an Error whose message is the failure text of aggregate()', async () => {
  const broken = write('broken.heapsnapshot', pageSnapshot().replace('"trace_node_id"', '"trace"'));
  const cases = [
    [broken, { strict: true }, ovrelin.aggregate(broken, 0, 0, false)],
    [gzipped, { strict: true, gzip: false }, ovrelin.aggregate(gzipped, 0, 0, false)],  // forced: read as plain
    // Forced to gzip, a plain file is no gzip data (aggregate() inflates it as raw deflate data).
    [plain, { strict: true, gzip: true }, DAMAGED_GZIP],
  ];
  for (const [file, options, message] of cases) {
    assert.doesNotMatch(message, /^\{/);
    await assert.rejects(ovrelin.analyze(file, options), (error) => {
      assert.ok(error instanceof Error && !(error instanceof TypeError), `${file}: ${error}`);
      assert.strictEqual(error.message, message);
      return true;
    });
  }
});

test('bad arguments reject with a TypeError naming the argument, before the file is touched', async () => {
  // No such file: were it opened, the rejection would be the parser's.
  const missing = path.join(dir, 'never-opened.heapsnapshot');
  const cases = [
    [[], /the path must be a string, got undefined/],
    [[42], /the path must be a string, got 42/],
    [[Buffer.from(plain)], /the path must be a string, got an object/],
    [[''], /the path must be a file name, got ""/],
    [[`${plain}\0.gz`], /the path must be a file name/],
    [[missing, null], /options must be an object, got null/],
    [[missing, 'gzip'], /options must be an object, got "gzip"/],
    [[missing, { maxStringLength: -1 }], /options\.maxStringLength must be a whole number from 0 to 4294967295, got -1/],
    [[missing, { maxStringLength: 1.5 }], /options\.maxStringLength .* got 1\.5/],
    [[missing, { maxStringLength: 2 ** 32 }], /options\.maxStringLength .* got 4294967296/],
    [[missing, { maxStringLength: '8' }], /options\.maxStringLength .* got "8"/],
    [[missing, { maxStringLength: NaN }], /options\.maxStringLength .* got NaN/],
    [[missing, { gzip: 'yes' }], /options\.gzip must be 'auto', true or false, got "yes"/],
    [[missing, { gzip: 2 }], /options\.gzip .* got 2/],
    [[missing, { verbose: 1 }], /options\.verbose must be true or false, got 1/],
    [[missing, { maxStringlength: 8 }], /options\.maxStringlength is not an option/],
    [[missing, { maxMemory: -1 }], /options\.maxMemory must be a whole number of bytes from 0 to 2\^53 - 1, got -1/],
    [[missing, { maxMemory: 2 ** 53 }], /options\.maxMemory .* got 9007199254740992/],
    [[missing, { maxMemory: '512M' }], /options\.maxMemory .* got "512M"/],
    [[missing, { concurrency: 1.5 }], /options\.concurrency must be a whole number from 0 to 4294967295, got 1\.5/],
  ];
  for (const [args, message] of cases) {
    const pending = ovrelin.analyze(...args);
    assert.ok(pending instanceof Promise, 'a rejection, not a throw');
    await assert.rejects(pending, (error) => {
      assert.ok(error instanceof TypeError, `${message}: ${error}`);
      assert.match(error.message, /^analyze\(\): /);
      assert.match(error.message, message);
      assert.match(error.code, /^ERR_INVALID_ARG_(TYPE|VALUE)$/);
      return true;
    });
  }
});

// In a child process, so that a blocked event loop fails the test by its
// time limit instead of hanging the run.
function runChild(code, timeout = 60000) {
  return spawnSync(process.execPath, ['-e', code], { cwd: root, encoding: 'utf8', timeout });
}

test('the event loop stays free: the caller itself feeds a gzip snapshot through a pipe', { skip: process.platform === 'win32' }, () => {
  const fifo = path.join(dir, 'snapshot.fifo');
  const made = spawnSync('mkfifo', [fifo]);
  assert.strictEqual(made.status, 0, 'mkfifo');
  // The native reader opens the pipe and waits for data that only this
  // thread writes, after analyze() returned: a call on this thread would
  // never see it. 'auto' knows gzip by the first bytes that come through.
  const child = runChild(`
    const fs = require('node:fs');
    const { analyze } = require('ovrelin');
    let ticks = 0;
    const timer = setInterval(() => { ticks += 1; }, 1);
    const pending = analyze(${JSON.stringify(fifo)}, { scope: 'page' });
    fs.createWriteStream(${JSON.stringify(fifo)}).end(fs.readFileSync(${JSON.stringify(gzipped)}));
    pending.then((report) => {
      clearInterval(timer);
      process.stdout.write(JSON.stringify({ report, ticks }));
    });`, 30000);
  assert.strictEqual(child.signal, null, 'the analysis finished in time');
  assert.strictEqual(child.status, 0, child.stderr);
  const { report: fromPipe, ticks } = JSON.parse(child.stdout);
  assert.deepStrictEqual(fromPipe, report);
  assert.ok(ticks > 0);
});

test("'-' is standard input, never a file named '-': bad input is a parse error, whatever is in the folder", () => {
  const folder = fs.mkdtempSync(path.join(dir, 'dash-'));
  fs.copyFileSync(plain, path.join(folder, '-'));
  const input = '{"snapshot": nonsense';
  const parseError =
    /^A parser error occurred, .*\nError: \[ Invalid value\. \]\nThe error occured at file offset: 14$/;
  for (const call of ["analyze('-')", "open('-')", "diff('-', '-', { unrelated: true })"]) {
    const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(root)}).${call}.then(
      () => console.log('resolved'), (error) => console.log(JSON.stringify([error.code, error.message])))`],
    { cwd: folder, input, encoding: 'utf8', timeout: 30000 });
    const [code, message] = JSON.parse(child.stdout);
    assert.strictEqual(code, 'ERR_OVRELIN_PARSE', call);
    assert.match(message, parseError, call);
  }
  const command = spawnSync(process.execPath, [path.join(root, 'bin', 'ovrelin.js'), 'stats', '-'],
    { cwd: folder, input, encoding: 'utf8' });
  assert.strictEqual(command.status, 1);
  assert.match(command.stderr, /^-: A parser error occurred, .*\nError: \[ Invalid value\. \]\n/);
});

test('verbose writes the analysis steps to standard error and resolves the same report', () => {
  const child = runChild(`
    const { analyze } = require('ovrelin');
    analyze(${JSON.stringify(gzipped)}, { verbose: true, scope: 'page' })
      .then((report) => process.stdout.write(JSON.stringify(report)));`);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(JSON.parse(child.stdout), report);
  const steps = child.stderr.split('\n').filter(Boolean);
  assert.strictEqual(steps[0], 'Building edge indexes');
  assert.strictEqual(steps[steps.length - 1], 'Finished processing');
});

test('concurrent calls each get their own report', async () => {
  const other = write('other.heapsnapshot', pageSnapshot('Other'));
  const results = await Promise.all([plain, other, gzipped, other].map((file) => ovrelin.analyze(file, PAGE)));
  assert.deepStrictEqual(results[0], report);
  assert.deepStrictEqual(results[2], report);
  assert.deepStrictEqual(results[1], { ...JSON.parse(ovrelin.aggregate(other, 0, 0, false)), scope: 'page',
    statistics, warnings: [] });
  assert.deepStrictEqual(results[3], results[1]);
});
