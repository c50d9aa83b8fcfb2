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
// when absent, `again`, which is `action` when absent, and `done`, which
// ends what would go on into the next workload).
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

// In a function of its own: the script's top-level names would be every module's globals.
const DRIVER = `(async function drive(dir, names) {
  const path = require('path');
  const v8 = require('v8');
  const tick = () => new Promise((resolve) => setImmediate(resolve));
  for (const name of names) {
    const workload = require(path.join(dir, name + '.js'));
    const snap = async (step) => { await tick(); v8.writeHeapSnapshot(path.join(dir, name + '-' + step)); };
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
// returns name -> [base, target, final] paths.
function writeLeakSnapshots(parent, names) {
  const dir = fs.mkdtempSync(path.join(parent || os.tmpdir(), 'leaks-'));
  for (const name of names) fs.writeFileSync(path.join(dir, `${name}.js`), `'use strict';${WORKLOADS[name]}\n`);
  execFileSync(process.execPath, ['-e', DRIVER, dir, ...names], { stdio: 'inherit' });
  return Object.fromEntries(names.map((name) => [name, ['base', 'target', 'final'].map((step) =>
    path.join(dir, `${name}-${step}`))]));
}

module.exports = { WORKLOADS, writeLeakSnapshots };
