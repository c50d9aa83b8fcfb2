'use strict';
// node bench/serve.js [FILE] [--requests N]: how fast ovrelin serve answers,
// on the benchmark's large snapshot (about 9 M nodes, bench/make-snapshots.js)
// unless FILE is given.
//
//   load        the snapshot loaded and analysed alone, in a Worker (lib/pool.js)
//   the command `ovrelin aggregate FILE --json`: the load and the class table, in a process of its own
//   ready       from the start of `ovrelin serve FILE` to its printed address (the
//               load and the class table, which the first view shows, made before)
//   page        from the address opened in Chromium to the classes drawn:
//               what the page adds to the load, which must stay under 200 ms
//   each endpoint, N requests one after another (default 20): median and 95th percentile
//
// Figures only: nothing here passes or fails.

const fs = require('node:fs');
const http = require('node:http');
const { performance } = require('node:perf_hooks');
const { ensureSnapshot } = require('./make-snapshots');
const { SnapshotPool } = require('../lib/pool');
const { launch } = require('../test/js/chromium');
const { startServe, exited } = require('../test/js/live-servers');

function get(url, cookie) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers: cookie ? { cookie } : {} }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
        body: Buffer.concat(chunks).toString('utf8') }));
    }).on('error', reject);
  });
}

const ms = (seconds) => `${(seconds).toFixed(1)} ms`;
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

async function timed(task) {
  const start = performance.now();
  const value = await task();
  return [performance.now() - start, value];
}

async function main(argv) {
  const requests = argv.includes('--requests') ? Number(argv[argv.indexOf('--requests') + 1]) : 20;
  const given = argv.find((arg, at) => !arg.startsWith('--') && argv[at - 1] !== '--requests');
  const file = given || (await ensureSnapshot('large')).plain;
  console.log(`bench/serve: ${file}, ${(fs.statSync(file).size / 1e6).toFixed(0)} MB`);

  const pool = await SnapshotPool.start({ scope: 'all' });
  const [load] = await timed(() => pool.open(file));
  await pool.closeAll();
  console.log(`load (in a Worker, alone): ${ms(load)}`);

  const { execFileSync } = require('node:child_process');
  const bin = require('node:path').join(__dirname, '..', 'bin', 'ovrelin.js');
  const [command] = await timed(async () => execFileSync(process.execPath, [bin, 'aggregate', file, '--json', '--quiet'],
    { stdio: ['ignore', 'ignore', 'inherit'] }));
  console.log(`the command (ovrelin aggregate FILE --json: load and class table): ${ms(command)}`);

  const startedAt = performance.now();
  const server = await startServe([file, '--quiet'], process.cwd());
  const ready = performance.now() - startedAt;
  console.log(`ready (serve started to its address): ${ms(ready)}`);
  const context = await launch({ viewport: { width: 1100, height: 900 } });
  try {
    const page = await context.newPage();
    const opens = [];
    for (let at = 0; at < 5; at += 1) {
      await page.goto('about:blank');
      opens.push((await timed(async () => {
        await page.goto(server.url);
        await page.waitForSelector('.class-row');
      }))[0]);
    }
    console.log(`page (address opened to the classes drawn, 5 times): ${opens.map(ms).join(', ')}; median ${
      ms(opens.sort((a, b) => a - b)[2])}`);

    const entered = await get(server.url);
    const cookie = entered.headers['set-cookie'][0].split(';')[0];
    const ask = async (path) => {
      const answer = await get(`${server.base}${path}`, cookie);
      if (answer.status !== 200) throw new Error(`${path}: ${answer.status} ${answer.body}`);
      return JSON.parse(answer.body);
    };
    const { aggregate } = await ask('/api/classes');
    const largest = aggregate.filter((record) => !record.constructor.startsWith('('))
      .sort((a, b) => b.retainedSize - a.retainedSize)[0];
    const klass = encodeURIComponent(largest.constructor);
    const { objects: [object] } = await ask(`/api/objects?class=${klass}&limit=1`);
    const root = await ask('/api/root');
    const { retainers } = await ask(`/api/retainers?id=${object.id}`);
    const endpoints = [
      '/api/classes', `/api/objects?class=${klass}&limit=50`, `/api/objects?class=${klass}&offset=500&limit=50`,
      `/api/edges?id=${root.id}`, `/api/edges?id=${object.id}`, `/api/retainers?id=${object.id}`,
      `/api/paths?id=${object.id}`, `/api/root`, '/api/statistics',
      ...(retainers.length ? [`/api/paths?id=${object.id}&ignore=${retainers[0].holder.id}`] : []),
    ];
    console.log(`\n| endpoint (${requests} requests each) | median | p95 |\n| --- | --- | --- |`);
    for (const endpoint of endpoints) {
      const times = [];
      for (let at = 0; at < requests; at += 1) times.push((await timed(() => ask(endpoint)))[0]);
      times.sort((a, b) => a - b);
      console.log(`| \`${endpoint.replace(klass, 'CLASS').replace(/\d{3,}/g, 'ID')}\` | ${ms(percentile(times, 0.5))} | ` +
        `${ms(percentile(times, 0.95))} |`);
    }
  } finally {
    await context.close();
    server.child.kill('SIGINT');
    await exited(server.child, 60000);
  }
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`bench/serve: ${error.message}`);
  process.exit(1);
});
