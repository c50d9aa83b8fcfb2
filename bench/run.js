'use strict';
// npm run bench [-- --small-only] [--huge] [--runs N] [--build-dir DIR]
//
// Builds the native tools (CMake, Release), makes the snapshots, measures
// the command and aggregate() on the plain and gzip files against the
// floors (RapidJSON alone, zcat) and heap-snapshot-toolkit, times each step
// with pipeline_steps on one thread and on the command's default threads,
// checks the target ratios and writes the tables to bench/results.md as
// well. --huge adds the command and aggregate() on a snapshot of about
// 2.3 GB (scale 20), for the memory and scaling targets.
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
    huge: false,
    runs: 3,
    tinyRuns: 10,
    buildDir: process.env.OVRELIN_BENCH_BUILD_DIR || path.join(root, 'build-cpp'),
    baseline: process.env.OVRELIN_BENCH_BASELINE || null,
  };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--small-only') options.smallOnly = true;
    else if (argv[i] === '--huge') options.huge = true;
    else if (argv[i] === '--runs') options.runs = Number(argv[++i]);
    else if (argv[i] === '--build-dir') options.buildDir = path.resolve(argv[++i]);
    else if (argv[i] === '--baseline') options.baseline = path.resolve(argv[++i]);
    else fail(`unknown argument ${argv[i]} (use --small-only, --huge, --runs N, --build-dir DIR, --baseline DIR)`);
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

