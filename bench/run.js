'use strict';
// npm run bench [-- --small-only] [--runs N] [--build-dir DIR]
//
// Builds the native tools (CMake, Release), makes the snapshots, measures
// aggregate() on the plain and gzip files against the floors (RapidJSON
// alone, zcat), times each step with pipeline_steps, checks the target
// ratios and writes the tables to bench/results.md as well.
// The addon must already be built (npm install).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ensureSnapshot } = require('./make-snapshots');
const { leaksSection } = require('./leaks');
const { diagnoseSection } = require('./diagnose');

const root = path.resolve(__dirname, '..');
const MiB = 1024 * 1024;
// The command's default thread count: the cores, at most 8.
const DEFAULT_THREADS = Math.min(os.availableParallelism(), 8);
const GiB = 1024 * MiB;

function parseArgs(argv) {
  const options = {
    smallOnly: false,
    runs: 3,
    tinyRuns: 10,
    buildDir: process.env.OVRELIN_BENCH_BUILD_DIR || path.join(root, 'build-cpp'),
    baseline: process.env.OVRELIN_BENCH_BASELINE || null,
  };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--small-only') options.smallOnly = true;
    else if (argv[i] === '--runs') options.runs = Number(argv[++i]);
    else if (argv[i] === '--build-dir') options.buildDir = path.resolve(argv[++i]);
    else if (argv[i] === '--baseline') options.baseline = path.resolve(argv[++i]);
    else fail(`unknown argument ${argv[i]} (use --small-only, --runs N, --build-dir DIR, --baseline DIR)`);
  }
  if (!(options.runs >= 1)) fail('--runs needs a number of at least 1');
  if (options.baseline && !fs.existsSync(path.join(options.baseline, 'bin', 'ovrelin.js'))) {
    fail(`--baseline ${options.baseline}: no bin/ovrelin.js there`);
  }
  return options;
}

