'use strict';
// Remakes the README's pictures: the leak of the README's walk-through as a
// diff report, one snapshot's report, and the live page of ovrelin serve on
// the two snapshots, shot in headless Chromium.
// Run from the repository: node docs/screenshot.js

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch } = require('../test/js/chromium');
const { startServe, exited } = require('../test/js/live-servers');

const root = path.resolve(__dirname, '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-docs-'));
const ovrelin = (...args) => execFileSync(process.execPath, [path.join(root, 'bin', 'ovrelin.js'), ...args],
  { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });

async function main() {
  execFileSync(process.execPath, ['-e', `
    const v8 = require('v8');
    class LeakyWidget { constructor(i) { this.index = i; this.label = 'widget-' + i; } }
    globalThis.widgets = [];
    for (let i = 0; i < 100; i++) widgets.push(new LeakyWidget(i));
    v8.writeHeapSnapshot('before.heapsnapshot');
    for (let i = 0; i < 300; i++) widgets.push(new LeakyWidget(100 + i));
    v8.writeHeapSnapshot('after.heapsnapshot');`], { cwd: work });
  ovrelin('report', '--diff', 'before.heapsnapshot', 'after.heapsnapshot', '-o', 'leak.html');
  ovrelin('report', 'after.heapsnapshot', '-o', 'after.html');

  const context = await launch({ viewport: { width: 1100, height: 900 } });
  try {
    const page = await context.newPage();
    for (const [html, png, height] of [['leak.html', 'report-diff.png', 900], ['after.html', 'report.png', 1000]]) {
      await page.setViewportSize({ width: 1100, height });
      await page.goto(`file://${path.join(work, html)}`);
      await page.screenshot({ path: path.join(__dirname, png) });
    }
    // What keeps the leak alive: the statistics, the grown classes' paths, and LeakyWidget's row opened.
    await page.setViewportSize({ width: 1100, height: 900 });
    await page.goto(`file://${path.join(work, 'leak.html')}`);
    await page.fill('#classes-filter', 'LeakyWidget');
    await page.click('#classes tbody tr.explained');
    await page.locator('#stats-section').evaluate((section) => section.scrollIntoView());
    await page.screenshot({ path: path.join(__dirname, 'report-why.png') });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`file://${path.join(work, 'leak.html')}`);
    await page.screenshot({ path: path.join(__dirname, 'report-phone.png') });
    await liveShots(context);
  } finally {
    await context.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The live page: a LeakyWidget opened in the summary, then one object with
// its retainers opened two levels.
async function liveShots(context) {
  const server = await startServe(['before.heapsnapshot', 'after.heapsnapshot'], work);
  try {
    const page = await context.newPage();
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.goto(server.url);
    await page.fill('#class-filter', 'LeakyWidget');
    const widgets = page.locator('.class-row[data-class="LeakyWidget"]');
    await widgets.locator('> .expander').click();
    const object = widgets.locator('.object-row').first();
    await object.locator('> .expander').click();
    const holds = object.locator('.tree-item').first();
    await holds.locator('> .expander').click();
    await holds.locator('.tree-item').first().waitFor();
    await page.screenshot({ path: path.join(__dirname, 'serve.png') });
    await object.locator('> .object-line .id-link').click();
    const first = page.locator('#retainers-tree > .tree-item').first();
    await first.locator('> .expander').click();
    await first.locator('.tree-item').first().locator('> .expander').click();
    await first.locator('.tree-item .tree-item').first().waitFor();
    await page.screenshot({ path: path.join(__dirname, 'serve-object.png') });
  } finally {
    server.child.kill('SIGINT');
    await exited(server.child);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
