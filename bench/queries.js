'use strict';
// node bench/queries.js [--size small|large] [--rounds N] [--build-dir DIR] [--baseline DIR]
//
// The queries of a loaded handle, as open() answers them (each call timed
// from the caller's side of the Worker, the round trip included), on the
// benchmark's snapshot of that size (default large, about 800 MB):
//
// - retainers, paths and dominators of objects spread over the classes (the
//   largest few of every class and of the whole heap), each asked `rounds`
//   times (default 5): the median, 90th percentile and slowest call;
// - classes() with the same options again: the first call, then the median
//   of the repeats, answered from the handle's cache, and that they answer
//   the same;
// - the node id index (bench/node_ids): its bytes, its build (median of 5)
//   and one lookup through it against one that walks the nodes.
//
// Prints the figures and writes them to bench/queries-results.md. With
// `--baseline DIR`, times the open() of an earlier built checkout instead
// (one without the index: that table is left out), into
// bench/queries-baseline-results.md.

const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const { ensureSnapshot } = require('./make-snapshots');

const root = path.resolve(__dirname, '..');

function parseArgs(argv) {
  const options = {
    size: 'large',
    rounds: 5,
    buildDir: process.env.OVRELIN_BENCH_BUILD_DIR || path.join(root, 'build-cpp'),
    baseline: null,
  };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--size') options.size = argv[++i];
    else if (argv[i] === '--rounds') options.rounds = Number(argv[++i]);
    else if (argv[i] === '--build-dir') options.buildDir = path.resolve(argv[++i]);
    else if (argv[i] === '--baseline') options.baseline = path.resolve(argv[++i]);
    else fail(`unknown argument ${argv[i]} (use --size small|large, --rounds N, --build-dir DIR, --baseline DIR)`);
  }
  if (!(options.rounds >= 1)) fail('--rounds needs a number of at least 1');
  return options;
}

function fail(message) {
  console.error(`bench/queries: ${message}`);
  process.exit(1);
}

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (result.error) fail(`${command}: ${result.error.message}`);
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed`);
  return result.stdout;
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// How many records an answer holds: retainers, steps of paths, dominators.
const records = (answer) => (answer.retainers || []).length + (answer.weakRetainers || []).length +
  (answer.paths || []).reduce((sum, steps) => sum + steps.length, 0) + (answer.dominators || []).length;

// Milliseconds that `ask()` takes, with its answer.
async function timed(ask) {
  const started = process.hrtime.bigint();
  const answer = await ask();
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, answer };
}

// The ids asked about: the largest objects of the heap, and of every class.
async function objectIds(snapshot, classes) {
  const ids = new Set((await snapshot.objects(null, { limit: 20 })).objects.map((object) => object.id));
  for (const { constructor: className } of classes.aggregate) {
    for (const object of (await snapshot.objects(className, { limit: 3, scope: 'all' })).objects) ids.add(object.id);
  }
  return [...ids];
}

async function perObject(snapshot, ids, rounds) {
  const queries = {
    retainers: (id) => snapshot.retainers(id),
    paths: (id) => snapshot.paths(id),
    'paths (3 more)': (id) => snapshot.paths(id, 3),
    dominators: (id) => snapshot.dominators(id),
  };
  const rows = [];
  for (const [name, ask] of Object.entries(queries)) {
    const times = [];
    let slowest = { ms: 0 };
    for (let round = 0; round < rounds; round++) {
      for (const id of ids) {
        const call = await timed(() => ask(id));
        times.push(call.ms);
        if (call.ms > slowest.ms) slowest = call;
      }
    }
    rows.push({ name, calls: times.length, median: quantile(times, 0.5), p90: quantile(times, 0.9),
      slowest: slowest.ms, slowestRecords: records(slowest.answer) });
  }
  return rows;
}

async function repeatedClasses(snapshot, rounds) {
  const rows = [];
  for (const options of [{ scope: 'auto' }, { scope: 'all' }]) {
    const first = await timed(() => snapshot.classes(options));
    const again = [];
    for (let round = 0; round < 4 * rounds; round++) {
      const repeat = await timed(() => snapshot.classes(options));
      assert.deepStrictEqual(repeat.answer, first.answer, 'a kept answer is the first one');
      again.push(repeat.ms);
    }
    rows.push({ name: `classes(${JSON.stringify(options)})`, first: first.ms, median: quantile(again, 0.5),
      slowest: Math.max(...again), classes: first.answer.aggregate.length });
  }
  return rows;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const info = await ensureSnapshot(options.size);
  const { open } = require(options.baseline || root);
  let index = null;
  if (!options.baseline) {
    run('cmake', ['-S', root, '-B', options.buildDir, '-DCMAKE_BUILD_TYPE=Release']);
    run('cmake', ['--build', options.buildDir, '--target', 'node_ids', '-j', '2']);
    index = JSON.parse(run(path.join(options.buildDir, 'bench', 'node_ids'), [info.plain]));
  }

  const loading = await timed(() => open(info.plain));
  const snapshot = loading.answer;
  let objects;
  let classes;
  try {
    const ids = await objectIds(snapshot, await snapshot.classes({ scope: 'all' }));
    objects = await perObject(snapshot, ids, options.rounds);
    objects.ids = ids.length;
  } finally {
    await snapshot.close();
  }
  // A fresh handle, whose first classes() call is not a kept one.
  const second = await open(info.plain);
  try {
    classes = await repeatedClasses(second, options.rounds);
  } finally {
    await second.close();
  }

  const ms = (value) => `${value.toFixed(3)} ms`;
  const lines = [
    `# Queries on ${options.size} (${(info.plainBytes / 1e6).toFixed(0)} MB, ${info.nodeCount} nodes)`, '',
    `open()${options.baseline ? ` of ${options.baseline}` : ''}: ${(loading.ms / 1000).toFixed(2)} s` +
      `${index ? ', the id index built at load' : ''}.`, '',
    ...(index ? [
      '| node id index | |', '| --- | --- |',
      `| bytes | ${index.bytes} (${(index.bytes / 2 ** 20).toFixed(1)} MiB, ${index.bytes / index.nodes} a node) |`,
      `| build, median of ${index.buildRuns.length} | ${ms(1000 * index.buildSeconds)} |`,
      `| one lookup, median of 1 000 | ${(1e6 * index.findSeconds).toFixed(2)} µs |`,
      `| one walk of the nodes instead, median of 25 | ${ms(1000 * index.walkFindSeconds)} |`, '',
    ] : []),
    `Each query on ${objects.ids} objects (the 20 largest, the 3 largest of each class), ${options.rounds} rounds, ` +
      'the Worker round trip included:', '',
    '| query | calls | median | 90 % | slowest | records of the slowest answer |',
    '| --- | --- | --- | --- | --- | --- |',
    ...objects.map((row) => `| ${row.name} | ${row.calls} | ${ms(row.median)} | ${ms(row.p90)} | ${ms(row.slowest)} | ` +
      `${row.slowestRecords} |`),
    '', 'classes() asked again with the same options, on a fresh handle:', '',
    '| call | classes | first | again, median | again, slowest |', '| --- | --- | --- | --- | --- |',
    ...classes.map((row) => `| ${row.name} | ${row.classes} | ${ms(row.first)} | ${ms(row.median)} | ` +
      `${ms(row.slowest)} |`),
    '',
  ];
  const text = lines.join('\n');
  console.log(text);
  fs.writeFileSync(path.join(__dirname, options.baseline ? 'queries-baseline-results.md' : 'queries-results.md'), text);
}

main().catch((error) => fail(error.stack || error.message));
