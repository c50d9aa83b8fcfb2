'use strict';
// `ovrelin report`: the command (arguments, exit status, what it embeds) and
// the page itself in headless Chromium: one row per class, sorting, the
// filter, the chart, hostile class names shown as text, phone width.
// Screenshots go to build/test-artifacts/ (or $OVRELIN_TEST_ARTIFACTS).

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { pathToFileURL } = require('node:url');
const { spawnSync } = require('node:child_process');
const { aggregate } = require('ovrelin');
const { snapshotJson } = require('./snapshot-fixture');
const { renderHtml, classesModel, mainTable } = require('../../lib/report');
const chromium = require('./chromium');
const { writeLeakSnapshots } = require('./leak-workloads');

const root = path.resolve(__dirname, '..', '..');
const shim = path.join(root, 'bin', 'ovrelin.js');
const artifacts = process.env.OVRELIN_TEST_ARTIFACTS || path.join(root, 'build', 'test-artifacts');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-report-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const HOSTILE = '</script><img src=x onerror=alert(1)>';
const ODD = 'Odd \u2028<!-- & "quoted" \'name\' \u2029';

function ovrelin(...args) {
  const result = spawnSync(process.execPath, [shim, ...args], { encoding: 'utf8', cwd: dir });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

// A page whose window holds `count` objects of each class, each of `size` bytes.
function classesSnapshot(classes) {
  const nodes = [{ type: 'synthetic', name: '' }, { type: 'synthetic', name: '(GC roots)' },
    { type: 'object', name: 'Window', size: 8 }];
  const edges = [[0, 'shortcut', 'window', 2], [0, 'element', 1, 1]];
  for (const [name, size, count = 1] of classes) {
    for (let i = 0; i < count; i++) {
      edges.push([2, 'property', `p${nodes.length}`, nodes.length]);
      nodes.push({ type: 'object', name, size });
    }
  }
  return snapshotJson(nodes, edges);
}

// 30 classes of different sizes and counts, two with hostile names.
const manyClasses = [[HOSTILE, 5000, 2], [ODD, 64, 3]];
for (let i = 1; i <= 28; i++) manyClasses.push([`Class${String(i).padStart(2, '0')}`, 100 * i, 1 + (i % 5)]);
const single = write('many.heapsnapshot', classesSnapshot(manyClasses));
const singleRecords = JSON.parse(aggregate(single, 0, 0, false)).aggregate;

// Before and after: Grows and Arrives grow, Shrinks and Leaves shrink.
// Made up, their node ids name other objects in each: their pages take
// --unrelated, as snapshots of two processes would.
const before = write('before.heapsnapshot', classesSnapshot([['Grows', 100, 2], ['Shrinks', 400, 4],
  ['Leaves', 50, 1], ['Steady', 30, 3], [HOSTILE, 10, 1]]));
const after = write('after.heapsnapshot.gz', zlib.gzipSync(classesSnapshot([['Grows', 100, 9], ['Shrinks', 400, 1],
  ['Arrives', 70, 2], ['Steady', 30, 3], [HOSTILE, 10, 1]])));

// The data a page embeds, as its script reads it.
function embedded(html) {
  const match = html.match(/<script type="application\/json" id="report-data">([^]*?)<\/script>/);
  assert.ok(match, 'the page embeds its data');
  return { text: match[1], data: JSON.parse(match[1]) };
}

const byName = (records) => Object.fromEntries(records.map((r) => [r.constructor, r]));

test('the data is JSON that no class name can break out of, under a policy that loads nothing', () => {
  const html = renderHtml(classesModel(singleRecords, { title: HOSTILE, sources: [ODD] })).html;
  const { text, data } = embedded(html);
  assert.doesNotMatch(text, /[<>&\u2028\u2029]/);
  assert.deepStrictEqual(mainTable(data).rows.map((row) => row[0]).sort(), singleRecords.map((r) => r.constructor).sort());
  assert.strictEqual(data.title, HOSTILE);
  assert.strictEqual(data.sources[0], ODD);

  const page = html.replace(text, '');
  assert.ok(page.includes('<title>&#60;/script&#62;&#60;img src=x onerror=alert(1)&#62;</title>'));
  assert.strictEqual(page.match(/<script/g).length, 2, 'the data and the page script, nothing else');
  assert.doesNotMatch(page.replace(/<title>.*<\/title>/, ''), /<img|<link|<iframe|\ssrc=|\shref=|url\(|@import/i);
  const policy = page.match(/<meta http-equiv="Content-Security-Policy" content="([^"]+)">/)[1];
  assert.match(policy, /^default-src 'none'; /);
  assert.match(policy, /img-src data:/);
  // The hashes are those of the inline script and style, so only they run.
  const crypto = require('node:crypto');
  const sha = (body) => `'sha256-${crypto.createHash('sha256').update(body).digest('base64')}'`;
  const script = page.match(/<script>([^]*?)<\/script>/)[1];
  const style = page.match(/<style>([^]*?)<\/style>/)[1];
  assert.ok(policy.includes(`script-src ${sha(script)}`));
  assert.ok(policy.includes(`style-src ${sha(style)}`));
});

test('report FILE writes the page of aggregate() and report --diff the page of diff --json', () => {
  const one = ovrelin('report', single, '-o', 'one.html');
  assert.strictEqual(one.status, 0, one.stderr);
  assert.strictEqual(one.stdout, 'Wrote one.html (31 classes)\n');
  const { data } = embedded(fs.readFileSync(path.join(dir, 'one.html'), 'utf8'));
  assert.strictEqual(data.kind, 'classes');
  assert.deepStrictEqual(data.sources, [single]);
  assert.deepStrictEqual(data.sections.map((section) => section.kind),
    ['summary', 'bars', 'stack', 'paths', 'table', 'table', 'table']);
  assert.deepStrictEqual(data.sections.slice(-2).map((section) => section.title), ['Duplicated strings', 'Diagnoses']);
  const table = mainTable(data);
  assert.deepStrictEqual(table.columns.map((column) => column.label), ['Class', 'Retained size', 'Shallow size', 'Objects']);
  assert.deepStrictEqual(byName(table.rows.map(([constructor, retainedSize, shallowSize, count]) =>
    ({ constructor, count, shallowSize, retainedSize }))), byName(singleRecords));

  // --max-string-length goes to the analysis; '-o -' is standard output.
  const short = ovrelin('report', single, '--max-string-length', '3', '-o', '-');
  assert.strictEqual(short.status, 0, short.stderr);
  assert.ok(short.stdout.startsWith('<!DOCTYPE html>'));
  assert.deepStrictEqual(mainTable(embedded(short.stdout).data).rows.map((row) => row[0]).sort(),
    JSON.parse(aggregate(single, 3, 0, false)).aggregate.map((r) => r.constructor).sort());

  const diff = ovrelin('report', '--diff', before, after, '--unrelated');  // the default name
  assert.strictEqual(diff.status, 0, diff.stderr);
  const page = mainTable(embedded(fs.readFileSync(path.join(dir, 'report.html'), 'utf8')).data);
  const native = JSON.parse(ovrelin('diff', before, after, '--json').stdout).diffResult;
  const label = (name) => page.columns.findIndex((column) => column.label === name);
  const rows = Object.fromEntries(page.rows.map((row) => [row[0], row]));
  // Every class of either snapshot, with the native command's changes.
  const names = new Set([...native.aggregate1, ...native.aggregate2].map((r) => r.constructor));
  assert.deepStrictEqual(Object.keys(rows).sort(), [...names].sort());
  for (const change of native.diff) {
    const row = rows[change.constructor];
    assert.deepStrictEqual([row[label('Objects change')], row[label('Shallow change')], row[label('Retained change')]],
      [change.count, change.shallowSize, change.retainedSize], change.constructor);
  }
  assert.strictEqual(rows.Steady[label('Retained change')], 0);
  assert.deepStrictEqual([rows.Arrives[label('Objects (old)')], rows.Leaves[label('Objects (new)')]], [0, 0]);
});

test('usage errors exit 2, failures 1, help 0; --help lists report', () => {
  const usage = [
    [['report'], 'missing the snapshot FILE'],
    [['report', single, single], `unexpected argument '${single}'`],
    [['report', '--diff', single], 'report --diff needs two snapshots, OLD and NEW'],
    [['report', single, '--top', '3'], "unknown option '--top'"],
    [['report', single, '-o'], "option '-o' needs a value"],
    [['report', single, '--output='], "option '--output' needs a file name"],
    [['report', single, '--max-string-length', '-1'], "option '--max-string-length' needs a whole number"],
    [['report', single, '--verbose=yes'], "option '--verbose' takes no value"],
    [['report', '--diff', before, after, '--max-string-length', '4'], "'--max-string-length' does not go with --diff"],
  ];
  for (const [args, problem] of usage) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 2, args.join(' '));
    assert.strictEqual(result.stdout, '');
    const [first, second, ...rest] = result.stderr.split('\n');
    assert.ok(first.startsWith('ovrelin: ') && first.includes(problem), `${args.join(' ')}: ${first}`);
    assert.match(second, /^Usage: ovrelin report /);
    assert.deepStrictEqual(rest, ['']);
  }

  const missing = path.join(dir, 'missing.heapsnapshot');
  const failures = [
    [['report', missing], `ovrelin: cannot read ${missing}: no such file or directory`],
    [['report', '--diff', before, missing], `ovrelin: cannot read ${missing}: no such file or directory`],
    [['report', single, '-o', path.join(dir, 'no-such-dir', 'r.html')], 'ovrelin: cannot write '],
  ];
  for (const [args, message] of failures) {
    const result = ovrelin(...args);
    assert.strictEqual(result.status, 1, args.join(' '));
    assert.strictEqual(result.stdout, '');
    assert.ok(result.stderr.includes(message), `${args.join(' ')}:\n${result.stderr}`);
  }
  assert.ok(!fs.existsSync(path.join(dir, 'no-such-dir')));

  const help = ovrelin('report', '--help');
  assert.strictEqual(help.status, 0);
  for (const text of ['Usage: ovrelin report FILE', '--diff', '-o, --output FILE', '--max-string-length N']) {
    assert.ok(help.stdout.includes(text), text);
  }
  const top = ovrelin('--help');
  assert.strictEqual(top.status, 0);
  assert.match(top.stdout, /\n {2}aggregate FILE .*\n {2}diff OLD NEW .*\n {2}report FILE .*\n {2}report --diff OLD NEW\n/);
  assert.match(top.stdout, /Exit status: 0 on success/);
});

