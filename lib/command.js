'use strict';
// The native ovrelin command that npm install builds next to the addon.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const COMMAND = path.join(__dirname, '..', 'build', 'Release', 'ovrelin_cli');

// Runs it with `args`; `stdout: 'pipe'` returns what it printed. Exits the
// process (1) when the command is missing or cannot start.
function runNative(args, { stdout = 'inherit' } = {}) {
  if (!fs.existsSync(COMMAND)) {
    console.error(`ovrelin: ${COMMAND} is missing: run npm install in ${path.dirname(__dirname)} to build it`);
    process.exit(1);
  }
  // The class report of a large snapshot can exceed the default 1 MiB.
  const result = spawnSync(COMMAND, args, { stdio: ['inherit', stdout, 'inherit'], maxBuffer: 2 ** 31 - 1 });
  if (result.error) {
    console.error(`ovrelin: ${result.error.message}`);
    process.exit(1);
  }
  // Ended by a signal: the shell's convention, 128 + its number.
  const status = result.signal ? 128 + (os.constants.signals[result.signal] || 0) : result.status;
  return { status, stdout: result.stdout };
}

module.exports = { runNative };
