'use strict';
// Real snapshots of leak shapes and of non-leaks: one child Node.js process
// loads each workload as a module of its own and writes NAME-base (after a
// warm-up round of the action), NAME-target (after the action) and
// NAME-final (after the action once more) into a directory, each from a
// later tick, so that only what the workload keeps holds its objects. A
// workload's leak is in the next one's base, so it is not new there.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// name: the module (exports: `action`, optional `warmup`, which is `action`
// when absent, `again`, which is `action` when absent, `done`, which ends
// what would go on into the next workload, and `steps`, the snapshots it
// takes of 'base', 'target' and 'final', all three when absent; with none,
// only `action` runs, once).
const WORKLOADS = {
  // A response cache that is never evicted: app.responseCache, a Map.
  'map-cache': `
    class CacheEntry { constructor(key, body) { this.key = key; this.body = body; this.createdAt = Date.now(); } }
    class App { constructor() { this.responseCache = new Map(); } }
    globalThis.app = new App();
    let n = 0;
    function getResponse(url) {
      let entry = app.responseCache.get(url);
      if (!entry) { entry = new CacheEntry(url, Buffer.alloc(1024, 97)); app.responseCache.set(url, entry); }
      return entry.body;
    }
    exports.action = () => { for (let i = 0; i < 200; i++) getResponse('/item/' + n++); };`,
  // Each request adds a listener to a long-lived emitter and never removes it.
  'emitter-listeners': `
    const { EventEmitter } = require('events');
    globalThis.bus = new EventEmitter();
    bus.setMaxListeners(0);
    let n = 0;
    exports.action = () => {
      for (let i = 0; i < 200; i++) {
        const requestState = { id: n++, payload: new Array(64).fill(n) };
        bus.on('config', function onConfigChange(config) { requestState.config = config; });
      }
    };`,
  // Pollers whose setInterval is never cleared, each closing over an array
  // that grows with every tick.
  'interval-closure': `
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const pollers = [];
    function startPoller(id) {
      const history = [];
      pollers.push(setInterval(function poll() { history.push({ id, at: Date.now(), value: Math.random() }); }, 2));
    }
    exports.warmup = async () => { for (let i = 0; i < 5; i++) startPoller(i); await sleep(50); };
    exports.action = () => sleep(150);
    exports.done = () => { for (const poller of pollers) clearInterval(poller); };`,
  // An audit log of requests kept in an array of plain objects, never trimmed.
  'request-log': `
    globalThis.audit = { requestLog: [] };
    let n = 0;
    exports.action = () => {
      for (let i = 0; i < 200; i++) {
        const id = n++;
        audit.requestLog.push({ method: 'POST', url: '/r1/' + id,
          headers: { 'content-type': 'application/json', 'x-id': String(id) }, at: Date.now() });
      }
    };`,
  // Each job wraps the shutdown hook in a closure that calls the one before:
  // onShutdown → (context) prev → closure → (context) prev → ...
  'closure-chain': `
    class Job { constructor(id) { this.id = id; this.log = []; for (let i = 0; i < 3; i++) this.log.push('job ' + id + ' step ' + i); } }
    let onShutdown = function initialShutdown() {};
    process.on('SIGTERM', () => onShutdown());
    let n = 0;
    function addJob() {
      const job = new Job(n++);
      const prev = onShutdown;
      onShutdown = function stopJob() { job.log.length = 0; prev(); };
    }
    exports.action = () => { for (let i = 0; i < 200; i++) addJob(); };`,
  // WeakMap values whose keys leak: the keys stay in ui.widgets, so their
  // states stay alive through the map's entries.
  'weakmap-values': `
    class Widget { constructor(id) { this.id = id; } }
    class WidgetState { constructor(id) { this.id = id; this.pixels = new Array(500).fill(id); } }
    const states = new WeakMap();
    globalThis.ui = { widgets: [], states };
    let n = 0;
    exports.action = () => {
      for (let i = 0; i < 150; i++) { const widget = new Widget(n++); states.set(widget, new WidgetState(widget.id)); ui.widgets.push(widget); }
    };`,
  // Many small strings kept in an array: flat strings, and concatenations.
  'many-strings': `
    globalThis.names = { seen: [] };
    let n = 0;
    exports.action = () => {
      for (let i = 0; i < 1000; i++) { const id = n++; names.seen.push('user-' + id); names.seen.push('session:' + id + ':' + 'abcdefghij'); }
    };`,
  // A registry instance whose Set of sessions only grows.
  'set-in-class': `
    class Session { constructor(id) { this.id = id; this.user = 'u' + id; this.data = { hits: 0, tags: ['a', 'b'] }; } }
    class SessionRegistry { constructor() { this.active = new Set(); } open(id) { const s = new Session(id); this.active.add(s); return s; } }
    globalThis.registry = new SessionRegistry();
    let n = 0;
    exports.action = () => { for (let i = 0; i < 300; i++) registry.open(n++); };`,
  // Five timers made by the action and never cleared.
  timers: `
    const timers = [];
    exports.warmup = () => { clearInterval(setInterval(() => {}, 60000)); };
    exports.action = () => { for (let i = 0; i < 5; i++) timers.push(setInterval(function tick() {}, 60000 + i)); };
    exports.again = () => {};`,
  // Not a leak: every request allocates, and nothing is kept.
  churn: `
    let sink = 0;
    function handle(i) { const request = { id: i, body: new Array(50).fill(i), tags: ['t' + i] }; sink += request.body.length; }
    let n = 0;
    exports.action = () => { for (let i = 0; i < 5000; i++) handle(n++); };`,
  // Not a leak: a cache bounded to 100 entries, the oldest evicted.
  'bounded-lru': `
    class LruCache {
      constructor(max) { this.max = max; this.entries = new Map(); }
      set(key, value) {
        this.entries.delete(key);
        this.entries.set(key, value);
        if (this.entries.size > this.max) this.entries.delete(this.entries.keys().next().value);
      }
    }
    globalThis.lru = new LruCache(100);
    let n = 0;
    exports.action = () => { for (let i = 0; i < 300; i++) { const id = n++; lru.set('/k/' + id, { id, payload: new Array(20).fill(id) }); } };`,
  // Not a leak: a registry made on first use, in the warm-up, and never again.
  singleton: `
    class Registry { constructor() { this.handlers = []; for (let i = 0; i < 300; i++) this.handlers.push({ name: 'h' + i, run() { return i; } }); } }
    let instance = null;
    globalThis.getRegistry = () => instance || (instance = new Registry());
    exports.action = () => { getRegistry(); };`,
  // 4 GiB in four Buffers that take no memory until written.
  'four-gib': `
    globalThis.big = [];
    exports.warmup = () => {};
    exports.action = () => { for (let i = 0; i < 4; i++) big.push(Buffer.allocUnsafeSlow(1024 * 1024 * 1024)); };
    exports.again = () => {};`,
};