// --- In the browser -------------------------------------------------------

const skip = chromium.skipReason() || false;

async function openPage(context, file, viewport) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const events = { dialogs: [], errors: [], requests: [] };
  page.on('dialog', (dialog) => {
    events.dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', (error) => events.errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') events.errors.push(message.text());
  });
  page.on('request', (request) => events.requests.push(request.url()));
  await page.goto(pathToFileURL(file).href);
  return { page, events };
}

const columnTexts = (page, index) => page.$$eval(`#classes tbody tr:not([hidden]) td:nth-child(${index + 1})`,
  (cells) => cells.map((cell) => cell.textContent));
const count = (text) => Number(text.replace(/,/g, ''));

test('the page in Chromium: rows, sorting, filter, chart, hostile names, phone width', { skip }, async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  t.diagnostic(`screenshots in ${artifacts}`);
  const file = path.join(dir, 'browser.html');
  assert.strictEqual(ovrelin('report', single, '-o', file).status, 0);
  const context = await chromium.launch();
  t.after(() => context.close());
  const { page, events } = await openPage(context, file, { width: 1366, height: 768 });

  // One row per class, largest retained size first.
  const names = await columnTexts(page, 0);
  assert.deepStrictEqual([...names].sort(), singleRecords.map((r) => r.constructor).sort());
  const byRetained = [...singleRecords].sort((a, b) => b.retainedSize - a.retainedSize || (a.constructor < b.constructor ? -1 : 1));
  assert.strictEqual(names[0], byRetained[0].constructor);
  assert.strictEqual(await page.textContent('#classes-shown'), '31 classes');
  assert.strictEqual(await page.textContent('#scope'), 'Scope: every object of the snapshot (--scope all)');

  // The hostile name is text in the table, the chart and the title; nothing ran or loaded.
  assert.ok(names.includes(HOSTILE) && names.includes(ODD));
  const labels = await page.$$eval('#chart .bar-label', (spans) => spans.map((span) => span.textContent));
  assert.ok(labels.includes(HOSTILE));
  assert.strictEqual(await page.locator('img').count(), 0);
  assert.deepStrictEqual(events.dialogs, []);
  assert.deepStrictEqual(events.requests, [pathToFileURL(file).href]);
  assert.deepStrictEqual(events.errors, [], 'no script error and no policy violation');
  // The hashed style applied too.
  assert.strictEqual(await page.$eval('th button', (button) => getComputedStyle(button).cursor), 'pointer');

  // The chart: the top 20 by retained size, bars shrinking with the value.
  assert.deepStrictEqual(labels, byRetained.slice(0, 20).map((r) => r.constructor));
  const widths = await page.$$eval('#chart .bar', (bars) => bars.map((bar) => bar.getBoundingClientRect().width));
  assert.ok(widths[0] > 200 && widths.every((width, i) => i === 0 || width <= widths[i - 1]), String(widths));
  await page.screenshot({ path: path.join(artifacts, 'report-laptop.png'), fullPage: true });

  // Sorting: a number column largest first, again smallest first; names A to Z.
  const objectsOf = Object.fromEntries(singleRecords.map((r) => [r.constructor, r.count]));
  await page.click('th:nth-child(4) button');
  let objects = (await columnTexts(page, 3)).map(count);
  assert.deepStrictEqual(objects, [...objects].sort((a, b) => b - a));
  assert.deepStrictEqual((await columnTexts(page, 0)).map((name) => objectsOf[name]), objects);
  assert.strictEqual(await page.getAttribute('th:nth-child(4)', 'aria-sort'), 'descending');
  await page.click('th:nth-child(4) button');
  objects = (await columnTexts(page, 3)).map(count);
  assert.deepStrictEqual(objects, [...objects].sort((a, b) => a - b));
  assert.strictEqual(await page.getAttribute('th:nth-child(4)', 'aria-sort'), 'ascending');
  await page.click('th:nth-child(1) button');
  const sortedNames = await columnTexts(page, 0);
  assert.deepStrictEqual(sortedNames, [...sortedNames].sort((a, b) => a.localeCompare(b)));
  assert.strictEqual(await page.getAttribute('th:nth-child(1)', 'aria-sort'), 'ascending');
  assert.strictEqual(await page.getAttribute('th:nth-child(4)', 'aria-sort'), null);

  // The filter: text anywhere in the name, in any case.
  await page.fill('#classes-filter', 'CLASS1');
  const filtered = await columnTexts(page, 0);
  assert.deepStrictEqual(filtered, sortedNames.filter((name) => name.toLowerCase().includes('class1')));
  assert.strictEqual(filtered.length, 10);
  assert.strictEqual(await page.textContent('#classes-shown'), '10 of 31 classes');
  await page.fill('#classes-filter', 'onerror');
  assert.deepStrictEqual(await columnTexts(page, 0), [HOSTILE]);
  await page.fill('#classes-filter', 'no such class');
  assert.deepStrictEqual(await columnTexts(page, 0), []);
  await page.fill('#classes-filter', '');
  assert.strictEqual((await columnTexts(page, 0)).length, 31);

  // A phone: nothing wider than the screen but the table, which scrolls in its frame.
  await page.setViewportSize({ width: 390, height: 844 });
  const fits = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    screen: window.innerWidth,
    chart: document.getElementById('chart').getBoundingClientRect().right,
    frame: document.querySelector('.table-wrap').getBoundingClientRect().right,
  }));
  assert.ok(fits.page <= fits.screen && fits.chart <= fits.screen && fits.frame <= fits.screen, JSON.stringify(fits));
  await page.screenshot({ path: path.join(artifacts, 'report-phone.png'), fullPage: true });
  assert.deepStrictEqual(events.errors, []);
});

