'use strict';
// The build's choice of Node.js headers (tools/setup.js): npm's configured
// nodedir when it is for the running Node's ABI, a patch release apart
// included; otherwise the running Node's own, with a note; without them a
// failure that names both versions.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { findHeaders } = require('../../tools/setup');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-headers-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A folder with the node_version.h of Node.js `version`, ABI `abi`.
function headers(version, abi) {
  const folder = path.join(dir, `node-${version}`);
  fs.mkdirSync(path.join(folder, 'include', 'node'), { recursive: true });
  const [major, minor, patch] = version.split('.');
  fs.writeFileSync(path.join(folder, 'include', 'node', 'node_version.h'), [
    `#define NODE_MAJOR_VERSION ${major}`, `#define NODE_MINOR_VERSION ${minor}`, `#define NODE_PATCH_VERSION ${patch}`,
    '#if defined(NODE_EMBEDDER_MODULE_VERSION)', '#define NODE_MODULE_VERSION NODE_EMBEDDER_MODULE_VERSION', '#else',
    `#define NODE_MODULE_VERSION ${abi}`, '#endif', ''].join('\n'));
  return folder;
}

test('the headers that the build takes', () => {
  const node20 = headers('20.20.2', '115');
  const node20patch = headers('20.19.0', '115');
  const own26 = headers('26.15.1', '147');
  const running20 = { node: '20.20.2', modules: '115' };
  const running26 = { node: '26.15.1', modules: '147' };
  const found = `npm config nodedir ${node20} holds the headers of Node.js 20.20.2 (ABI 115)`;
  const cases = [
    [{ configured: null, own: own26, running: running26 }, { dir: own26 }],
    [{ configured: node20, own: null, running: running20 }, { dir: node20 }],
    [{ configured: node20patch, own: null, running: running20 }, { dir: node20patch }],
    [{ configured: path.join(dir, 'none'), own: own26, running: running26 }, { dir: own26 }],
    [{ configured: node20, own: own26, running: running26 },
      { dir: own26, note: `${found}; building with the headers of this Node.js 26.15.1 (ABI 147)` }],
    [{ configured: node20, own: null, running: running26 },
      { error: `${found}, but this is Node.js 26.15.1 (ABI 147): set nodedir to this Node's headers or remove ` +
               'it (npm config delete nodedir)' }],
    [{ configured: null, own: null, running: running26 }, { dir: null }],
  ];
  for (const [given, expected] of cases) assert.deepStrictEqual(findHeaders(given), expected, JSON.stringify(given));
});
