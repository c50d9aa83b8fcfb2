'use strict';
// The two addons. ovrelin.node: aggregate(path, maxStringLength, inputFormat,
// verbose), as specified. ovrelin_host.node: load(path, options), a snapshot
// handle with the queries that the command and analyze() make.
//
// Each is looked for, for the running Node's ABI (process.versions.modules),
// in this order:
//   build/Release/           the source build of npm install (or of node-gyp),
//                            when build/config.gypi says it is for this ABI;
//   build-abi<N>/build/...   the tests' own build for another Node (tools/setup.js);
//   prebuilds/<platform>-<arch>/<name>.abi<N>.<libc>.node
//                            the package's prebuilt addons, chosen by node-gyp-build's tags.
// When none fits or the one found will not load, the error is an AddonError
// whose message is one line that names npm rebuild.

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const ABI = process.versions.modules;
const REBUILD = 'run npm rebuild ovrelin';

class AddonError extends Error {
  constructor(message, cause) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'AddonError';
  }
}

// The ABI that node-gyp configured `buildDir` for, or null when it is not
// configured there. config.gypi is JSON after one comment line.
function configuredAbi(buildDir) {
  let text;
  try {
    text = fs.readFileSync(path.join(buildDir, 'config.gypi'), 'utf8');
  } catch {
    return null;
  }
  try {
    const config = JSON.parse(text.replace(/^#.*$/gm, ''));
    const abi = config.variables && config.variables.node_module_version;
    return abi === undefined ? null : String(abi);
  } catch {
    return null;
  }
}

// The folder of the tests' build for `abi` (tools/setup.js makes it).
function abiBuildRoot(abi) {
  return path.join(root, `build-abi${abi}`);
}

// The prebuilt addon `name` that node-gyp-build's rules choose for this
// platform, ABI and libc, or null.
function prebuild(name) {
  // Required here: the build's set-up uses this module before npm has installed it.
  const nodeGypBuild = require('node-gyp-build');
  const folders = readdir(path.join(root, 'prebuilds')).map(nodeGypBuild.parseTuple)
    .filter(nodeGypBuild.matchTuple(process.platform, process.arch)).sort(nodeGypBuild.compareTuples);
  for (const folder of folders) {
    const dir = path.join(root, 'prebuilds', folder.name);
    const winner = readdir(dir).filter((file) => file.split('.')[0] === name).map(nodeGypBuild.parseTags)
      .filter(nodeGypBuild.matchTags('node', ABI)).sort(nodeGypBuild.compareTags('node'))[0];
    if (winner) return path.join(dir, winner.file);
  }
  return null;
}

function readdir(dir) {
  try {
    return fs.readdirSync(dir);
  } catch {
    return [];
  }
}

// Where addon `name` is for this Node, or an AddonError saying why there is none.
// `prebuildsOnly`: the install script's question, whether a prebuilt one fits.
function locate(name, { prebuildsOnly = false } = {}) {
  const file = `${name}.node`;
  const built = path.join(root, 'build');
  const builtAbi = configuredAbi(built);
  if (!prebuildsOnly) {
    if (builtAbi === ABI && fs.existsSync(path.join(built, 'Release', file))) return path.join(built, 'Release', file);
    const own = path.join(abiBuildRoot(ABI), 'build', 'Release', file);
    if (fs.existsSync(own)) return own;
  }
  const prebuilt = prebuild(name);
  if (prebuilt) return prebuilt;
  if (!prebuildsOnly && builtAbi !== null && builtAbi !== ABI && fs.existsSync(path.join(built, 'Release', file))) {
    return new AddonError(`ovrelin: the native addon was built for another Node.js (ABI ${builtAbi}, this is ${ABI}): ` +
                          REBUILD);
  }
  return new AddonError(`ovrelin: no native addon for this Node.js (ABI ${ABI}, ${process.platform}-${process.arch}): ` +
                        REBUILD);
}

// The first line of a loader's error, without the path that it repeats.
function firstLine(error) {
  return String(error && error.message).split('\n')[0].replace(/^.*\.node: /, '');
}

function load(name, options) {
  const found = locate(name, options);
  if (found instanceof AddonError) throw found;
  try {
    return require(found);
  } catch (error) {
    throw new AddonError(`ovrelin: the native addon ${path.relative(root, found)} does not load ` +
                         `(${firstLine(error)}): ${REBUILD}`, error);
  }
}

module.exports = {
  AddonError,
  locate,
  configuredAbi,
  abiBuildRoot,
  addon: (options) => load('ovrelin', options),
  host: (options) => load('ovrelin_host', options),
};