// One culprit each for the diagnoses, with the figure it implies. Only the
// last takes snapshots (`steps`): its three, of a Map that grows, hold
// every culprit of the ones before, each kept under a name of its own.
const DIAGNOSE_WORKLOADS = {
  // 10 000 copies of one 64-character text, each a string of its own.
  'string-copies': `
    const line = Buffer.from('a line of text that every request keeps a copy of, 64 bytes long');
    globalThis.copies = { lines: [] };
    exports.steps = [];
    exports.action = () => { for (let i = 0; i < 10000; i++) copies.lines.push(line.toString('latin1')); };`,
  // Four 40-character slices of four 256 KiB texts, kept in a Map; the texts
  // themselves are dropped.
  'sliced-strings': `
    globalThis.sessions = new Map();
    exports.steps = [];
    exports.action = () => {
      for (let i = 0; i < 4; i++) {
        const page = Buffer.alloc(256 * 1024, 97 + i).toString('latin1');
        sessions.set('s' + i, page.slice(1000, 1040));
      }
    };`,
  // A listener that reads only \`small\`, sharing its scope with \`bigUnread\`
  // (100 000 numbers), which a closure that is gone read.
  'unread-capture': `
    const { EventEmitter } = require('events');
    globalThis.hub = new EventEmitter();
    function attach(emitter) {
      const bigUnread = new Array(100000).fill(7);
      const small = { n: 1 };
      const measure = () => bigUnread.length;
      measure();
      emitter.on('tick', function onTick() { return small.n; });
    }
    exports.steps = [];
    exports.action = () => attach(hub);`,
  // 50 listeners of one function on one emitter, each over 2 000 numbers,
  // and 20 on an EventTarget, each over 1 000.
  'many-listeners': `
    const { EventEmitter, setMaxListeners } = require('events');
    globalThis.feed = new EventEmitter();
    feed.setMaxListeners(0);
    globalThis.ticker = new EventTarget();
    setMaxListeners(100, ticker);
    function subscribe(i) {
      const state = new Array(2000).fill(i);
      feed.on('data', function onData() { return state.length; });
    }
    function listen(i) {
      const state = new Array(1000).fill(i);
      ticker.addEventListener('tick', function onTickEvent() { return state.length; });
    }
    exports.steps = [];
    exports.action = () => {
      for (let i = 0; i < 50; i++) subscribe(i);
      for (let i = 0; i < 20; i++) listen(i);
    };`,
  // An interval never cleared over 50 000 numbers, and a promise that never
  // settles whose reaction holds 50 000 more.
  'forgotten-timer': `
    function startPolling() {
      const history = new Array(50000).fill(1);
      setInterval(function poll() { return history.length; }, 1000000);
    }
    function waitForever() {
      const pending = new Array(50000).fill(2);
      globalThis.never = new Promise(() => {});
      never.then(function onSettled() { return pending.length; });
    }
    exports.steps = [];
    exports.action = () => { startPolling(); waitForever(); };`,
  // 50 000 objects of one shape, { id, kind, score }, in an array.
  'one-shape': `
    globalThis.points = { all: [] };
    exports.steps = [];
    exports.action = () => { for (let i = 0; i < 50000; i++) points.all.push({ id: i, kind: 1, score: i * 2 }); };`,
  // A Map keyed by ids that gains 1 000 entries of 400 numbers per step.
  'growing-map': `
    globalThis.registry = { byId: new Map() };
    let n = 0;
    exports.action = () => { for (let i = 0; i < 1000; i++) { const id = n++; registry.byId.set(id, new Array(400).fill(id)); } };`,
};

