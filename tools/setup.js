'use strict';
// Set-up shared by the build (npm install), the test runner (npm test) and
// CI: the Debian packages each needs, installed with apt-get when run as
// root and missing, and the Node headers node-gyp must build against.
//
//   node tools/setup.js build test format   checks (and installs) those sets alone

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { configuredAbi, abiBuildRoot } = require('../lib/native');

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

// The version of the Node.js headers under `nodedir` ({ abi, version }), or
// null when there are none.
function headersVersion(nodedir) {
  let text;
  try {
    text = fs.readFileSync(path.join(nodedir, 'include', 'node', 'node_version.h'), 'utf8');
  } catch {
    return null;
  }
  const define = (name) => (text.match(new RegExp(`^#define ${name} (\\d+)\\s*$`, 'm')) || [])[1];
  const abi = define('NODE_MODULE_VERSION');
  if (abi === undefined) return null;
  return { abi, version: ['NODE_MAJOR_VERSION', 'NODE_MINOR_VERSION', 'NODE_PATCH_VERSION'].map(define).join('.') };
}

// The running Node's own headers, where its binary's prefix has them.
function ownHeadersDir() {
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  return headersVersion(prefix) ? prefix : null;
}

// The headers to build against for the running Node, so that node-gyp never
// downloads any: npm's configured nodedir when it is for this Node's ABI (a
// patch release apart is the same ABI), otherwise this Node's own.
// { dir, note } or { error } when the configured ones are for another ABI
// and this Node has none; { dir: null } when there are none at all.
// `configured` (null: none), `own` and `running` (process.versions) are this process's unless given.
function findHeaders({ configured = process.env.npm_config_nodedir, own = ownHeadersDir(),
  running: { node, modules } = process.versions } = {}) {
  const headers = configured ? headersVersion(configured) : null;
  if (headers === null || headers.abi === modules) return { dir: headers ? configured : own };
  const running = `Node.js ${node} (ABI ${modules})`;
  const found = `npm config nodedir ${configured} holds the headers of Node.js ${headers.version} (ABI ${headers.abi})`;
  if (own === null) {
    return { error: `${found}, but this is ${running}: set nodedir to this Node's headers or remove it ` +
                    '(npm config delete nodedir)' };
  }
  return { dir: own, note: `${found}; building with the headers of this ${running}` };
}

function nodeHeadersDir() {
  const headers = findHeaders();
  if (headers.error) fail(headers.error);
  if (headers.note) console.error(`ovrelin: ${headers.note}`);
  return headers.dir;
}

// What each step needs: the Debian package and how to tell it is there.
// `optional`: the tests that, outside CI, are skipped without it.
const PACKAGES = {
  build: [
    { name: 'rapidjson-dev', what: 'the RapidJSON headers', present: headers('rapidjson/reader.h') },
    { name: 'zlib1g-dev', what: 'the zlib headers and library', present: headers('zlib.h') },
    // Debian's own Node keeps its headers apart; other builds ship them.
    ...(process.execPath === '/usr/bin/node'
      ? [{ name: 'libnode-dev', what: 'the Node.js headers', present: () => findHeaders().dir !== null }]
      : []),
  ],
  test: [
    { name: 'cmake', what: 'CMake', present: () => onPath(['cmake']) },
    { name: 'libgtest-dev', what: 'GoogleTest', present: headers('gtest/gtest.h') },
    { name: 'chromium', what: 'Chromium', present: () => onPath(['chromium', 'chromium-browser']),
      optional: 'the browser tests' },
  ],
  // npm run format and its check in CI: Debian 12's clang-format 14.
  format: [
    { name: 'clang-format', what: 'clang-format', present: () => onPath(['clang-format']) },
  ],
};

function aptInstall(names) {
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  const install = () => run('apt-get', ['install', '-y', ...names], { env });
  return install() || (run('apt-get', ['update'], { env }) && install());
}