// The measurements of one snapshot; `huge`: the ones its targets need (the
// comparison tools would take too long or too much memory there).
function measureSize(tools, info, runs, { huge = false } = {}) {
  const once = path.join(__dirname, 'aggregate-once.js');
  const command = path.join(root, 'bin', 'ovrelin.js');
  const allCommands = {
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
    // Its parse() and aggregatesWithFilter({}), the class table the command makes.
    toolkit: { label: 'heap-snapshot-toolkit 1.1.3 plain', command: process.execPath,
               args: [path.join(__dirname, 'toolkit-once.mjs'), info.plain] },
  };
  const hugeKeys = ['commandPlain', 'commandPlainOne', 'aggregatePlain', 'floor'];
  const commands = huge ? Object.fromEntries(hugeKeys.map((key) => [key, allCommands[key]])) : allCommands;
  warm(info.plain);
  if (!huge) warm(info.gzip);
  const samples = Object.fromEntries(Object.keys(commands).map((key) => [key, []]));
  // One thread (as aggregate()) and the command's default threads.
  const stepRuns = huge ? [['plain', info.plain, 1]]
    : [['plain', info.plain, 1], ['gzip', info.gzip, 1], ['threads', info.plain, DEFAULT_THREADS]];
  const stepSamples = Object.fromEntries(stepRuns.map(([kind]) => [kind, []]));
  // Interleaved, so that a slow spell of the machine spreads over all of them.
  for (let r = 1; r <= runs; r++) {
    for (const [key, c] of Object.entries(commands)) {
      const sample = measure(tools, c.command, c.args, { keepStdout: c.keepStdout });
      samples[key].push(sample);
      if (key === 'floor' || key === 'floorIterative') checkFloor(info, sample.stdout);
      console.log(`bench: ${info.name} ${c.label} run ${r}/${runs}: ${sample.wall.toFixed(3)} s, ` +
                  `${(sample.rss / MiB).toFixed(0)} MiB`);
    }
    for (const [kind, file, threads] of stepRuns) {
      const sample = measure(tools, tools.steps, ['--json', '--threads', String(threads), file], { keepStdout: true });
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
  const steps = Object.fromEntries(Object.entries(stepSamples).map(([kind, list]) => [kind, medianSteps(list)]));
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

// How a pipeline_steps run is named in the tables.
const stepsLabel = (kind) => (kind === 'threads' ? `plain --threads ${DEFAULT_THREADS}` : kind);

// The steps that are split over the threads, for the parallel phases' speed-up.
const PARALLEL_STEPS = ['Parsing', 'Checking the layout, sizing arrays', 'Building retainers', 'Building successors',
  'Calculating statistics', 'Report (extractAndSerializeAggregates)'];

// Seconds of the steps named in `names`, from one pipeline_steps median.
function stepSeconds(steps, names) {
  return steps.steps.filter((step) => names.includes(step.name)).reduce((total, step) => total + step.seconds, 0);
}

// The targets of the issue "Performance, third round". Ratios of medians of
// one run; the 800 MB and 125 MB files both count where the issue says so.
function targets(results, huge) {
  const out = [];
  const add = (number, what, size, measured, limit, pass) =>
    out.push([number, what, size, measured, limit, pass === null ? 'skipped' : pass ? 'pass' : 'FAIL']);
  const ratio = (value, base) => value / base;
  const seconds = (value, base) => `${fmt(value, 2)} s vs ${fmt(base, 2)} s`;
  for (const r of results) {
    const value = ratio(r.rows.commandPlain.wall, r.rows.floor.wall);
    add(1, `command plain (--threads ${DEFAULT_THREADS}) / floor`, r.info.name,
        `${fmt(value, 2)}× (${seconds(r.rows.commandPlain.wall, r.rows.floor.wall)})`, '≤ 1.3×', value <= 1.3);
  }
  for (const r of results) {
    const value = ratio(r.rows.toolkit.wall, r.rows.commandPlain.wall);
    add(1, 'heap-snapshot-toolkit / command plain', r.info.name,
        `${fmt(value, 1)}× (${seconds(r.rows.toolkit.wall, r.rows.commandPlain.wall)})`, '≥ 12×', value >= 12);
  }
  for (const r of results) {
    const value = ratio(r.rows.aggregatePlain.wall, r.rows.floor.wall);
    add(2, 'aggregate() plain (one thread) / floor', r.info.name,
        `${fmt(value, 2)}× (${seconds(r.rows.aggregatePlain.wall, r.rows.floor.wall)})`, '≤ 2.2×',
        r.info.name === 'large' ? value <= 2.2 : null);
  }
  const large = results.find((r) => r.info.name === 'large');
  const small = results.find((r) => r.info.name === 'small');
  const peaks = [[large, 1.5], [huge, 4.0]];
  for (const [r, limit] of peaks) {
    if (!r) {
      add(3, 'peak RSS, the command plain', limit === 1.5 ? 'large' : 'huge (--huge)', '-', `≤ ${limit} GiB`, null);
      continue;
    }
    const rss = r.rows.commandPlain.rss;
    add(3, `peak RSS, ${r.rows.commandPlain.label}`, r.info.name, `${fmt(rss / GiB, 2)} GiB`, `≤ ${limit} GiB`,
        rss <= limit * GiB);
  }
  for (const r of [small, large, huge].filter(Boolean)) {
    const value = ratio(r.rows.commandPlain.rss, r.rows.commandPlainOne.rss);
    add(3, `peak RSS, the command with ${DEFAULT_THREADS} threads / with 1`, r.info.name,
        `${fmt(value, 3)}× (${mib(r.rows.commandPlain.rss)} vs ${mib(r.rows.commandPlainOne.rss)} MiB)`, '≤ 1.05×',
        value <= 1.05);
  }
  for (const key of ['aggregatePlain', 'commandPlain']) {
    if (!huge || !small) {
      add(4, 's/MB, huge / small (needs --huge)', 'both', '-', '≤ 1.1×', null);
      break;
    }
    const perMb = (r) => r.rows[key].wall / (r.info.plainBytes / 1e6);
    const value = perMb(huge) / perMb(small);
    add(4, `s/MB huge / small, ${huge.rows[key].label}`, 'both',
        `${fmt(value, 2)}× (${fmt(1000 * perMb(huge), 2)} vs ${fmt(1000 * perMb(small), 2)} ms/MB)`, '≤ 1.1×',
        value <= 1.1);
  }
  for (const r of results) {
    const one = stepSeconds(r.steps.plain, PARALLEL_STEPS);
    const many = stepSeconds(r.steps.threads, PARALLEL_STEPS);
    add(4, `parallel phases, 1 thread / ${DEFAULT_THREADS}`, r.info.name,
        `${fmt(one / many, 2)}× (${seconds(one, many)})`, '≥ 5×', r.info.name === 'large' ? one / many >= 5 : null);
  }
  return out;
}

// The snapshot of --huge: about 2.3 GB.
const HUGE_SCALE = 20;

function report(results, huge, tiny, options) {
  const cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
  const lines = [];
  lines.push('# ovrelin benchmark', '');
  const runs = `${options.runs} run${options.runs === 1 ? '' : 's'}`;
  lines.push(`${new Date().toISOString()}, Node ${process.version}, ${cpu}, ${os.cpus().length} CPUs visible, ` +
             `${fmt(os.totalmem() / GiB, 0)} GiB. Median of ${runs}, files in the page cache; wall time and peak ` +
             'RSS of each process from bench/measure (fork, exec, wait4).', '');
  if (options.warning) lines.push(`**Warning:** ${options.warning}.`, '');

  lines.push('## Snapshots', '');
  const measured = [...results, ...(huge ? [huge] : [])];
  const infos = [...(tiny ? [tiny.info] : []), ...measured.map((r) => r.info)];
  lines.push(table(['size', 'plain MB', 'gzip MB', 'nodes', 'edges', 'nodes + edges arrays MiB', 'SAX events'],
                   infos.map((info) => [info.name, fmt(info.plainBytes / 1e6, 1), fmt(info.gzipBytes / 1e6, 1),
                                        info.nodeCount, info.edgeCount, mib(info.arrayBytes),
                                        info.floorEvents ?? '-'])), '');

  lines.push('## Measurements', '');
  const rows = [];
  for (const r of measured) {
    for (const row of Object.values(r.rows)) {
      rows.push([r.info.name, row.label, fmt(row.wall), row.walls.map((w) => fmt(w, 2)).join(' / '), mib(row.rss)]);
    }
    for (const [kind, s] of Object.entries(r.steps)) {
      rows.push([r.info.name, `pipeline_steps ${stepsLabel(kind)} (core alone)`, fmt(s.wall), '-', mib(s.rss)]);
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
  lines.push(table(['#', 'ratio', 'size', 'measured', 'target', 'result'], targets(results, huge)), '');

  lines.push(`## Steps (pipeline_steps, median of ${runs} each)`, '');
  const files = [];
  for (const r of measured) {
    for (const [kind, s] of Object.entries(r.steps)) files.push([`${r.info.name} ${stepsLabel(kind)}`, s]);
  }
  // With threads, the steps that overlap are one row: the rows go by name.
  const stepNames = [...new Set(files.flatMap(([, s]) => s.steps.map((step) => step.name)))];
  const cell = (s, name) => {
    const step = s.steps.find((candidate) => candidate.name === name);
    return step ? `${fmt(step.seconds)} s (${fmt(100 * step.seconds / s.totalSeconds, 1)} %)` : '-';
  };
  const stepRows = stepNames.map((name) => [
    files.some(([, s]) => s.steps.some((step) => step.name === name && step.analysis)) ? `${name} *` : name,
    ...files.map(([, s]) => cell(s, name)),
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
    const huge = options.huge
      ? measureSize(tools, await ensureSnapshot(`scale-${HUGE_SCALE}`, HUGE_SCALE), options.runs, { huge: true })
      : null;
    // The leak finder on three snapshots of the small size.
    const small = infos.find((info) => info.name === 'small');
    const leaks = leaksSection((command, args) => measure(tools, command, args), small, options.runs, fmt, mib);
    // The diagnoses on the largest snapshot of the sizes measured.
    const largest = infos[infos.length - 1];
    const diagnoses = diagnoseSection((command, args) => measure(tools, command, args), largest, options.runs, fmt,
      mib);
    const text = [report(results, huge, tiny, options), ...leaks, ...diagnoses].join('\n');
    const out = path.join(__dirname, 'results.md');
    fs.writeFileSync(out, text);
    console.log(`\n${text}\nbench: written to ${path.relative(root, out)}`);
  })();
}

main().catch((error) => fail(error.stack || error.message));
