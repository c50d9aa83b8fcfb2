'use strict';
// npm run check-package: packs the package as it would be published,
// installs the tarball into an empty project as a user would (nan from the
// registry, hoisted; the two addons built from source against the running
// Node's own headers), then uses it there: npx ovrelin --help,
// require() and import of aggregate and analyze on a real snapshot, and a
// report page. OVRELIN_KEEP=1 keeps the temporary folder.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
const npx = process.platform === 'win32' ? 'npx.cmd' : 'npx';

// What the install and a user need, and what must stay out of the tarball.
const REQUIRED = ['package.json', 'README.md', 'LICENSE', 'index.js', 'index.mjs', 'index.d.ts', 'binding.gyp',
  'sources.gypi', 'bin/ovrelin.js', 'tools/build-addon.js', 'tools/setup.js', 'src/binding.cc', 'lib/analyze.js',
  'lib/snapshot-worker.js', 'lib/cli/index.js', 'lib/render/text.js', 'lib/report/page.js', 'lib/report/page.css'];
const EXCLUDED = /^(test|bench|build|build-cpp[^/]*|node_modules|docs|\.ci|\.git)\/|^tools\/(run-tests|example)\.js$|^CMakeLists\.txt$|\.tgz$/;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-package-'));
let passed = 0;
let failed = 0;

function check(name, ok, detail = '') {
  if (ok) passed += 1;
  else failed += 1;
  console.log(`${ok ? 'ok' : 'FAILED'}  ${name}${!ok && detail ? `\n${detail}` : ''}`);
  return ok;
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options });
  if (result.error) throw result.error;
  return result;
}

function finish() {
  if (process.env.OVRELIN_KEEP === '1') console.log(`kept ${work}`);
  else fs.rmSync(work, { recursive: true, force: true });
  console.log(`package: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// 1. The tarball and what it holds.
const packed = run(npm, ['pack', '--json', '--pack-destination', work], { cwd: root });
if (!check('npm pack', packed.status === 0, packed.stderr)) finish();
const [{ filename, files }] = JSON.parse(packed.stdout);
const tarball = path.join(work, path.basename(filename));
const names = files.map((file) => file.path);
const missing = REQUIRED.filter((name) => !names.includes(name));
check('the tarball holds the sources, build files, JavaScript layer, types, README and licence',
  missing.length === 0, `missing: ${missing.join(', ')}`);
const extra = names.filter((name) => EXCLUDED.test(name));
check('the tarball holds no tests, benchmarks or build outputs', extra.length === 0, `extra: ${extra.join(', ')}`);

// 2. Installed into an empty project. node-gyp would download headers into
// its devdir, by default under XDG_CACHE_HOME: a fresh one that stays empty
// shows that the build did not.
const project = path.join(work, 'project');
const cacheHome = path.join(work, 'xdg-cache');
const devdir = path.join(cacheHome, 'node-gyp');
fs.mkdirSync(project);
fs.mkdirSync(cacheHome);
fs.writeFileSync(path.join(project, 'package.json'), `${JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }, null, 2)}\n`);
// npm_config_yes=false: npx runs the installed command or fails, never fetches one.
const env = { ...process.env, XDG_CACHE_HOME: cacheHome, npm_config_audit: 'false', npm_config_fund: 'false',
  npm_config_update_notifier: 'false', npm_config_yes: 'false' };
for (const name of ['npm_config_nodedir', 'npm_config_devdir']) delete env[name];
const started = Date.now();
const installed = run(npm, ['install', tarball], { cwd: project, env });
const seconds = ((Date.now() - started) / 1000).toFixed(0);
if (!check(`npm install of the tarball builds from source (${seconds} s)`, installed.status === 0,
  `${installed.stdout}${installed.stderr}`)) finish();
const pkg = path.join(project, 'node_modules', 'ovrelin');
check('both addons are built', ['ovrelin.node', 'ovrelin_host.node']
  .every((name) => fs.existsSync(path.join(pkg, 'build', 'Release', name))));
check('nan is hoisted into the project and found there',
  fs.existsSync(path.join(project, 'node_modules', 'nan', 'package.json')) &&
  !fs.existsSync(path.join(pkg, 'node_modules', 'nan')));
check('the build downloaded no Node headers', !fs.existsSync(devdir) || fs.readdirSync(devdir).length === 0,
  fs.existsSync(devdir) ? `node-gyp devdir: ${fs.readdirSync(devdir).join(', ')}` : '');

// 3. Used there.
const snapshot = path.join(project, 'app.heapsnapshot');
run(process.execPath, ['-e', `
  class InstalledWidget { constructor(i) { this.i = i; } }
  globalThis.kept = Array.from({ length: 250 }, (_, i) => new InstalledWidget(i));
  require('v8').writeHeapSnapshot(process.argv[1]);`, snapshot]);

const help = run(npx, ['ovrelin', '--help'], { cwd: project, env });
check('npx ovrelin --help', help.status === 0 && help.stdout.includes('aggregate FILE') &&
  help.stdout.includes('report FILE'), `${help.stdout}${help.stderr}`);

const widgets = (report) => report.aggregate.find((r) => r.constructor === 'InstalledWidget')?.count;
const common = run(process.execPath, ['-e', `
  const { aggregate, analyze } = require('ovrelin');
  const text = aggregate(process.argv[1], 0, 0, false);
  analyze(process.argv[1]).then((report) => console.log(JSON.stringify([JSON.parse(text), report])));`, snapshot],
{ cwd: project });
let fromRequire = [];
try {
  fromRequire = JSON.parse(common.stdout);
} catch {
  // reported below
}
check("require('ovrelin'): aggregate and analyze on a real snapshot",
  common.status === 0 && widgets(fromRequire[0]) === 250 && widgets(fromRequire[1]) === 250,
  `${common.stdout}${common.stderr}`);

const esm = run(process.execPath, ['--input-type=module', '-e', `
  import { analyze } from 'ovrelin';
  const report = await analyze(process.argv[1]);
  console.log(report.aggregate.find((r) => r.constructor === 'InstalledWidget').count);`, snapshot],
{ cwd: project });
check("import { analyze } from 'ovrelin'", esm.status === 0 && esm.stdout.trim() === '250',
  `${esm.stdout}${esm.stderr}`);

const page = run(npx, ['ovrelin', 'report', snapshot, '-o', 'report.html'], { cwd: project, env });
check('npx ovrelin report', page.status === 0 &&
  fs.readFileSync(path.join(project, 'report.html'), 'utf8').includes('"InstalledWidget"'),
`${page.stdout}${page.stderr}`);

finish();