// Makes sure the packages of `steps` ('build', 'test', 'format') are there:
// as root, installs the missing ones; otherwise stops at once and names them
// all. A missing optional package outside CI only leaves its tests skipped.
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

// The node-gyp of the npm that runs this script, else of the npm beside
// this Node or on PATH, else one installed in the project.
function nodeGypScript() {
  const besideNpm = (npmDir) => path.join(npmDir, 'node_modules', 'node-gyp', 'bin', 'node-gyp.js');
  const candidates = [
    process.env.npm_config_node_gyp,
    besideNpm(path.resolve(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm')),
    ...(process.env.PATH || '').split(path.delimiter).map((dir) => {
      try {
        return besideNpm(path.resolve(fs.realpathSync(path.join(dir || '.', 'npm')), '..', '..'));
      } catch {
        return null;
      }
    }),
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

// A node-gyp project of its own for the addons of ABI `abi`, beside build/:
// the build files and sources linked in, so that node-gyp's build/ there is
// that ABI's alone and builds for other Nodes leave it be.
function abiProject(abi) {
  const dir = abiBuildRoot(abi);
  fs.mkdirSync(dir, { recursive: true });
  for (const name of ['binding.gyp', 'sources.gypi', 'src']) {
    const link = path.join(dir, name);
    const target = path.join('..', name);
    let current = null;
    try {
      current = fs.readlinkSync(link);
    } catch {
      // not there yet
    }
    if (current !== target) {
      fs.rmSync(link, { force: true });
      fs.symlinkSync(target, link);
    }
  }
  return dir;
}

// Where the tests build for the running Node: build/ when it is free or
// this Node's already, otherwise a project of this ABI's own.
function testProject() {
  const abi = configuredAbi(path.join(root, 'build'));
  return abi === null || abi === process.versions.modules ? root : abiProject(process.versions.modules);
}

// Whether node-gyp configured `dir` after the last change of `files`: then
// make alone brings it up to date. (gyp's own rule to configure again would
// resolve the linked files of an ABI's project to the package's folder.)
function configuredSince(dir, files) {
  let configured;
  try {
    configured = fs.statSync(path.join(dir, 'build', 'Makefile')).mtimeMs;
  } catch {
    return false;
  }
  return files.every((file) => fs.statSync(path.join(root, file)).mtimeMs < configured);
}

// Builds both addons with node-gyp, offline. `dir`: the node-gyp project
// (the package itself, or an ABI's own); `nodedir`: the headers (by default
// the running Node's). `incremental`: when node-gyp has configured the
// project already, only rebuild what changed; otherwise configure anew.
function buildAddon({ incremental = false, dir = root, nodedir = null } = {}) {
  ensurePackages('build');
  // nan may sit in this package's node_modules or, installed as a
  // dependency, in the project's.
  try {
    require.resolve('nan/package.json', { paths: [root] });
  } catch {
    fail('the nan package is missing: run npm install');
  }
  const headers = nodedir || nodeHeadersDir();
  if (headers === null) {
    fail(`no Node.js headers under ${path.resolve(path.dirname(process.execPath), '..')}/include/node: install ` +
         'the headers of this Node (Debian: libnode-dev) or set npm config nodedir');
  }
  const action = incremental && configuredSince(dir, ['binding.gyp', 'sources.gypi']) ? 'build' : 'rebuild';
  const args = [nodeGypScript(), action, '--release', `--nodedir=${headers}`, '--jobs=max'];
  // node-gyp lets npm's environment override its command line: the nodedir goes in both.
  const env = { ...process.env, npm_config_nodedir: headers };
  if (!run(process.execPath, args, { cwd: dir, env })) fail('building the addon failed');
}

if (require.main === module) {
  const steps = process.argv.slice(2);
  if (steps.length === 0 || !steps.every((step) => PACKAGES[step])) {
    fail('usage: node tools/setup.js build|test|format...');
  }
  ensurePackages(...steps);
}

module.exports = { root, run, fail, ensurePackages, buildAddon, headersVersion, findHeaders, abiProject, testProject };
