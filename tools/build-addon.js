'use strict';
// npm install: the prebuilt addons of prebuilds/ when they fit this Node
// and load (node-gyp-build's rule), otherwise both built from source with
// node-gyp, offline, into build/Release. --build-from-source builds always.

const { spawnSync } = require('node:child_process');
const { root, buildAddon } = require('./setup');

// Tried in a child: an addon that fails to load must not take this process down.
function prebuiltAddonsLoad() {
  const check = spawnSync(process.execPath, ['-e', `const native = require('./lib/native');
    native.addon({ prebuildsOnly: true });
    native.host({ prebuildsOnly: true });`], { cwd: root, stdio: 'ignore' });
  return check.status === 0;
}

if (process.env.npm_config_build_from_source === 'true' || !prebuiltAddonsLoad()) buildAddon();
