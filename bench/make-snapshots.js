'use strict';
// Writes the benchmark's heap snapshots into bench/data/: a real snapshot of
// a generated workload, taken with v8.writeHeapSnapshot() in a child Node
// process, and its gzip copy.
//
//   node bench/make-snapshots.js [small|large|all|<scale>]   (default: small)
//
// A snapshot is written again only when it is missing or when the workload,
// the sizes or the Node version changed (the stamp file beside it).

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { pipeline } = require('node:stream/promises');

const dataDir = path.join(__dirname, 'data');

// Scale 1 is about 125 MB (1.5 M nodes, 5 M edges); 6.6 about 800 MB; 0.02
// about 9 MB, the small file of the no-regression target.
const SIZES = { tiny: 0.02, small: 1, large: 6.6 };

// Runs in the child process, so it must be self-contained. Everything is
// driven by a seeded generator, so that each run builds the same heap.
function workload(scale) {
  let seed = 0x2545f491;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n) => Math.floor(random() * n);
  const pick = (list) => list[below(list.length)];

  class Address {
    constructor(street, city) {
      this.street = street;
      this.city = city;
    }
  }
  class OrderLine {
    constructor(sku, quantity, price) {
      this.sku = sku;
      this.quantity = quantity;
      this.price = price;
    }
  }
  class Order {
    constructor(id, customer) {
      this.id = id;
      this.customer = customer;
      this.lines = [];
      this.total = 0.5;
      this.comment = null;
    }
  }
  class Customer {
    constructor(id, name, city) {
      this.id = id;
      this.name = name;
      this.email = name + '.' + id + '@example.org';  // a concatenated string
      this.address = new Address(`${id % 977} ${pick(streets)} Street`, city);
      this.orders = [];
      this.tags = new Map();
      this.onChange = (value) => this.id + value;  // a closure and its context
    }
  }
  class ListNode {
    constructor(value, next) {
      this.value = value;
      this.next = next;
    }
  }

  const cities = Array.from({ length: 64 }, (_, i) => `City-${i}`);
  const streets = Array.from({ length: 512 }, (_, i) => `Elm-${i}`);
  const skus = Array.from({ length: 4096 }, (_, i) => `SKU-${(i * 7919) % 100003}`);
  const tagNames = ['vip', 'new', 'returning', 'wholesale', 'flagged', 'newsletter'];
  // Slices of one long text become sliced strings.
  const manual = Array.from({ length: 4000 }, (_, i) => `Paragraph ${i} of the product manual.`).join(' ');

  const customerCount = Math.round(24700 * scale);
  const customers = [];
  const byId = new Map();
  const byCity = new Map(cities.map((city) => [city, []]));
  let orderId = 0;
  for (let id = 0; id < customerCount; id++) {
    const city = pick(cities);
    const customer = new Customer(id, `customer-${id}-${below(1e6)}`, city);
    const orderCount = 1 + below(6);
    for (let n = 0; n < orderCount; n++) {
      const order = new Order(orderId++, customer);
      const lineCount = 1 + below(5);
      let total = 0;
      for (let l = 0; l < lineCount; l++) {
        const price = 0.25 + below(40000) / 100;
        order.lines.push(new OrderLine(pick(skus), 1 + below(9), price));
        total += price;
      }
      order.total = total + 0.001;
      if (below(4) === 0) {
        const at = below(manual.length - 64);
        order.comment = manual.substring(at, at + 24 + below(32));
      }
      customer.orders.push(order);
    }
    for (let t = below(3); t > 0; t--) customer.tags.set(pick(tagNames), id);
    customers.push(customer);
    byId.set(id, customer);
    byCity.get(city).push(customer);
  }

  // Closures over a shared counter, as event handlers keep them.
  const handlers = [];
  for (let i = 0; i < Math.round(19000 * scale); i++) {
    const customer = customers[below(customers.length)];
    handlers.push(() => customer.orders.length + i);
  }

  // A deep chain: its depth does not grow with the scale.
  let head = null;
  for (let i = 0; i < 100000; i++) head = new ListNode(i, head);

  globalThis.benchState = { customers, byId, byCity, handlers, head, manual };
}

// The stamp changes whenever something that shapes the file changes.
function stampFor(name, scale) {
  const hash = crypto.createHash('sha256');
  hash.update(workload.toString());
  hash.update(JSON.stringify({ name, scale, node: process.version, gzipLevel: 6 }));
  return hash.digest('hex');
}

