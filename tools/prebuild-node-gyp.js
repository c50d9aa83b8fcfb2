#!/usr/bin/env node
'use strict';
// node-gyp as prebuildify calls it from tools/prebuild.js (rebuild
// --target=<version> ...): builds both addons for the pinned Node.js of
// that version, in its ABI's own folder against its own headers, then puts
// the one addon that OVRELIN_PREBUILD_ADDON names alone into the calling
// folder's build/Release, where prebuildify takes it from.

const fs = require('node:fs');
const path = require('node:path');
const { fail, buildAddon, abiProject } = require('./setup');
const { pinnedNodes } = require('./node-versions');

const addon = process.env.OVRELIN_PREBUILD_ADDON;
const target = (process.argv.find((arg) => arg.startsWith('--target=')) || '').slice('--target='.length);
const pinned = pinnedNodes().find(({ version }) => version === target);
if (!addon || !pinned) fail(`usage: OVRELIN_PREBUILD_ADDON=<addon> prebuild-node-gyp.js rebuild --target=<pinned version>`);

const project = abiProject(pinned.abi);
buildAddon({ incremental: true, dir: project, nodedir: pinned.folder });
const release = path.join(process.cwd(), 'build', 'Release');
fs.rmSync(release, { recursive: true, force: true });
fs.mkdirSync(release, { recursive: true });
fs.copyFileSync(path.join(project, 'build', 'Release', `${addon}.node`), path.join(release, `${addon}.node`));
