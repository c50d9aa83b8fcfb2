'use strict';
// A child Node under an address-space cap (ulimit -v, Linux only) set at a
// headroom above what such a Node reserves by itself: about 0.7 GB on
// Node 20 and 1.3 GB on Node 24 and 26, each Worker about 0.8 GB more. A
// fixed cap either lets an old Node allocate too much or stops a new one
// from starting.

const { spawnSync } = require('node:child_process');

const reserved = new Map();

// The KiB of address space that a fresh Node takes, with a Worker running
// in it or not (measured once for each).
function reservedKiB(worker) {
  if (!reserved.has(worker)) {
    const peak = "process.stdout.write(require('node:fs').readFileSync('/proc/self/status', 'utf8')" +
      '.match(/VmPeak:\\s+(\\d+)/)[1])';
    const code = worker
      ? `new (require('node:worker_threads').Worker)('setTimeout(() => {}, 100)', { eval: true })
           .on('online', () => { ${peak}; process.exit(0); })`
      : peak;
    const probe = spawnSync(process.execPath, ['-e', code], { encoding: 'utf8' });
    const kib = Number(probe.stdout);
    if (probe.status !== 0 || !(kib > 0)) throw new Error(`cannot read the address space of a child: ${probe.stderr}`);
    reserved.set(worker, kib);
  }
  return reserved.get(worker);
}

// Runs `process.execPath ...args` with `headroom` bytes of address space
// beyond what it takes by itself; `worker`: the run starts a Worker.
function underAddressLimit(args, headroom, { worker = false, ...options } = {}) {
  const limit = reservedKiB(worker) + Math.ceil(headroom / 1024);
  return spawnSync('sh', ['-c', `ulimit -v ${limit} && exec "$@"`, 'sh', process.execPath, ...args],
    { encoding: 'utf8', ...options });
}

module.exports = { underAddressLimit };
