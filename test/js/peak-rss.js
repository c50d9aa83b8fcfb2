'use strict';
// The peak resident memory of a child Node, measured the way that works on
// every supported version: ulimit -v cannot serve, since Node 24 and later
// reserve more address space than any limit low enough to matter. The
// child is run with a preload that writes its own maxRSS as it exits.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const PRELOAD = path.join(__dirname, 'maxrss-preload.js');
const MIB = 1 << 20;
// What the memory budget promises: the peak stays within the budget and
// this much above an idle Node's.
const SLACK = 64 * MIB;

let runs = 0;

// Runs `node ...args` (spawnSync's options besides); its result with
// `peakBytes`, the child's peak resident memory.
function measured(args, options = {}) {
  const file = path.join(os.tmpdir(), `ovrelin-maxrss-${process.pid}-${runs++}`);
  const result = spawnSync(process.execPath, ['--require', PRELOAD, ...args],
    { encoding: 'utf8', ...options, env: { ...process.env, ...options.env, OVRELIN_MAXRSS_FILE: file } });
  const written = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  fs.rmSync(file, { force: true });
  if (!(Number(written) > 0)) {
    throw new Error(`the child wrote no peak (${result.signal || result.status}): ${result.stderr}`);
  }
  return { ...result, peakBytes: Number(written) * 1024 };
}

let idle;
// The peak of an idle `node -e 0`, measured once.
function idlePeakBytes() {
  if (idle === undefined) idle = measured(['-e', '0']).peakBytes;
  return idle;
}

// The most a child run with `budget` may reach.
function boundOf(budget) {
  return budget + SLACK + idlePeakBytes();
}

module.exports = { MIB, measured, idlePeakBytes, boundOf };
