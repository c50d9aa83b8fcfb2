#!/usr/bin/env node
'use strict';
// `npx ovrelin ...`: runs the native command that `npm install` built, with
// the same arguments and standard streams, and exits with its status.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const command = path.join(__dirname, '..', 'build', 'Release', 'ovrelin_cli');
if (!fs.existsSync(command)) {
  console.error(`ovrelin: ${command} is missing: run npm install in ${path.dirname(__dirname)} to build it`);
  process.exit(1);
}
const result = spawnSync(command, process.argv.slice(2), { stdio: 'inherit' });
if (result.error) {
  console.error(`ovrelin: ${result.error.message}`);
  process.exit(1);
}
// Ended by a signal: the shell's convention, 128 + its number.
process.exit(result.signal ? 128 + (os.constants.signals[result.signal] || 0) : result.status);