test('the diff page in Chromium: growth and shrink in two colours, every class a row', { skip }, async (t) => {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(dir, 'diff.html');
  assert.strictEqual(ovrelin('report', '--diff', before, after, '-o', file, '--unrelated').status, 0);
  const context = await chromium.launch();
  t.after(() => context.close());
  const { page, events } = await openPage(context, file, { width: 1366, height: 768 });

  assert.deepStrictEqual((await columnTexts(page, 0)).sort(),
    ['Arrives', 'Grows', 'Leaves', 'Shrinks', 'Steady', HOSTILE, 'Window'].sort());
  const bars = await page.$$eval('#chart .bar-row', (rows) => rows.map((row) => ({
    name: row.querySelector('.bar-label').textContent,
    value: row.querySelector('.bar-value').textContent,
    colour: getComputedStyle(row.querySelector('.bar')).backgroundColor,
  })));
  // Largest change first, either way; unchanged classes have no bar.
  assert.deepStrictEqual(bars.map((bar) => bar.name), ['Shrinks', 'Grows', 'Window', 'Arrives', 'Leaves']);
  assert.deepStrictEqual(bars.map((bar) => bar.value), ['-1.2 KiB', '+700 B', '-410 B', '+140 B', '-50 B']);
  const colours = new Set(bars.map((bar) => bar.colour));
  assert.strictEqual(colours.size, 2);
  assert.deepStrictEqual(bars.map((bar) => bar.colour === bars[0].colour), [true, false, true, false, true]);
  assert.deepStrictEqual(events.errors, []);
  assert.deepStrictEqual(events.dialogs, []);
  await page.screenshot({ path: path.join(artifacts, 'report-diff.png'), fullPage: true });
});

