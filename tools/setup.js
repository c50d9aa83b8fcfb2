'use strict';
// Set-up shared by the build (npm install), the test runner (npm test) and
// CI: the Debian packages each needs, installed with apt-get when run as
// root and missing, and the Node headers node-gyp must build against.
//
//   node tools/setup.js build test   checks (and installs) those sets alone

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

function anyFile(files) {
  return files.some((file) => fs.existsSync(file));
}

function onPath(names) {
  return (process.env.PATH || '').split(path.delimiter).some((dir) => names.some((name) => {
    try {
      fs.accessSync(path.join(dir || '.', name), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  }));
}

const HEADER_DIRS = ['/usr/include', '/usr/local/include'];
const headers = (file) => () => anyFile(HEADER_DIRS.map((dir) => path.join(dir, file)));

// The running Node's own headers, so that node-gyp never downloads any.
function nodeHeadersDir() {
  const configured = process.env.npm_config_nodedir;
  if (configured && fs.existsSync(path.join(configured, 'include', 'node', 'node.h'))) return configured;
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  if (fs.existsSync(path.join(prefix, 'include', 'node', 'node.h'))) return prefix;
  return null;
}

// What each step needs: the Debian package and how to tell it is there.
// `optional`: the tests that, outside CI, are skipped without it.
const PACKAGES = {
  build: [
    { name: 'rapidjson-dev', what: 'the RapidJSON headers', present: headers('rapidjson/reader.h') },
    { name: 'zlib1g-dev', what: 'the zlib headers and library', present: headers('zlib.h') },
    // Debian's own Node keeps its headers apart; other builds ship them.
    ...(process.execPath === '/usr/bin/node'
      ? [{ name: 'libnode-dev', what: 'the Node.js headers', present: () => nodeHeadersDir() !== null }]
      : []),
  ],
  test: [
    { name: 'cmake', what: 'CMake', present: () => onPath(['cmake']) },
    { name: 'libgtest-dev', what: 'GoogleTest', present: headers('gtest/gtest.h') },
    { name: 'chromium', what: 'Chromium', present: () => onPath(['chromium', 'chromium-browser']),
      optional: 'the browser tests' },
  ],
};

function aptInstall(names) {
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  const install = () => run('apt-get', ['install', '-y', ...names], { env });
  return install() || (run('apt-get', ['update'], { env }) && install());
}

// Makes sure the packages of `steps` ('build', 'test') are there: as root,
// installs the missing ones; otherwise stops at once and names them all. A
// missing optional package outside CI only leaves its tests skipped.
function ensurePackages(...steps) {
  const missing = steps.flatMap((step) => PACKAGES[step]).filter((pkg) => !pkg.present());
  if (missing.length === 0) return;
  const isRoot = process.getuid && process.getuid() === 0;
  const canInstall = isRoot && fs.existsSync('/usr/bin/apt-get');
  const required = missing.filter((pkg) => !pkg.optional || process.env.CI);
  const wanted = canInstall ? missing : required;
  if (wanted.length > 0) {
    const names = wanted.map((pkg) => pkg.name);
    if (!canInstall) {
      fail(`missing ${wanted.map((pkg) => `${pkg.what} (${pkg.name})`).join(', ')}: install them ` +
           `(Debian/Ubuntu: sudo apt-get install ${names.join(' ')})`);
    }
    console.error(`ovrelin: installing ${names.join(', ')}`);
    aptInstall(names);
  }
  const still = missing.filter((pkg) => !pkg.present());
  const stillRequired = still.filter((pkg) => !pkg.optional || process.env.CI);
  if (stillRequired.length > 0) {
    fail(`installing ${stillRequired.map((pkg) => pkg.name).join(' ')} failed: install them with apt-get`);
  }
  for (const pkg of still) console.error(`ovrelin: no ${pkg.what} (${pkg.name}): ${pkg.optional} are skipped`);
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
  ensurePackages('build');
  // nan may sit in this package's node_modules or, installed as a
  // dependency, in the project's.
  try {
    require.resolve('nan/package.json', { paths: [root] });
  } catch {
    fail('the nan package is missing: run npm install');
  }
  const nodedir = nodeHeadersDir();
  if (nodedir === null) {
    fail(`no Node.js headers under ${path.resolve(path.dirname(process.execPath), '..')}/include/node: install ` +
         'the headers of this Node (Debian: libnode-dev) or set npm config nodedir');
  }
  const configured = fs.existsSync(path.join(root, 'build', 'Makefile'));
  const action = incremental && configured ? 'build' : 'rebuild';
  const args = [nodeGypScript(), action, '--release', `--nodedir=${nodedir}`, '--jobs=max'];
  if (!run(process.execPath, args)) fail('building the addon failed');
}

if (require.main === module) {
  const steps = process.argv.slice(2);
  if (steps.length === 0 || !steps.every((step) => PACKAGES[step])) fail('usage: node tools/setup.js build|test...');
  ensurePackages(...steps);
}

module.exports = { root, run, fail, ensurePackages, buildAddon };
