'use strict';
// npm run check-package: packs the package as it would be published (its
// prepack step making the prebuilt addons), then installs the tarball into
// empty projects as users would and uses it there:
//   1. on the running Node, built from source (--build-from-source) against
//      its own headers with nan from the registry, hoisted: npx ovrelin
//      --help, require() and import of aggregate and analyze on a real
//      snapshot, a report page, ovrelin mcp's first answer;
//   2. on each Node of .ci/node-versions with no compiler reachable (PATH
//      holds node, npm, npx and sh alone; CC and CXX are false): the
//      prebuilt addons, npx ovrelin --version and an analyze();
//   3. with install scripts skipped: the prebuilt addon still loads; without
//      one that fits, the command's one line and the library's Error name
//      npm rebuild.
// OVRELIN_KEEP=1 keeps the temporary folder.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pinnedNodes } = require('./node-versions');
const { relativeLinks } = require('./doc-links');

const root = path.resolve(__dirname, '..');
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
const npx = process.platform === 'win32' ? 'npx.cmd' : 'npx';

// What the install and a user need, and what must stay out of the tarball.
const nodes = pinnedNodes({ installing: true });
const PREBUILDS = nodes.flatMap(({ abi }) => ['ovrelin', 'ovrelin_host']
  .map((addon) => `prebuilds/linux-x64/${addon}.abi${abi}.glibc.node`));
const REQUIRED = ['package.json', 'README.md', 'LICENSE', 'index.js', 'index.mjs', 'index.d.ts', 'binding.gyp',
  'sources.gypi', 'bin/ovrelin.js', 'tools/build-addon.js', 'tools/setup.js', 'src/binding.cc', 'lib/analyze.js',
  'lib/native.js', 'lib/snapshot-worker.js', 'lib/cli/index.js', 'lib/render/text.js', 'lib/report/page.js',
  'lib/report/sections.js', 'lib/serve/page.js', 'lib/serve/page.css', 'lib/mcp/tools.js',
  'lib/report/page.css', 'docs/api.md', 'docs/cli.md', 'docs/report.md', 'docs/report.png',
  ...(process.platform === 'linux' && process.arch === 'x64' ? PREBUILDS : [])];
// The docs ship, so that the README's links hold in an installed package; their tools do not.
const EXCLUDED = new RegExp('^(test|bench|build|build-[^/]*|node_modules|\\.ci|\\.cache|\\.git)/|' +
  '^docs/(?!.*\\.(md|png)$)|^tools/(?!(build-addon|setup)\\.js$)|^CMakeLists\\.txt$|\\.tgz$');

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
check('the tarball holds the sources, build files, JavaScript layer, types, prebuilt addons, README and licence',
  missing.length === 0, `missing: ${missing.join(', ')}`);
const extra = names.filter((name) => EXCLUDED.test(name));
check('the tarball holds no tests, benchmarks or build outputs', extra.length === 0, `extra: ${extra.join(', ')}`);
// The docs' links to one another and to their pictures; those to the
// repository's other files (bench/README.md) are for a clone.
const DOCUMENT = /^(README\.md|LICENSE|docs\/[^/]+)$/;
const broken = names.filter((name) => DOCUMENT.test(name) && name.endsWith('.md')).flatMap((doc) =>
  relativeLinks(fs.readFileSync(path.join(root, doc), 'utf8'))
    .map((link) => ({ link, target: path.posix.normalize(path.posix.join(path.posix.dirname(doc), link.file)) }))
    .filter(({ link, target }) => link.file !== '' && DOCUMENT.test(target) && !names.includes(target))
    .map(({ link }) => `${doc}:${link.line}: ${link.target}`));
check('the links of its README and docs to one another and to their pictures lead to files it holds',
  broken.length === 0, `broken: ${broken.join(', ')}`);