test('a report of more classes than the page shows at once: the first 1000, then all', { skip }, async (t) => {
  const records = Array.from({ length: 1234 }, (_, i) => ({ constructor: `Class${i}`, count: 1 + (i % 7),
    shallowSize: 10 * i, retainedSize: 10 * i }));
  const file = write('large.html', renderHtml(classesModel(records, { title: 'large' })).html);
  const context = await chromium.launch();
  t.after(() => context.close());
  const { page, events } = await openPage(context, file, { width: 1366, height: 768 });
  let names = await columnTexts(page, 0);
  assert.strictEqual(names.length, 1000);
  assert.deepStrictEqual(names.slice(0, 2), ['Class1233', 'Class1232']);
  assert.strictEqual(await page.textContent('#classes-shown'), '1,234 classes, the first 1,000 shown');
  // Sorting picks the first 1000 of all rows, not of those shown.
  await page.click('th:nth-child(2) button');
  assert.deepStrictEqual((await columnTexts(page, 0)).slice(0, 2), ['Class0', 'Class1']);
  await page.click('.show-all');
  names = await columnTexts(page, 0);
  assert.deepStrictEqual([...names].sort(), records.map((r) => r.constructor).sort());
  assert.strictEqual(await page.isVisible('.show-all'), false);
  // Sizes read as the command prints them, halfway rounded to even: 1280 B is 1.2 KiB.
  const retained = await page.$$eval('#classes tbody tr', (rows) => rows
    .filter((row) => row.cells[0].textContent === 'Class128').map((row) => row.cells[1].textContent));
  assert.deepStrictEqual(retained, ['1.2 KiB']);
  await page.fill('#classes-filter', 'class12');
  assert.strictEqual((await columnTexts(page, 0)).length, 1 + 10 + 34);  // Class12, Class120-129, Class1200-1233
  assert.strictEqual(await page.textContent('#classes-shown'), '45 of 1,234 classes');
  assert.deepStrictEqual(events.errors, []);
});

