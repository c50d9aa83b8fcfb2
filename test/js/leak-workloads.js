'use strict';
// Real snapshots of known leaks: one child Node.js process runs the chosen
// workloads one after another, each writing NAME-base, NAME-target (after
// its action) and NAME-final (after the undo) into a directory. A workload's
// leak is in the next one's base, so it is not new there.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// name: [class, count, path from the global object's property on (digits
// read as n), the action and its undo]. Above that property the engine's own
// steps differ between Node versions: Node 26 reaches the global object
// through the native context.
const WORKLOADS = {
  entries: ['LeakedEntry', 500, ['.store', 'Object .entries', 'Array [n]'], `
    class LeakedEntry { constructor(i) { this.index = i; this.label = 'entry ' + i; } }
    globalThis.store = { entries: [] };
    snap('base');
    for (let i = 0; i < 500; i++) globalThis.store.entries.push(new LeakedEntry(i));
    snap('target');
    snap('final');`],
  listeners: ['(closure)', 200, ['.bus', 'EventEmitter ._events', 'Object .tick', 'Array [n]'], `
    const bus = new (require('events').EventEmitter)();
    bus.setMaxListeners(0);
    globalThis.bus = bus;
    bus.on('tick', () => {});
    bus.on('tick', () => {});
    snap('base');
    for (let i = 0; i < 200; i++) { const state = { i }; bus.on('tick', function onTick() { return state; }); }
    snap('target');
    snap('final');`],
  cache: ['CacheValue', 300, ['.cache', 'Map (internal) table', '(array) (internal) n'], `
    class CacheValue { constructor(i) { this.payload = new Array(64).fill(i); } }
    globalThis.cache = new Map();
    snap('base');
    for (let i = 0; i < 300; i++) globalThis.cache.set('key' + i, new CacheValue(i));
    snap('target');
    snap('final');`],
  closure: ['(closure)', 1, ['.handlers', 'Array [n]'], `
    globalThis.handlers = [];
    snap('base');
    (function () {
      const big = Buffer.alloc(8 * 1024 * 1024, 1);
      globalThis.handlers.push(function keepsBuffer() { return big.length; });
    })();
    snap('target');
    snap('final');`],
  // Allocates and frees everything: nothing of it is left in the final.
  freed: [null, 0, [], `
    class Temporary { constructor(i) { this.data = new Array(32).fill(i); } }
    const action = () => {
      globalThis.temp = [];
      for (let i = 0; i < 2000; i++) globalThis.temp.push(new Temporary(i));
    };
    const undo = () => { globalThis.temp = null; };
    action();
    undo();  // a first run compiles the code, as a warm-up
    snap('base');
    action();
    snap('target');
    undo();
    snap('final');`],
};

// Writes the snapshots of `names` into a new directory under `parent`;
// returns name -> [base, target, final] paths.
function writeLeakSnapshots(parent, names) {
  const dir = fs.mkdtempSync(path.join(parent || os.tmpdir(), 'leaks-'));
  const script = names.map((name) => `{
    const snap = (step) => require('v8').writeHeapSnapshot(require('path').join(process.argv[1], '${name}-' + step));
    ${WORKLOADS[name][3]}
  }`).join('\n');
  execFileSync(process.execPath, ['-e', script, dir], { stdio: 'inherit' });
  return Object.fromEntries(names.map((name) => [name, ['base', 'target', 'final'].map((step) =>
    path.join(dir, `${name}-${step}`))]));
}

// A group's path past the root, each step as "Holder label", digits as n;
// with `from`, from the step of that edge label on, that step as its label
// alone (the whole path when it has no such step).
function pathShape(group, from) {
  const steps = group.representative.paths[0].slice(1);
  const shape = (step) => `${step.holder.className} ${step.edge.label.replace(/\d+/g, 'n')}`;
  const at = from === undefined ? -1 : steps.findIndex((step) => step.edge.label === from);
  return at < 0 ? steps.map(shape) : [from, ...steps.slice(at + 1).map(shape)];
}

module.exports = { WORKLOADS, writeLeakSnapshots, pathShape };
