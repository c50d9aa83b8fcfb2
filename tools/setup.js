'use strict';
// Set-up shared by the build and the test runner: the system headers the
// native code needs, and the Node headers node-gyp must build against.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { stdio: 'inherit', cwd: root, ...options });
  if (result.error) throw result.error;
  return result.status === 0;
}

function fail(message) {
  console.error(`ovrelin: ${message}`);
  process.exit(1);
}

// RapidJSON is header-only; Debian ships it as rapidjson-dev.
function ensureRapidJson() {
  const header = ['/usr/include/rapidjson/reader.h', '/usr/local/include/rapidjson/reader.h'];
  if (header.some((file) => fs.existsSync(file))) return;
  const isRoot = process.getuid && process.getuid() === 0;
  if (isRoot && fs.existsSync('/usr/bin/apt-get')) {
    console.error('ovrelin: installing rapidjson-dev (the RapidJSON headers)');
    const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
    if (run('apt-get', ['install', '-y', 'rapidjson-dev'], { env })) return;
    if (run('apt-get', ['update'], { env }) && run('apt-get', ['install', '-y', 'rapidjson-dev'], { env })) return;
  }
  fail('the RapidJSON headers are missing: install rapidjson-dev (Debian/Ubuntu: sudo apt-get install rapidjson-dev)');
}

// The running Node's own headers, so that node-gyp never downloads any.
function nodeHeadersDir() {
  const configured = process.env.npm_config_nodedir;
  if (configured && fs.existsSync(path.join(configured, 'include', 'node', 'node.h'))) return configured;
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  if (fs.existsSync(path.join(prefix, 'include', 'node', 'node.h'))) return prefix;
  fail(`no Node.js headers under ${prefix}/include/node: install the headers of this Node ` +
       '(Debian: libnode-dev) or set npm config nodedir');
  return undefined;
}

function nodeGypScript() {
  const candidates = [
    process.env.npm_config_node_gyp,
    path.resolve(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp',
                 'bin', 'node-gyp.js'),
  ];
  for (const candidate of candidates) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  try {
    return require.resolve('node-gyp/bin/node-gyp.js');
  } catch {
    fail('node-gyp was not found: it comes with npm');
    return undefined;
  }
}

// `incremental`: when node-gyp has configured build/ already, only rebuild
// what changed (the test runner's case); otherwise configure and build anew.
function buildAddon({ incremental = false } = {}) {
  ensureRapidJson();
  // nan may sit in this package's node_modules or, installed as a
  // dependency, in the project's.
  try {
    require.resolve('nan/package.json', { paths: [root] });
  } catch {
    fail('the nan package is missing: run npm install');
  }
  const configured = fs.existsSync(path.join(root, 'build', 'Makefile'));
  const action = incremental && configured ? 'build' : 'rebuild';
  const args = [nodeGypScript(), action, '--release', `--nodedir=${nodeHeadersDir()}`, '--jobs=max'];
  if (!run(process.execPath, args)) fail('building the addon failed');
}

module.exports = { root, run, fail, ensureRapidJson, buildAddon };