// --- What keeps objects alive ----------------------------------------------

test('the embedded paths are bounded: 20 classes, 5 objects each, a long path cut in the middle', () => {
  const { withRetention, PATH_CLASSES, OBJECTS_PER_CLASS } = require('../../lib/report/model');
  const object = (id) => ({ id, className: 'Node', name: 'Node', type: 'object', selfSize: 8, retainedSize: id,
    distance: 1 });
  const steps = Array.from({ length: 100 }, (_, at) => ({ holder: object(at + 1), edge: { label: `.s${at}` } }));
  const explained = { object: object(1000), strong: true, paths: [steps, steps] };
  const classes = Array.from({ length: 30 }, (_, at) => ({ className: `C${at}`,
    objects: Array.from({ length: 9 }, () => explained) }));
  const statistics = { totalSize: 10, objectCount: 1, native: 1, code: 2, strings: 3, jsArrays: 0, system: 0,
    other: 4 };
  const { sections } = withRetention(classesModel([]), { statistics, classes, title: 't' });
  assert.deepStrictEqual(sections.map((section) => section.kind), ['summary', 'bars', 'stack', 'paths', 'table']);
  const [retention, shown] = ['paths', 'stack'].map((kind) => sections.find((section) => section.kind === kind));
  assert.strictEqual(retention.classes.length, PATH_CLASSES);
  assert.ok(retention.classes.every((entry) => entry.objects.length === OBJECTS_PER_CLASS));
  const { path: cut } = retention.classes[0].objects[0];
  assert.deepStrictEqual(cut.map((step) => step.elided ?? step.label).filter((at) => typeof at === 'number'), [60]);
  assert.deepStrictEqual([cut[0].label, cut[cut.length - 1].label, cut.length], ['.s0', '.s99', 41]);
  assert.deepStrictEqual(shown.parts.map((part) => part.size), [0, 3, 2, 1, 0, 4]);
});

