'use strict';
// Every output of the command, byte for byte, this checkout's against an
// earlier built one's: each command's text and JSON (standard output,
// standard error and exit status) on the benchmark's snapshots and the
// tests' kinds of snapshots, and each report page as Chromium draws it
// (full-page screenshots at two widths, and its text), its time stamp
// made equal.
//
//   node bench/compare-outputs.js --baseline DIR [--skip-large] [FILE...]
//
// FILE: more snapshots to run the one-snapshot commands on. The lines
// whose outputs differ are printed; `--expect WORDS` names commands whose
// outputs may differ (a view that is new, say) and are listed apart.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const { pageSnapshot } = require('../test/js/snapshot-fixture');
const { writeLeakSnapshots } = require('../test/js/leak-workloads');
const chromium = require('../test/js/chromium');

function parseArguments(argv) {
  const options = { baseline: null, files: [], skipLarge: false, expect: [] };
  for (let at = 0; at < argv.length; at++) {
    if (argv[at] === '--baseline') options.baseline = path.resolve(argv[++at]);
    else if (argv[at] === '--skip-large') options.skipLarge = true;
    else if (argv[at] === '--expect') options.expect.push(...argv[++at].split(','));
    else options.files.push(path.resolve(argv[at]));
  }
  if (!options.baseline) throw new Error('usage: node bench/compare-outputs.js --baseline DIR [FILE...]');
  return options;
}

// The snapshots of the tests' kinds, written once into `dir`.
function writeInputs(dir) {
  const page = path.join(dir, 'page.heapsnapshot');
  fs.writeFileSync(page, pageSnapshot());
  const tracked = path.join(dir, 'tracked.heapsnapshot');
  execFileSync(process.execPath, ['--track-heap-objects', '-e', `
    class Tracked { constructor(i) { this.i = i; this.items = new Array(4).fill(i); } }
    globalThis.kept = Array.from({ length: 300 }, (_, i) => new Tracked(i));
    globalThis.texts = Array.from({ length: 50 }, (_, i) => ['copy', 'ied'].join('') + (i % 3));
    require('v8').writeHeapSnapshot(process.argv[1]);`, tracked]);
  const written = writeLeakSnapshots(dir, ['map-cache', 'emitter-listeners']);
  const leaks = { entries: written['map-cache'], listeners: written['emitter-listeners'] };
  return { page, tracked, leaks };
}

// The command lines of one snapshot.
function singleLines(file) {
  return [
    ['aggregate', file], ['aggregate', file, '--json'], ['aggregate', file, '--top', '0', '--scope', 'page'],
    ['aggregate', file, '--strict', '--scope', 'page', '--json'], ['aggregate', file, '--scope', 'auto'],
    ['aggregate', file, '--dom-attributes', '--json'], ['aggregate', file, '--by-allocation-site'],
    ['aggregate', file, '--detached'], ['aggregate', file, '--max-string-length', '4'],
    ['objects', file], ['objects', file, '--json', '--top', '5'], ['objects', file, 'Object', '--sort', 'shallow'],
    ['objects', file, '(string)', '--json'], ['why', file, 'Object'], ['why', file, 'Array', '--json', '--paths', '2'],
    ['why', file, '@1'], ['stats', file], ['stats', file, '--json'], ['aggregate', file, '--verbose'],
  ];
}

function pairLines(older, newer) {
  return [['diff', older, newer], ['diff', older, newer, '--json'], ['diff', older, newer, '--objects'],
    ['diff', older, newer, '--objects', '--json'], ['diff', older, newer, '--why'],
    ['diff', older, newer, '--why', '--json', '--scope', 'all'], ['leaks', older, newer],
    ['leaks', older, newer, '--json']];
}

function tripleLines([base, target, final]) {
  return [['leaks', base, target, final], ['leaks', base, target, final, '--json', '--fail-over-count', '10'],
    ['leaks', base, target, final, '--class', '(closure)']];
}

function helpLines() {
  return [['--help'], ...['aggregate', 'diff', 'report', 'objects', 'why', 'stats', 'leaks'].map((name) => [name, '--help']),
    ['aggregate'], ['aggregate', 'x', '--tpo', '3'], ['diff', 'x'], ['report', 'x', '--top', '3'], ['--version']];
}