function fail(message) {
  console.error(`bench: ${message}`);
  process.exit(1);
}

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit', cwd: root });
  if (result.error) fail(`${command}: ${result.error.message}`);
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed`);
}

function buildTools(buildDir) {
  run('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release']);
  // Two jobs at most: others share the machine.
  run('cmake', ['--build', buildDir, '--target', 'bench_tools', '-j', '2']);
  const tool = (name) => path.join(buildDir, 'bench', name);
  return { measure: tool('measure'), floor: tool('sax_floor'), inflate: tool('inflate'), steps: tool('pipeline_steps') };
}

// Reads a file once, so that every run finds it in the page cache.
function warm(file) {
  const fd = fs.openSync(file, 'r');
  const block = Buffer.alloc(8 * MiB);
  while (fs.readSync(fd, block, 0, block.length, null) > 0) { /* just reading */ }
  fs.closeSync(fd);
}

// One run of `command` under bench/measure.
function measure(tools, command, args, { keepStdout = false } = {}) {
  const prefix = keepStdout ? ['--'] : ['--stdout', '/dev/null', '--'];
  const result = spawnSync(tools.measure, [...prefix, command, ...args],
                           { cwd: root, encoding: 'utf8', maxBuffer: 256 * MiB, stdio: ['ignore', 'pipe', 'pipe'] });
  if (result.error) fail(`measure: ${result.error.message}`);
  const match = /measure: wall_seconds=([\d.]+) max_rss_kib=(\d+) status=(\d+)\s*$/.exec(result.stdout);
  if (!match || result.status !== 0) {
    fail(`${command} ${args.join(' ')} failed (status ${result.status}):\n${result.stderr.slice(-4000)}`);
  }
  const stderrLines = result.stderr.split('\n').filter(Boolean).length;
  if (stderrLines > 0) console.log(`  (${path.basename(command)} wrote ${stderrLines} lines to stderr)`);
  return {
    wall: Number(match[1]),
    rss: Number(match[2]) * 1024,
    stdout: result.stdout.slice(0, match.index),
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The floor must have read every number of the nodes and edges arrays.
function checkFloor(info, stdout) {
  info.floorEvents = Number(/events=(\d+)/.exec(stdout)?.[1]);
  const numbers = Number(/uint=(\d+)/.exec(stdout)?.[1]);
  if (!(numbers >= info.arrayBytes / 4)) {
    fail(`sax_floor read ${numbers} numbers, fewer than the arrays hold: ${stdout}`);
  }
}

// The median of each step over several pipeline_steps runs.
function medianSteps(samples) {
  const steps = samples[0].steps.map((step, i) => ({
    ...step, seconds: median(samples.map((s) => s.steps[i].seconds)),
  }));
  return {
    ...samples[0],
    steps,
    totalSeconds: median(samples.map((s) => s.totalSeconds)),
    analysisSeconds: median(samples.map((s) => s.analysisSeconds)),
    wall: median(samples.map((s) => s.wall)),
    rss: median(samples.map((s) => s.rss)),
  };
}

function measureSize(tools, info, runs) {
  const once = path.join(__dirname, 'aggregate-once.js');
  const command = path.join(root, 'bin', 'ovrelin.js');
  const commands = {
    // The command's default threads (the cores, at most 8), and one thread.
    commandPlain: { label: 'ovrelin aggregate --json plain', command: process.execPath,
                    args: [command, 'aggregate', info.plain, '--json'] },
    commandPlainOne: { label: 'ovrelin aggregate --json --threads 1 plain', command: process.execPath,
                       args: [command, 'aggregate', info.plain, '--json', '--threads', '1'] },
    commandGzip: { label: 'ovrelin aggregate --json gzip', command: process.execPath,
                   args: [command, 'aggregate', info.gzip, '--json'] },
    commandGzipOne: { label: 'ovrelin aggregate --json --threads 1 gzip', command: process.execPath,
                      args: [command, 'aggregate', info.gzip, '--json', '--threads', '1'] },
    aggregatePlain: { label: 'aggregate() plain', command: process.execPath,
                      args: [once, info.plain, '0', tools.addon] },
    aggregateGzip: { label: 'aggregate() gzip', command: process.execPath, args: [once, info.gzip, '2', tools.addon] },
    floor: { label: 'floor: sax_floor plain (recursive)', command: tools.floor, args: [info.plain], keepStdout: true },
    floorIterative: { label: 'sax_floor --iterative plain', command: tools.floor, args: ['--iterative', info.plain],
                      keepStdout: true },
    inflate: { label: 'zlib inflate gzip', command: tools.inflate, args: [info.gzip] },
    zcat: { label: 'zcat gzip > /dev/null', command: 'zcat', args: [info.gzip] },
  };
  warm(info.plain);
  warm(info.gzip);
  const samples = Object.fromEntries(Object.keys(commands).map((key) => [key, []]));
  const stepSamples = { plain: [], gzip: [] };
  // Interleaved, so that a slow spell of the machine spreads over all of them.
  for (let r = 1; r <= runs; r++) {
    for (const [key, c] of Object.entries(commands)) {
      const sample = measure(tools, c.command, c.args, { keepStdout: c.keepStdout });
      samples[key].push(sample);
      if (key === 'floor' || key === 'floorIterative') checkFloor(info, sample.stdout);
      console.log(`bench: ${info.name} ${c.label} run ${r}/${runs}: ${sample.wall.toFixed(3)} s, ` +
                  `${(sample.rss / MiB).toFixed(0)} MiB`);
    }
    for (const [kind, file] of [['plain', info.plain], ['gzip', info.gzip]]) {
      const sample = measure(tools, tools.steps, ['--json', file], { keepStdout: true });
      stepSamples[kind].push({ ...JSON.parse(sample.stdout), wall: sample.wall, rss: sample.rss });
      console.log(`bench: ${info.name} pipeline_steps ${kind} run ${r}/${runs}: ` +
                  `${stepSamples[kind].at(-1).totalSeconds.toFixed(3)} s`);
    }
  }
  const rows = {};
  for (const [key, c] of Object.entries(commands)) {
    rows[key] = {
      label: c.label,
      walls: samples[key].map((s) => s.wall),
      wall: median(samples[key].map((s) => s.wall)),
      rss: median(samples[key].map((s) => s.rss)),
    };
  }
  const steps = { plain: medianSteps(stepSamples.plain), gzip: medianSteps(stepSamples.gzip) };
  return { info, rows, steps };
}

// The command on the small file against the build of the commit before
// (--baseline DIR), interleaved.
function measureTiny(tools, info, runs, baseline) {
  const commands = { current: path.join(root, 'bin', 'ovrelin.js') };
  if (baseline) commands.baseline = path.join(baseline, 'bin', 'ovrelin.js');
  warm(info.plain);
  const samples = Object.fromEntries(Object.keys(commands).map((key) => [key, []]));
  for (let r = 1; r <= runs; r++) {
    for (const [key, command] of Object.entries(commands)) {
      samples[key].push(measure(tools, process.execPath, [command, 'aggregate', info.plain, '--json']).wall);
    }
  }
  const result = { info, current: median(samples.current), currentWalls: samples.current };
  if (baseline) Object.assign(result, { baseline: median(samples.baseline), baselineWalls: samples.baseline });
  console.log(`bench: tiny command: ${fmt(result.current)} s` +
              (baseline ? `, baseline ${fmt(result.baseline)} s` : ' (no --baseline)'));
  return result;
}

// ---- Report ----

const fmt = (value, digits = 3) => value.toFixed(digits);
const mib = (bytes) => (bytes / MiB).toFixed(0);
const table = (header, rows) =>
  [`| ${header.join(' | ')} |`, `|${header.map(() => ' --- ').join('|')}|`,
   ...rows.map((row) => `| ${row.join(' | ')} |`)].join('\n');

// The targets of the issue "Performance, second round". The large file is
// the one they are set for; the small one is shown beside it.
function targets(results, tiny) {
  const out = [];
  const add = (number, what, size, measured, limit, pass) =>
    out.push([number, what, size, measured, limit, pass === null ? 'skipped' : pass ? 'pass' : 'FAIL']);
  const ratioRow = (number, what, r, value, base, limit, unit = '') => {
    const ratio = value / base;
    add(number, what, r.info.name, `${fmt(ratio, 2)}× (${fmt(value, 2)} s vs ${fmt(base, 2)} s${unit})`,
        `≤ ${limit}×`, r.info.name === 'large' ? ratio <= limit : null);
  };
  for (const r of results) {
    ratioRow(1, `command plain (--threads ${DEFAULT_THREADS}) / floor`, r, r.rows.commandPlain.wall, r.rows.floor.wall,
             1.6);
    ratioRow(1, 'command plain --threads 1 / floor', r, r.rows.commandPlainOne.wall, r.rows.floor.wall, 1.6);
  }
  for (const r of results) {
    ratioRow(2, 'aggregate() plain / floor', r, r.rows.aggregatePlain.wall, r.rows.floor.wall, 2.2);
  }
  for (const r of results) {
    ratioRow('3a', `command gzip / command plain (--threads ${DEFAULT_THREADS})`, r, r.rows.commandGzip.wall,
             r.rows.commandPlain.wall, 1.15);
    ratioRow('3a', 'command gzip / command plain, --threads 1', r, r.rows.commandGzipOne.wall,
             r.rows.commandPlainOne.wall, 1.15);
  }
  for (const r of results) {
    const extra = r.rows.aggregateGzip.wall - r.rows.aggregatePlain.wall;
    const ratio = extra / r.rows.inflate.wall;
    add('3b', '(aggregate() gzip − plain) / zlib inflate', r.info.name,
        `${fmt(ratio, 2)}× (${fmt(extra, 2)} s vs ${fmt(r.rows.inflate.wall, 2)} s)`, '≤ 1.0×',
        r.info.name === 'large' ? ratio <= 1.0 : null);
  }
  const large = results.find((r) => r.info.name === 'large');
  const small = results.find((r) => r.info.name === 'small');
  for (const key of ['aggregatePlain', 'commandPlain', 'aggregateGzip', 'commandGzip']) {
    if (!large) break;
    const rss = large.rows[key].rss;
    add(4, `peak RSS, ${large.rows[key].label}`, 'large', `${fmt(rss / GiB, 2)} GiB`, '≤ 1.5 GiB', rss <= 1.5 * GiB);
  }
  if (!large) add(4, 'peak RSS on the large file', 'large', '-', '≤ 1.5 GiB', null);
  for (const key of ['aggregatePlain', 'commandPlain']) {
    if (!large || !small) {
      add(5, 's/MB, large / small', 'both', '-', '≤ 1.15×', null);
      break;
    }
    const perMb = (r) => r.rows[key].wall / (r.info.plainBytes / 1e6);
    const ratio = perMb(large) / perMb(small);
    add(5, `s/MB large / small, ${large.rows[key].label}`, 'both',
        `${fmt(ratio, 2)}× (${fmt(1000 * perMb(large), 2)} vs ${fmt(1000 * perMb(small), 2)} ms/MB)`, '≤ 1.15×',
        ratio <= 1.15);
  }
  if (tiny && tiny.baseline !== undefined) {
    const ratio = tiny.current / tiny.baseline;
    add(6, `command plain, median of ${tiny.currentWalls.length}, / the commit before`, 'tiny',
        `${fmt(ratio, 3)}× (${fmt(tiny.current)} s vs ${fmt(tiny.baseline)} s)`, '≤ 1.05×', ratio <= 1.05);
  } else {
    add(6, 'command plain / the commit before (needs --baseline DIR)', 'tiny',
        tiny ? `${fmt(tiny.current)} s` : '-', '≤ 1.05×', null);
  }
  return out;
}

function report(results, tiny, options) {
  const cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
  const lines = [];
  lines.push('# ovrelin benchmark', '');
  const runs = `${options.runs} run${options.runs === 1 ? '' : 's'}`;
  lines.push(`${new Date().toISOString()}, Node ${process.version}, ${cpu}, ${os.cpus().length} CPUs visible, ` +
             `${fmt(os.totalmem() / GiB, 0)} GiB. Median of ${runs}, files in the page cache; wall time and peak ` +
             'RSS of each process from bench/measure (fork, exec, wait4).', '');
  if (options.warning) lines.push(`**Warning:** ${options.warning}.`, '');

  lines.push('## Snapshots', '');
  const infos = [...(tiny ? [tiny.info] : []), ...results.map((r) => r.info)];
  lines.push(table(['size', 'plain MB', 'gzip MB', 'nodes', 'edges', 'nodes + edges arrays MiB', 'SAX events'],
                   infos.map((info) => [info.name, fmt(info.plainBytes / 1e6, 1), fmt(info.gzipBytes / 1e6, 1),
                                        info.nodeCount, info.edgeCount, mib(info.arrayBytes),
                                        info.floorEvents ?? '-'])), '');

  lines.push('## Measurements', '');
  const rows = [];
  for (const r of results) {
    for (const row of Object.values(r.rows)) {
      rows.push([r.info.name, row.label, fmt(row.wall), row.walls.map((w) => fmt(w, 2)).join(' / '), mib(row.rss)]);
    }
    for (const kind of ['plain', 'gzip']) {
      const s = r.steps[kind];
      rows.push([r.info.name, `pipeline_steps ${kind} (core alone)`, fmt(s.wall), '-', mib(s.rss)]);
    }
  }
  if (tiny) {
    rows.push(['tiny', 'ovrelin aggregate --json plain', fmt(tiny.current),
               tiny.currentWalls.map((w) => fmt(w, 2)).join(' / '), '-']);
    if (tiny.baseline !== undefined) {
      rows.push(['tiny', 'the same, the commit before (--baseline)', fmt(tiny.baseline),
                 tiny.baselineWalls.map((w) => fmt(w, 2)).join(' / '), '-']);
    }
  }
  lines.push(table(['size', 'measurement', 'wall s', 'runs', 'peak RSS MiB'], rows), '');

  lines.push('## Targets', '');
  lines.push(table(['#', 'ratio', 'size', 'measured', 'target', 'result'], targets(results, tiny)), '');

  lines.push(`## Steps (pipeline_steps, median of ${runs} each)`, '');
  const files = [];
  for (const r of results) for (const kind of ['plain', 'gzip']) files.push([`${r.info.name} ${kind}`, r.steps[kind]]);
  const stepNames = files[0][1].steps.map((s) => s.name);
  const stepRows = stepNames.map((name, i) => [
    files[0][1].steps[i].analysis ? `${name} *` : name,
    ...files.map(([, s]) => `${fmt(s.steps[i].seconds)} s (${fmt(100 * s.steps[i].seconds / s.totalSeconds, 1)} %)`),
  ]);
  stepRows.push(['total', ...files.map(([, s]) => `${fmt(s.totalSeconds)} s`)]);
  const share = (s) => fmt(100 * s.analysisSeconds / s.totalSeconds, 1);
  stepRows.push(['* analyses after parsing, with the report',
                 ...files.map(([, s]) => `${fmt(s.analysisSeconds)} s (${share(s)} %)`)]);
  lines.push(table(['step', ...files.map(([name]) => name)], stepRows), '');
  return lines.join('\n');
}

