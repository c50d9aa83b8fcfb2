'use strict';
// npm start: writes a heap snapshot of a small sample workload and prints
// the classes that retain the most memory.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { aggregate } = require('..');

const workload = `
  class Customer { constructor(id) { this.id = id; this.name = 'customer-' + id; this.orders = []; } }
  class Order { constructor(id, total) { this.id = id; this.total = total; this.lines = new Array(4).fill(id); } }
  const customers = new Map();
  for (let id = 0; id < 2000; id++) {
    const customer = new Customer(id);
    for (let n = 0; n < 5; n++) customer.orders.push(new Order(id * 10 + n, n * 9.5));
    customers.set(id, customer);
  }
  globalThis.customers = customers;
  process.stdout.write(require('v8').writeHeapSnapshot(process.argv[1]));
`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-example-'));
const file = path.join(dir, 'example.heapsnapshot');
execFileSync(process.execPath, ['-e', workload, file]);

const started = process.hrtime.bigint();
const text = aggregate(file, 0, 0, false);
const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
fs.rmSync(dir, { recursive: true, force: true });
if (!text.startsWith('{')) {
  console.error(text);
  process.exit(1);
}

const classes = JSON.parse(text).aggregate.sort((a, b) => b.retainedSize - a.retainedSize);
console.log(`ovrelin: ${classes.length} classes in ${elapsedMs.toFixed(1)} ms; the 15 that retain the most:\n`);
console.log(`${'class'.padEnd(32)} ${'count'.padStart(8)} ${'shallow'.padStart(12)} ${'retained'.padStart(12)}`);
for (const c of classes.slice(0, 15)) {
  console.log(`${c.constructor.slice(0, 32).padEnd(32)} ${String(c.count).padStart(8)} ` +
              `${String(c.shallowSize).padStart(12)} ${String(c.retainedSize).padStart(12)}`);
}
