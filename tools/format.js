'use strict';
// npm run format: formats the C++ files of src/, test/ and bench/ in place
// with clang-format (.clang-format). --check changes nothing and fails,
// naming each place, where a file is not formatted: CI's check. Only
// Debian 12's clang-format 14 is taken, since each version formats its own
// way; as root it is installed when missing (tools/setup.js).

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { root, run, fail, ensurePackages } = require('./setup');

const FOLDERS = ['src', 'test', 'bench'];
const VERSION = 14;
// Inputs and outputs of the tests and the benchmark, not sources.
const NOT_SOURCES = /^(bench\/data|test\/fixtures|test\/fuzz\/regressions)\//;

function cppFiles() {
  return FOLDERS.flatMap((folder) => fs.readdirSync(path.join(root, folder), { recursive: true })
    .map((name) => path.posix.join(folder, name.split(path.sep).join('/'))))
    .filter((name) => /\.(cc|h)$/.test(name) && !NOT_SOURCES.test(name))
    .sort();
}

function checkVersion() {
  const shown = spawnSync('clang-format', ['--version'], { encoding: 'utf8' });
  const major = Number(/version (\d+)\./.exec(shown.stdout || '')?.[1]);
  if (major !== VERSION) {
    fail(`clang-format ${VERSION} is needed (Debian 12's), found ${(shown.stdout || '').trim() || 'none'}`);
  }
}

const check = process.argv.includes('--check');
ensurePackages('format');
checkVersion();
const args = check ? ['--dry-run', '-Werror'] : ['-i'];
if (!run('clang-format', [...args, ...cppFiles()])) {
  fail(check ? 'some C++ files are not formatted: npm run format formats them' : 'clang-format failed');
}