// The newest modification time among the addon's sources.
function newestSource() {
  let newest = { time: 0, file: '' };
  const visit = (file) => {
    const stat = fs.statSync(file);
    if (stat.isDirectory()) {
      for (const entry of fs.readdirSync(file)) visit(path.join(file, entry));
    } else if (stat.mtimeMs > newest.time) {
      newest = { time: stat.mtimeMs, file };
    }
  };
  for (const name of ['src', 'binding.gyp', 'sources.gypi']) {
    if (fs.existsSync(path.join(root, name))) visit(path.join(root, name));
  }
  return newest;
}

// A private copy of the addon, so that a rebuild during the runs cannot
// change or remove what is measured. Returns it and a warning when the
// addon is older than its sources (pipeline_steps is built from them).
function copyAddon() {
  const built = path.join(root, 'build', 'Release', 'ovrelin.node');
  if (!fs.existsSync(built)) fail('the addon is not built: run npm install first');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-bench-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));
  const copy = path.join(dir, 'ovrelin.node');
  fs.copyFileSync(built, copy);
  const newest = newestSource();
  let warning = null;
  if (newest.time > fs.statSync(built).mtimeMs) {
    warning = `the addon is older than ${path.relative(root, newest.file)}: the aggregate() figures may not ` +
              'match the sources that pipeline_steps was built from (run npm install)';
    console.error(`bench: warning: ${warning}`);
  }
  return { addon: copy, warning };
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const { addon, warning } = copyAddon();
  options.warning = warning;
  const tools = { ...buildTools(options.buildDir), addon };
  return (async () => {
    const sizes = options.smallOnly ? ['small'] : ['small', 'large'];
    const tinyInfo = await ensureSnapshot('tiny');
    const infos = [];
    for (const name of sizes) infos.push(await ensureSnapshot(name));
    const tiny = measureTiny(tools, tinyInfo, options.tinyRuns, options.baseline);
    const results = infos.map((info) => measureSize(tools, info, options.runs));
    // The leak finder on three snapshots of the small size.
    const small = infos.find((info) => info.name === 'small');
    const leaks = leaksSection((command, args) => measure(tools, command, args), small, options.runs, fmt, mib);
    // The diagnoses on the largest snapshot measured.
    const largest = infos[infos.length - 1];
    const diagnoses = diagnoseSection((command, args) => measure(tools, command, args), largest, options.runs, fmt,
      mib);
    const text = [report(results, tiny, options), ...leaks, ...diagnoses].join('\n');
    const out = path.join(__dirname, 'results.md');
    fs.writeFileSync(out, text);
    console.log(`\n${text}\nbench: written to ${path.relative(root, out)}`);
  })();
}

main().catch((error) => fail(error.stack || error.message));