function fileNamesFor(name) {
  const base = path.join(dataDir, `${name}.heapsnapshot`);
  return { plain: base, gzip: `${base}.gz`, stamp: path.join(dataDir, `${name}.stamp.json`) };
}

// The "snapshot" header: the text before "nodes", read from the first block.
function readHeader(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const block = Buffer.alloc(1 << 16);
    const length = fs.readSync(fd, block, 0, block.length, 0);
    const text = block.toString('utf8', 0, length);
    const end = text.indexOf('"nodes"');
    if (end < 0) throw new Error(`${file}: no "nodes" in the first ${block.length} bytes`);
    const header = JSON.parse(text.slice(0, end).replace(/,\s*$/, '') + '}').snapshot;
    return {
      nodeCount: header.node_count,
      edgeCount: header.edge_count,
      nodeFieldCount: header.meta.node_fields.length,
      edgeFieldCount: header.meta.edge_fields.length,
    };
  } finally {
    fs.closeSync(fd);
  }
}

function describe(name) {
  const files = fileNamesFor(name);
  const header = readHeader(files.plain);
  return {
    name,
    ...files,
    plainBytes: fs.statSync(files.plain).size,
    gzipBytes: fs.statSync(files.gzip).size,
    ...header,
    // What the final nodes and edges arrays take: 4 bytes a word.
    arrayBytes: 4 * (header.nodeCount * header.nodeFieldCount + header.edgeCount * header.edgeFieldCount),
  };
}

function isCurrent(name, scale) {
  const files = fileNamesFor(name);
  if (!fs.existsSync(files.plain) || !fs.existsSync(files.gzip) || !fs.existsSync(files.stamp)) return false;
  try {
    return JSON.parse(fs.readFileSync(files.stamp, 'utf8')).stamp === stampFor(name, scale);
  } catch {
    return false;
  }
}

async function gzipFile(from, to) {
  const temporary = `${to}.partial`;
  await pipeline(fs.createReadStream(from, { highWaterMark: 1 << 20 }), zlib.createGzip({ level: 6 }),
                 fs.createWriteStream(temporary));
  fs.renameSync(temporary, to);
}

// Makes the snapshot `name` unless it is current; returns its description.
async function ensureSnapshot(name, scale = SIZES[name]) {
  if (!(scale > 0)) throw new Error(`not a scale: ${name}`);
  const files = fileNamesFor(name);
  if (!isCurrent(name, scale)) {
    fs.mkdirSync(dataDir, { recursive: true });
    fs.rmSync(files.stamp, { force: true });
    const temporary = `${files.plain}.partial`;
    // The workload keeps about 75 MB per unit of scale; the limit is only a
    // ceiling, with room for the garbage of building it and for V8's own.
    const heapMb = Math.max(1024, Math.ceil(scale * 700));
    console.log(`make-snapshots: writing ${name} (scale ${scale}) ...`);
    const started = Date.now();
    const child = spawnSync(process.execPath, [`--max-old-space-size=${heapMb}`, __filename, '--child',
                                               String(scale), temporary], { stdio: 'inherit' });
    if (child.status !== 0) {
      throw new Error(`the workload process for ${name} failed (${child.status ?? child.signal})`);
    }
    fs.renameSync(temporary, files.plain);
    console.log(`make-snapshots: compressing ${name} ...`);
    await gzipFile(files.plain, files.gzip);
    fs.writeFileSync(files.stamp, JSON.stringify({ stamp: stampFor(name, scale), scale }) + '\n');
    console.log(`make-snapshots: ${name} done in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
  const info = describe(name);
  console.log(`make-snapshots: ${name}: ${(info.plainBytes / 1e6).toFixed(1)} MB plain, ` +
              `${(info.gzipBytes / 1e6).toFixed(1)} MB gzip, ${info.nodeCount} nodes, ${info.edgeCount} edges`);
  return info;
}

async function main(argv) {
  if (argv[0] === '--child') {
    workload(Number(argv[1]));
    require('node:v8').writeHeapSnapshot(argv[2]);
    return;
  }
  const which = argv[0] || 'small';
  if (which === 'all') {
    for (const name of Object.keys(SIZES)) await ensureSnapshot(name);
  } else if (which in SIZES) {
    await ensureSnapshot(which);
  } else {
    await ensureSnapshot(`scale-${which}`, Number(which));
  }
}

if (require.main === module) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(`make-snapshots: ${error.message}`);
    process.exit(1);
  });
}

module.exports = { SIZES, ensureSnapshot, readHeader };