// 2. Installed into an empty project, built from source. node-gyp would
// download headers into its devdir, by default under XDG_CACHE_HOME: a fresh
// one that stays empty shows that the build did not.
function emptyProject(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'),
    `${JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }, null, 2)}\n`);
  return dir;
}

const project = emptyProject('project');
const cacheHome = path.join(work, 'xdg-cache');
const devdir = path.join(cacheHome, 'node-gyp');
fs.mkdirSync(cacheHome);
// npm_config_yes=false: npx runs the installed command or fails, never fetches one.
const env = { ...process.env, XDG_CACHE_HOME: cacheHome, npm_config_audit: 'false', npm_config_fund: 'false',
  npm_config_update_notifier: 'false', npm_config_yes: 'false' };
for (const name of ['npm_config_nodedir', 'npm_config_devdir']) delete env[name];
const started = Date.now();
const installed = run(npm, ['install', tarball], { cwd: project, env: { ...env, npm_config_build_from_source: 'true' } });
const seconds = ((Date.now() - started) / 1000).toFixed(0);
if (!check(`npm install --build-from-source of the tarball builds (${seconds} s)`, installed.status === 0,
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

// ovrelin mcp finds its SDK in the installed package: it answers the protocol's first request.
const initialize = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
  protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'check-package', version: '1' } } });
const mcp = run(npx, ['ovrelin', 'mcp'], { cwd: project, env, input: `${initialize}\n`, timeout: 60000 });
check('npx ovrelin mcp answers the protocol', mcp.status === 0 && mcp.stdout.includes('"name":"ovrelin"'),
  `${mcp.stdout}${mcp.stderr}`);

// A widget snapshot written by `node` into `dir`.
function widgetSnapshot(node, dir) {
  const file = path.join(dir, 'app.heapsnapshot');
  run(node, ['-e', `
    class InstalledWidget { constructor(i) { this.i = i; } }
    globalThis.kept = Array.from({ length: 250 }, (_, i) => new InstalledWidget(i));
    require('v8').writeHeapSnapshot(process.argv[1]);`, file]);
  return file;
}

// The environment of a user's shell: none of the variables that an outer
// npm run sets, npx never fetching.
function userEnvironment(extra) {
  const clean = Object.fromEntries(Object.entries(env).filter(([name]) => !/^npm_/i.test(name)));
  return { ...clean, npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false',
    npm_config_yes: 'false', ...extra };
}

// The analysis in a project, by `node`: the widgets that analyze() counts.
function analyzedWidgets(node, dir, snapshot, options) {
  const result = run(node, ['-e', `require('ovrelin').analyze(process.argv[1])
    .then((report) => console.log(report.aggregate.find((r) => r.constructor === 'InstalledWidget').count));`,
  snapshot], { cwd: dir, ...options });
  return { ok: result.status === 0 && result.stdout.trim() === '250', detail: `${result.stdout}${result.stderr}` };
}

