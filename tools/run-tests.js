'use strict';
// npm test: the test tools first (CMake, GoogleTest, Chromium: installed
// when run as root, otherwise named and the run stops), the addon brought up
// to date, then the C++ unit tests (CMake + CTest) and the JavaScript tests.
// OVRELIN_SANITIZE=1 builds and runs the C++ tests under AddressSanitizer
// and UndefinedBehaviorSanitizer instead; OVRELIN_PORTABLE=1 builds them
// with the portable fallbacks of src/platform.h. --js runs the JavaScript
// tests alone (another Node's run in CI). The addons are built for the Node
// that runs this: in build/, or in a folder of that ABI's own (tools/setup.js).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, run, fail, ensurePackages, buildAddon, testProject } = require('./setup');

const jsOnly = process.argv.includes('--js');
ensurePackages('build', 'test');
// The JavaScript tests load the addons: bring them up to date with the sources.
buildAddon({ incremental: true, dir: testProject() });

const sanitize = process.env.OVRELIN_SANITIZE === '1';
const portable = process.env.OVRELIN_PORTABLE === '1';
if (!jsOnly) {
  const buildDir = path.join(root, sanitize ? 'build-cpp-sanitize' : portable ? 'build-cpp-portable' : 'build-cpp');
  const configure = ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release',
    `-DOVRELIN_PORTABLE=${portable ? 'ON' : 'OFF'}`];
  if (sanitize) configure.push('-DOVRELIN_SANITIZE=ON', '-DCMAKE_CXX_COMPILER=clang++', '-DCMAKE_C_COMPILER=clang');
  const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));

  if (!run('cmake', configure)) fail('configuring the C++ tests failed');
  if (!run('cmake', ['--build', buildDir, '-j', jobs])) fail('building the C++ tests failed');
  if (!run('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', jobs])) fail('C++ tests failed');
  if (sanitize || portable) process.exit(0);
}

// The JavaScript layer's tests, and the host addon's surface tests.
const jsTests = ['js', 'host'].flatMap((folder) => fs.readdirSync(path.join(root, 'test', folder))
  .filter((name) => name.endsWith('.test.js') || name.endsWith('.test.mjs'))
  .map((name) => path.join('test', folder, name)));
if (!run(process.execPath, ['--test', ...jsTests])) fail('JavaScript tests failed');