test('the page in Chromium: the statistics chart, the paths of the top classes, a row that opens its objects',
  { skip }, async (t) => {
    const file = path.join(dir, 'why.html');
    assert.strictEqual(ovrelin('report', single, '-o', file).status, 0);
    const context = await chromium.launch();
    t.after(() => context.close());
    const { page, events } = await openPage(context, file, { width: 1366, height: 768 });

    assert.strictEqual(await page.isVisible('#stats-section'), true);
    const legend = await page.$$eval('#stats-legend li', (items) => items.map((item) => item.textContent));
    assert.strictEqual(legend.length, 8);
    assert.match(legend[6], /^Total, [\d,]+ objects/);
    assert.match(legend[7], /^Extra native bytes0 B$/);
    const [bar, pieces] = await page.$eval('#stats-bar', (node) => [node.getBoundingClientRect().width,
      [...node.children].reduce((sum, piece) => sum + piece.getBoundingClientRect().width, 0)]);
    assert.ok(Math.abs(bar - pieces) < 2, `${bar} ${pieces}`);

    // The top classes by retained size, each with the path of its largest object.
    const byRetained = [...singleRecords].sort((a, b) => b.retainedSize - a.retainedSize);
    const headings = await page.$$eval('#paths .why h3', (items) => items.map((item) => item.textContent));
    assert.deepStrictEqual(headings, byRetained.slice(0, 20).map((r) => r.constructor));
    // The window's path is .window from the root; the hostile class's continues to it, as text.
    const steps = await page.$$eval('#paths .why', (items) => items.map((item) =>
      [...item.querySelectorAll('.step')].map((step) => step.textContent)));
    assert.match(steps[0][steps[0].length - 1], /^\.window → Window @\d+ /);
    const hostile = steps[headings.indexOf(HOSTILE)];
    assert.match(hostile[hostile.length - 2], /^\.window → Window @/);
    assert.ok(/^\.p\d+ → /.test(hostile[hostile.length - 1]) && hostile[hostile.length - 1].includes(`→ ${HOSTILE} @`));

    // A click on the hostile class's row opens its two objects, shown as text.
    assert.strictEqual(await page.isVisible('#objects-section'), false);
    await page.fill('#classes-filter', 'onerror');
    await page.click('#classes tbody tr.explained');
    assert.strictEqual(await page.isVisible('#objects-section'), true);
    assert.strictEqual(await page.textContent('#objects-title'), `The 2 largest objects of ${HOSTILE}`);
    const holders = await page.$$eval('#objects .why', (items) => items.map((item) =>
      item.querySelector('.step:last-child .holder').textContent));
    assert.strictEqual(holders.length, 2);
    assert.ok(holders.every((holder) => holder.startsWith(`${HOSTILE} @`)));
    // Beyond the top 20 a row opens nothing.
    await page.fill('#classes-filter', '');
    const explained = await page.$$eval('#classes tbody tr.explained', (rows) => rows.length);
    assert.strictEqual(explained, 20);
    assert.strictEqual(await page.locator('img').count(), 0);
    assert.deepStrictEqual(events.dialogs, []);
    assert.deepStrictEqual(events.errors, []);
    await page.screenshot({ path: path.join(artifacts, 'report-why.png'), fullPage: true });
  });