function run(checkout, args) {
  const result = spawnSync(process.execPath, [path.join(checkout, 'bin', 'ovrelin.js'), ...args],
    { encoding: 'buffer', maxBuffer: 1 << 30 });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

const same = (a, b) => a.status === b.status && a.stdout.equals(b.stdout) && a.stderr.equals(b.stderr);

// The page's text with its time stamp made one.
const stamped = (html) => html.toString('utf8').replace(/"generated":"[^"]*"/, '"generated":"2000-01-01T00:00:00.000Z"');

// What Chromium shows of a page: screenshots at two widths and its text.
// `keep`: the ids of the earlier page's sections; a section it lacks (a new one) is left out.
async function drawn(context, html, file, keep) {
  fs.writeFileSync(file, html);
  const page = await context.newPage();
  await page.goto(`file://${file}`);
  const sections = await page.evaluate((ids) => [...document.querySelectorAll('section[id]')]
    .filter((section) => ids === null || ids.includes(section.id) || section.remove()).map((section) => section.id), keep);
  const shots = [];
  for (const viewport of [{ width: 1366, height: 768 }, { width: 390, height: 844 }]) {
    await page.setViewportSize(viewport);
    shots.push(await page.screenshot({ fullPage: true }));
  }
  const text = await page.evaluate(() => document.body.innerText);
  await page.close();
  return { shots, text, sections };
}

// A page's heap in Chromium: DOM elements, some of them detached.
function writeChromiumSnapshot(file) {
  return chromium.heapSnapshot(file, `<!doctype html><html><body><div id="app"></div><script>
      window.texts = Array.from({ length: 40 }, (_, i) => ['dup', 'licated'].join('') + (i % 4));
      for (let i = 0; i < 50; i++) document.getElementById('app').appendChild(document.createElement('p'));
      window.detached = [];
      for (let i = 0; i < 7; i++) {
        const section = document.createElement('section');
        section.appendChild(document.createElement('span'));
        document.body.appendChild(section);
        section.remove();
        window.detached.push(section);
      }
    </script></body></html>`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-compare-'));
  try {
    const inputs = writeInputs(dir);
    const data = path.join(root, 'bench', 'data');
    const bench = ['tiny', ...(options.skipLarge ? [] : ['small'])]
      .flatMap((name) => [path.join(data, `${name}.heapsnapshot`), path.join(data, `${name}.heapsnapshot.gz`)])
      .filter((file) => fs.existsSync(file));
    const fixtures = fs.readdirSync(path.join(root, 'test', 'fixtures')).filter((name) => name.endsWith('.heapsnapshot'))
      .map((name) => path.join(root, 'test', 'fixtures', name));
    const browser = chromium.skipReason() ? [] : [await writeChromiumSnapshot(path.join(dir, 'chromium.heapsnapshot'))];
    const singles = [inputs.page, inputs.tracked, ...browser, ...inputs.leaks.entries, ...fixtures, ...bench,
      ...options.files];
    const lines = [...helpLines(), ...singles.flatMap(singleLines),
      ...pairLines(inputs.leaks.entries[0], inputs.leaks.entries[1]), ...pairLines(inputs.page, inputs.tracked),
      ...tripleLines(inputs.leaks.entries), ...tripleLines(inputs.leaks.listeners)];
    if (bench.length >= 2) lines.push(...pairLines(bench[0], bench[1]));
    let differ = 0;
    for (const args of lines) {
      const expected = options.expect.includes(args[0]);
      if (!same(run(options.baseline, args), run(root, args))) {
        differ += expected ? 0 : 1;
        console.log(`${expected ? 'differs, as expected' : 'DIFFERS'}: ovrelin ${args.join(' ')}`);
      }
    }
    console.log(`${lines.length} command lines: ${differ} differ`);

    // The pages of the one-snapshot commands' inputs, and of the benchmark's small snapshot.
    const pages = [['report', inputs.page], ['report', inputs.tracked], ['report', '--diff', ...inputs.leaks.entries.slice(0, 2)],
      ['report', '--leaks', ...inputs.leaks.entries], ['report', bench[0]], ['report', browser[0], '--dom-attributes']]
      .filter((args) => !args.includes(undefined));
    if (chromium.skipReason()) {
      console.log(`pages not drawn: ${chromium.skipReason()}`);
      return;
    }
    const context = await chromium.launch();
    let pagesDiffer = 0;
    try {
      for (const args of pages) {
        const [before, after] = [options.baseline, root].map((checkout) => run(checkout, [...args, '-o', '-']));
        const differences = async () => {
          const old = await drawn(context, stamped(before.stdout), path.join(dir, 'old.html'), null);
          const now = await drawn(context, stamped(after.stdout), path.join(dir, 'new.html'), old.sections);
          return [old.text === now.text || 'its text', ...['laptop', 'phone']
            .map((width, at) => old.shots[at].equals(now.shots[at]) || `at ${width} width`)].filter((each) => each !== true);
        };
        // A page of thousands of rows may be taken before its layout settles: a difference is looked at twice.
        let found = await differences();
        if (found.length) found = await differences();
        if (found.length) pagesDiffer += 1;
        console.log(`${found.length ? `DIFFERS (${found.join(', ')})` : 'same'}: the page of ovrelin ` +
          args.join(' '));
      }
    } finally {
      await context.close();
    }
    console.log(`${pages.length} pages: ${pagesDiffer} differ`);
    process.exitCode = differ + pagesDiffer === 0 ? 0 : 1;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`compare-outputs: ${error.stack}`);
  process.exit(1);
});