// In a function of its own: the script's top-level names would be every module's globals.
const DRIVER = `(async function drive(dir, names) {
  const path = require('path');
  const v8 = require('v8');
  const tick = () => new Promise((resolve) => setImmediate(resolve));
  for (const name of names) {
    const workload = require(path.join(dir, name + '.js'));
    const steps = workload.steps || ['base', 'target', 'final'];
    // A workload that takes no snapshot runs its action once.
    if (steps.length === 0) {
      await workload.action();
      continue;
    }
    const snap = async (step) => {
      if (!steps.includes(step)) return;
      await tick();
      v8.writeHeapSnapshot(path.join(dir, name + '-' + step));
    };
    await (workload.warmup || workload.action)();
    await snap('base');
    await workload.action();
    await snap('target');
    await (workload.again || workload.action)();
    await snap('final');
    if (workload.done) workload.done();
  }
  process.exit(0);
})(process.argv[1], process.argv.slice(2));
`;

// Writes the snapshots of `names` into a new directory under `parent`;
// returns name -> [base, target, final] paths. `workloads`: the table they
// are entries of.
function writeLeakSnapshots(parent, names, workloads = WORKLOADS) {
  const dir = fs.mkdtempSync(path.join(parent || os.tmpdir(), 'leaks-'));
  for (const name of names) fs.writeFileSync(path.join(dir, `${name}.js`), `'use strict';${workloads[name]}\n`);
  execFileSync(process.execPath, ['-e', DRIVER, dir, ...names], { stdio: 'inherit' });
  return Object.fromEntries(names.map((name) => [name, ['base', 'target', 'final'].map((step) =>
    path.join(dir, `${name}-${step}`))]));
}

module.exports = { WORKLOADS, DIAGNOSE_WORKLOADS, writeLeakSnapshots };