test('the diff page in Chromium: the paths of the classes that grew, their object that grew most', { skip }, async (t) => {
  const file = path.join(dir, 'diff-why.html');
  assert.strictEqual(ovrelin('report', '--diff', before, after, '-o', file, '--unrelated').status, 0);
  const context = await chromium.launch();
  t.after(() => context.close());
  const { page, events } = await openPage(context, file, { width: 1366, height: 768 });
  assert.match(await page.textContent('#paths-title'), /grew most/);
  assert.deepStrictEqual(await page.$$eval('#paths .why h3', (items) => items.map((item) => item.textContent)),
    ['Grows', 'Arrives']);
  await page.fill('#classes-filter', 'Grows');
  await page.click('#classes tbody tr.explained');
  assert.strictEqual(await page.textContent('#objects-title'), 'The object of Grows that grew most');
  assert.match(await page.textContent('#objects .step:last-child'), /^\.p\d+ → Grows @\d+ /);
  assert.deepStrictEqual(events.errors, []);
});

test('the leak page in Chromium: the verdict, a row and an entry per finding, each with the path to its owner',
  { skip }, async (t) => {
    const files = writeLeakSnapshots(dir, ['map-cache'])['map-cache'];
    const file = path.join(dir, 'leaks.html');
    const written = ovrelin('report', '--leaks', ...files, '-o', file, '--fail-over-count', '100');
    assert.strictEqual(written.status, 3, written.stderr);
    const report = JSON.parse(ovrelin('leaks', ...files, '--json').stdout);
    assert.strictEqual(written.stdout, `Wrote ${file} (${report.findingCount} finding${report.findingCount === 1 ? ''
      : 's'})\n`);
    // Snapshots of another process stop the page, as they stop leaks.
    const unrelated = ovrelin('report', '--leaks', files[0], single, files[2], '-o', file);
    assert.strictEqual(unrelated.status, 4);
    assert.match(unrelated.stderr, /do not look like snapshots of one process/);
    assert.strictEqual(ovrelin('report', '--leaks', files[0], files[1]).status, 2);
    assert.match(ovrelin('report', single, '--include-internal').stderr, /option '--include-internal' needs --leaks/);

    const context = await chromium.launch();
    t.after(() => context.close());
    const { page, events } = await openPage(context, file, { width: 1366, height: 768 });
    assert.strictEqual(await page.textContent('#summary .card:first-child .card-value'), 'Leak');
    assert.match(await page.textContent('#summary .card:first-child'), /Leak: 1 finding over the thresholds/);
    assert.deepStrictEqual(await columnTexts(page, 0), report.findings.map((finding, at) =>
      `${at + 1}. ${finding.owner.className} ${finding.holderEdge.label}`));
    assert.strictEqual(await page.textContent('#classes-shown'), `${report.findingCount} finding${
      report.findingCount === 1 ? '' : 's'}`);
    const entries = await page.$$eval('#paths .why', (items) => items.map((item) => ({
      heading: item.querySelector('h3').textContent,
      steps: [...item.querySelectorAll('.path .step')].map((step) => step.textContent),
      lines: [...item.querySelectorAll('.members')].map((line) => line.textContent),
    })));
    assert.strictEqual(entries.length, report.findings.length);
    const [first] = report.findings;
    assert.strictEqual(entries[0].heading, '1. Map .responseCache');
    // The root, then a step per edge, down to the owner.
    assert.strictEqual(entries[0].steps.length, first.path.length + 1);
    assert.ok(entries[0].steps.at(-1).startsWith(`.responseCache → Map @${first.owner.id}`), entries[0].steps.at(-1));
    assert.ok(entries[0].lines.some((line) => line.startsWith(`Cut (internal) table of Map @${first.owner.id}: frees `)));
    assert.ok(entries[0].lines.some((line) => line.startsWith('Holds: CacheEntry ×200 ')), entries[0].lines.join('\n'));
    // A finding's row opens its owner.
    await page.click('#classes tbody tr.explained');
    assert.match(await page.textContent('#objects .step:last-child'), /→ Map @\d+ /);
    assert.deepStrictEqual(events.errors, []);
    assert.deepStrictEqual(events.requests, [pathToFileURL(file).href]);
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'report-leaks.png'), fullPage: true });
  });
