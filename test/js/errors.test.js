'use strict';
// One failure reads the same everywhere: each entry point of the library
// rejects with its stable code (and the path it is about), the command
// prints the same message and exits with the status of its kind, and a file
// that cannot be read is worded one way however it was found.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { once } = require('node:events');
const { Worker } = require('node:worker_threads');
const ovrelin = require('../..');
const { aggregate } = ovrelin;
const { about, failureLine } = require('../../lib/errors');
const { pageSnapshot } = require('./snapshot-fixture');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-errors-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

const plain = write('page.heapsnapshot', pageSnapshot());
const missing = path.join(dir, 'missing.heapsnapshot');
const garbage = write('garbage.heapsnapshot', 'not a snapshot');
const broken = write('broken.heapsnapshot', pageSnapshot().replace('"type","name"', '"type","nom"'));

// Each entry point given `file` as the snapshot that fails (the others read).
const entryPoints = {
  'analyze()': (file, options) => ovrelin.analyze(file, options),
  'open()': (file, options) => ovrelin.open(file, options).then((snapshot) => snapshot.close()),
  'diff()': (file, options) => ovrelin.diff(plain, file, options),
  'findLeaks()': (file, options) => ovrelin.findLeaks({ baseline: plain, target: file }, options),
};

// The failures, each with the command line that meets it.
const failures = [
  { file: missing, code: 'ENOENT', message: `cannot read ${missing}: no such file or directory`,
    line: `ovrelin: cannot read ${missing}: no such file or directory` },
  { file: dir, code: 'EISDIR', message: `cannot read ${dir}: is a directory`,
    line: `ovrelin: cannot read ${dir}: is a directory` },
  { file: garbage, code: 'ERR_OVRELIN_PARSE', message: aggregate(garbage, 0, 0, false) },
  { file: broken, code: 'ERR_OVRELIN_INCONSISTENT_SNAPSHOT', message: aggregate(broken, 0, 0, false) },
  { file: plain, options: { maxMemory: 100 }, switches: ['--max-memory', '100'], code: 'ERR_OVRELIN_MEMORY_BUDGET',
    message: 'ovrelin: the snapshot needs more than the memory budget of 100 bytes' },
];

test('every entry point rejects a failure with its code, its path and its message', async () => {
  for (const { file, options, code, message } of failures) {
    for (const [name, call] of Object.entries(entryPoints)) {
      await assert.rejects(call(file, options), (error) => {
        assert.ok(error instanceof Error && !(error instanceof TypeError), `${name} ${file}: ${error}`);
        assert.deepStrictEqual([error.code, error.path, error.message], [code, file, message], `${name} ${file}`);
        return true;
      });
    }
  }
});

test('the command prints the same message, after the file or after ovrelin:, and exits 1', () => {
  for (const { file, switches = [], message, line = `${file}: ${message}` } of failures) {
    for (const args of [['aggregate', file], ['stats', file, '--json'], ['diff', plain, file], ['leaks', plain, file]]) {
      const result = spawnSync(process.execPath, [shim, ...args, ...switches], { encoding: 'utf8' });
      assert.strictEqual(result.status, 1, args.join(' '));
      assert.strictEqual(result.stdout, '');
      assert.ok(result.stderr.endsWith(`${line}\n`), `${args.join(' ')}:\n${result.stderr}`);
    }
  }
});

test('a file that goes away after it was looked at reads as it would have then', async () => {
  // The Worker itself, given a file that no check looked at.
  const worker = new Worker(path.join(__dirname, '..', '..', 'lib', 'snapshot-worker.js'),
    { workerData: { files: [missing], read: {}, stringLimit: 1 << 20 } });
  const [[message]] = await Promise.all([once(worker, 'message'), once(worker, 'exit')]);
  assert.deepStrictEqual(message, { error: `cannot read ${missing}: no such file or directory`, code: 'ENOENT',
    path: missing, warnings: [] });
  // The host addon's words for the files, each as the library's.
  const cases = [
    [{ error: 'No such file or directory', code: 'ENOENT' }, 'no such file or directory'],
    [{ error: 'is a directory', code: 'EISDIR' }, 'is a directory'],
    [{ error: 'Permission denied', code: 'EACCES' }, 'permission denied'],
    [{ error: 'Too many levels of symbolic links', code: 'ERR_OVRELIN_UNREADABLE' }, 'too many levels of symbolic links'],
  ];
  for (const [answer, problem] of cases) {
    const failure = about(answer, 'F');
    assert.deepStrictEqual([failure.error, failure.code, failure.path], [`cannot read F: ${problem}`, answer.code, 'F']);
    assert.strictEqual(failureLine(failure), `ovrelin: cannot read F: ${problem}`);
  }
  assert.strictEqual(failureLine(about({ error: 'Unknown array', code: 'ERR_OVRELIN_PARSE' }, 'F')), 'F: Unknown array');
});