// 4. On each pinned Node with no compiler: a folder of links to node, npm,
// npx and sh is the whole PATH.
function noCompilerInstalls() {
  if (process.platform !== 'linux' || process.arch !== 'x64') return;
  const npmCli = fs.realpathSync(path.join(path.dirname(process.execPath), npm));
  for (const { version, node, abi } of nodes) {
    const bin = path.join(work, `bin-${version}`);
    fs.mkdirSync(bin);
    const links = { node, npm: npmCli, npx: path.join(path.dirname(npmCli), 'npx-cli.js'), sh: '/bin/sh' };
    for (const [name, target] of Object.entries(links)) fs.symlinkSync(target, path.join(bin, name));
    const userEnv = userEnvironment({ PATH: bin, CC: 'false', CXX: 'false' });
    const dir = emptyProject(`no-compiler-${version}`);
    const at = Date.now();
    const done = run(path.join(bin, 'npm'), ['install', tarball], { cwd: dir, env: userEnv });
    const took = ((Date.now() - at) / 1000).toFixed(0);
    if (!check(`Node.js ${version}: npm install with no compiler (${took} s)`, done.status === 0,
      `${done.stdout}${done.stderr}`)) continue;
    const installedPkg = path.join(dir, 'node_modules', 'ovrelin');
    const where = run(node, ['-e', `console.log(require(process.argv[1]).locate('ovrelin_host'))`,
      path.join(installedPkg, 'lib', 'native.js')]);
    check(`Node.js ${version}: the prebuilt addons load, nothing was built`,
      !fs.existsSync(path.join(installedPkg, 'build')) &&
      where.stdout.trim() === path.join(installedPkg, 'prebuilds', 'linux-x64', `ovrelin_host.abi${abi}.glibc.node`),
      `${where.stdout}${where.stderr}`);
    const versionLine = run(path.join(bin, 'npx'), ['ovrelin', '--version'], { cwd: dir, env: userEnv });
    check(`Node.js ${version}: npx ovrelin --version`, versionLine.status === 0 &&
      /^ovrelin \d+\.\d+\.\d+\n$/.test(versionLine.stdout), `${versionLine.stdout}${versionLine.stderr}`);
    const analysed = analyzedWidgets(node, dir, widgetSnapshot(node, dir), { env: userEnv });
    check(`Node.js ${version}: analyze() on its own snapshot`, analysed.ok, analysed.detail);
  }
}

// 5. Install scripts skipped (--ignore-scripts, or npm not approving them).
function skippedScripts() {
  const dir = emptyProject('scripts-skipped');
  const userEnv = userEnvironment();
  const done = run(npm, ['install', '--ignore-scripts', tarball], { cwd: dir, env: userEnv });
  if (!check('npm install --ignore-scripts', done.status === 0, `${done.stdout}${done.stderr}`)) return;
  const own = widgetSnapshot(process.execPath, dir);
  if (process.platform === 'linux' && process.arch === 'x64') {
    const analysed = analyzedWidgets(process.execPath, dir, own, { env: userEnv });
    check('with scripts skipped, the prebuilt addon loads at run time', analysed.ok, analysed.detail);
  }
  fs.rmSync(path.join(dir, 'node_modules', 'ovrelin', 'prebuilds'), { recursive: true, force: true });
  const line = `ovrelin: no native addon for this Node.js (ABI ${process.versions.modules}, ` +
    `${process.platform}-${process.arch}): run npm rebuild ovrelin\n`;
  const command = run(npx, ['ovrelin', 'aggregate', own], { cwd: dir, env: userEnv });
  check('with none that fits, the command prints one line naming npm rebuild, exit 1',
    command.status === 1 && command.stdout === '' && command.stderr === line, `${command.stdout}${command.stderr}`);
  const library = run(process.execPath, ['-e', `try { require('ovrelin'); } catch (error) {
    process.stdout.write(String(error instanceof Error) + ' ' + error.message + '\\n'); }`], { cwd: dir, env: userEnv });
  check("and require('ovrelin') throws an Error with that line", library.stdout === `true ${line}`, library.stdout +
    library.stderr);
  // The source build of part 2 (this Node's ABI) under another Node, with no prebuilt addon.
  const other = nodes.find(({ abi }) => abi !== process.versions.modules);
  if (other) {
    fs.rmSync(path.join(project, 'node_modules', 'ovrelin', 'prebuilds'), { recursive: true, force: true });
    const mismatch = run(other.node, [path.join(project, 'node_modules', 'ovrelin', 'bin', 'ovrelin.js'),
      'aggregate', own], { cwd: project });
    check(`a source build for ABI ${process.versions.modules} run by Node.js ${other.version}: one line, exit 1`,
      mismatch.status === 1 && mismatch.stderr === 'ovrelin: the native addon was built for another Node.js ' +
        `(ABI ${process.versions.modules}, this is ${other.abi}): run npm rebuild ovrelin\n`,
      `${mismatch.stdout}${mismatch.stderr}`);
  }
}

noCompilerInstalls();
skippedScripts();
finish();
