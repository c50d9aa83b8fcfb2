'use strict';
// How many analyses load at once, whoever starts them (analyze(), open()):
// each is a Worker building a whole model, so sixteen at once need sixteen
// models' memory and more threads than there are cores. A slot is held
// while a snapshot loads and is analysed, not while an opened snapshot
// waits for queries; the rest wait their turn, first come, first served.

const os = require('node:os');

const DEFAULT_MOST = 4;

let running = 0;
const waiting = [];  // { most, start }

function startNext() {
  while (waiting.length > 0 && running < waiting[0].most) {
    running += 1;
    waiting.shift().start();
  }
}

// The most analyses at once for a `concurrency` option: 0 is the number of
// cores, at most 4; never more than the cores, which all the Workers share.
function mostAtOnce(concurrency) {
  const cores = os.availableParallelism();
  return concurrency === 0 ? Math.min(cores, DEFAULT_MOST) : Math.min(concurrency, cores);
}

// Resolves, once fewer analyses than `concurrency` allows are running, with
// the function that gives the slot back (calling it again does nothing).
function acquireSlot(concurrency = 0) {
  return new Promise((resolve) => {
    waiting.push({
      most: mostAtOnce(concurrency),
      start: () => {
        let held = true;
        resolve(() => {
          if (!held) return;
          held = false;
          running -= 1;
          startNext();
        });
      },
    });
    startNext();
  });
}

// What `task()` resolves to, run in a slot that is given back when it settles.
async function inSlot(concurrency, task) {
  const release = await acquireSlot(concurrency);
  try {
    return await task();
  } finally {
    release();
  }
}

module.exports = { acquireSlot, inSlot, mostAtOnce, runningAnalyses: () => running };
