'use strict';
// The files the command writes are never half-written: the page goes to a
// new file beside the output, which then takes the output's place. A full
// disk (a small tmpfs where one can be mounted, else a write that fails as
// one would) and a kill while writing leave the earlier page as it was.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { writeFileAtomically, SLICE_CHARACTERS } = require('../../lib/atomic-file');
const { snapshotJson, pageSnapshot } = require('./snapshot-fixture');

const shim = path.join(__dirname, '..', '..', 'bin', 'ovrelin.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-atomic-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

const small = write('small.heapsnapshot', pageSnapshot());
// A page of 3000 classes: some hundred KiB, more than the full disk below has room for.
const large = write('large.heapsnapshot', snapshotJson([{ type: 'synthetic', name: '' },
  { type: 'object', name: 'Window', size: 8 },
  ...Array.from({ length: 3000 }, (_, at) => ({ type: 'object', name: `Class${at}`, size: 16 }))],
[[0, 'shortcut', 'window', 1], ...Array.from({ length: 3000 }, (_, at) => [1, 'property', `p${at}`, at + 2])]));

// In the child, before the command: fs.writeSync into a file (not the
// standard streams) takes 4 KiB and then fails as a full disk does
// (WRITE_FAILS=nospace), or the process is killed at its first such write
// (WRITE_FAILS=kill).
const preload = write('write-fails.js', `
const fs = require('node:fs');
const os = require('node:os');
const writeSync = fs.writeSync;
let writes = 0;
fs.writeSync = function (fd, buffer, offset, length, ...rest) {
  if (fd <= 2) return writeSync.call(this, fd, buffer, offset, length, ...rest);
  if (process.env.WRITE_FAILS === 'kill') process.kill(process.pid, 'SIGKILL');
  writes += 1;
  if (writes > 1) {
    throw Object.assign(new Error('ENOSPC: no space left on device, write'),
      { code: 'ENOSPC', errno: -os.constants.errno.ENOSPC, syscall: 'write' });
  }
  return writeSync.call(this, fd, buffer, offset, Math.min(length ?? buffer.length, 4096), ...rest);
};
`);

function ovrelin(args, env) {
  const preloaded = env ? ['--require', preload] : [];
  return spawnSync(process.execPath, [...preloaded, shim, ...args], { encoding: 'utf8',
    env: { ...process.env, ...env } });
}

// A folder on a tmpfs with 8 KiB left after `earlier`'s file, or null when
// none can be mounted (not root, or no right to mount).
function fullDisk(t, earlier) {
  if (process.platform !== 'linux' || process.getuid() !== 0) return null;
  const mount = fs.mkdtempSync(path.join(dir, 'tmpfs-'));
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', mount]).status !== 0) return null;
  t.after(() => spawnSync('umount', [mount]));
  fs.copyFileSync(earlier, path.join(mount, 'report.html'));
  const { bavail, bsize } = fs.statfsSync(mount);
  fs.writeFileSync(path.join(mount, 'filler'), Buffer.alloc(bavail * bsize - 8192));
  return mount;
}

const listing = (folder) => fs.readdirSync(folder).sort();

test('a full disk leaves the earlier page as it was, and no other file', (t) => {
  const earlier = path.join(dir, 'earlier.html');
  assert.strictEqual(ovrelin(['report', small, '-o', earlier]).status, 0);
  const mount = fullDisk(t, earlier);
  const folder = mount || fs.mkdtempSync(path.join(dir, 'simulated-'));
  if (!mount) fs.copyFileSync(earlier, path.join(folder, 'report.html'));
  t.diagnostic(mount ? 'a tmpfs of 256 KiB' : 'no tmpfs can be mounted here: a write that fails as a full disk does');
  const output = path.join(folder, 'report.html');
  const before = listing(folder);
  const result = ovrelin(['report', large, '-o', output], mount ? undefined : { WRITE_FAILS: 'nospace' });
  assert.strictEqual(result.status, 1, result.stdout);
  assert.strictEqual(result.stderr, `ovrelin: cannot write ${output}: no space left on device\n`);
  assert.strictEqual(result.stdout, '');
  assert.ok(fs.readFileSync(output).equals(fs.readFileSync(earlier)), 'the earlier page, to the byte');
  assert.deepStrictEqual(listing(folder), before);
  // With room again, the new page takes its place.
  if (mount) fs.rmSync(path.join(folder, 'filler'));
  else fs.rmSync(output);
  assert.strictEqual(ovrelin(['report', large, '-o', output]).status, 0);
  assert.match(fs.readFileSync(output, 'utf8'), /Class2999/);
});

test('killed while writing, the command leaves the earlier page as it was', () => {
  const output = path.join(dir, 'killed.html');
  assert.strictEqual(ovrelin(['report', small, '-o', output]).status, 0);
  const earlier = fs.readFileSync(output);
  const result = ovrelin(['report', large, '-o', output], { WRITE_FAILS: 'kill' });
  assert.strictEqual(result.signal, 'SIGKILL');
  assert.ok(fs.readFileSync(output).equals(earlier));
});

test('a page replaces an earlier one in place: its mode kept, a symbolic link followed, nothing left beside it', () => {
  const folder = fs.mkdtempSync(path.join(dir, 'replace-'));
  const output = path.join(folder, 'page.html');
  assert.strictEqual(ovrelin(['report', small, '-o', output]).status, 0);
  fs.chmodSync(output, 0o640);
  const link = path.join(folder, 'link.html');
  fs.symlinkSync('page.html', link);
  assert.strictEqual(ovrelin(['report', large, '-o', link]).status, 0);
  assert.strictEqual(fs.readlinkSync(link), 'page.html');
  assert.match(fs.readFileSync(output, 'utf8'), /Class2999/);
  assert.strictEqual(fs.statSync(output).mode & 0o777, 0o640);
  assert.deepStrictEqual(listing(folder), ['link.html', 'page.html']);
  // What is no regular file takes the page as it is.
  const toNull = ovrelin(['report', small, '-o', '/dev/null']);
  assert.deepStrictEqual([toNull.status, toNull.stderr], [0, '']);
  assert.ok(fs.statSync('/dev/null').isCharacterDevice());
  const toFolder = ovrelin(['report', small, '-o', folder]);
  assert.deepStrictEqual([toFolder.status, toFolder.stderr], [1, `ovrelin: cannot write ${folder}: is a directory\n`]);
});

test('the helper writes strings a slice at a time without cutting a character, and Buffers', () => {
  const file = path.join(dir, 'slices.txt');
  // A surrogate pair across the first slice's end, and a line of three slices.
  const text = `${'a'.repeat(SLICE_CHARACTERS - 1)}😀${'é'.repeat(2 * SLICE_CHARACTERS)}😀`;
  assert.strictEqual(writeFileAtomically(file, text), null);
  assert.strictEqual(fs.readFileSync(file, 'utf8'), text);
  const bytes = Buffer.from([0, 1, 2, 255]);
  assert.strictEqual(writeFileAtomically(file, bytes), null);
  assert.ok(fs.readFileSync(file).equals(bytes));
  assert.deepStrictEqual(writeFileAtomically(path.join(dir, 'no-such-folder', 'x'), 'x'),
    { error: `ovrelin: cannot write ${path.join(dir, 'no-such-folder', 'x')}: no such file or directory`,
      code: 'ENOENT' });
});
