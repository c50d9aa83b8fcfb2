'use strict';
// The system's Chromium (Debian: apt-get install chromium), found on PATH and
// driven by playwright-core, which never downloads a browser of its own.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NAMES = ['chromium', 'chromium-browser'];

function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of NAMES) {
      const file = path.join(dir || '.', name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        if (fs.statSync(file).isFile()) return file;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Why the browser tests cannot run, or null when they can. Under CI a
// missing Chromium is a failure, not a skip: .ci/run installs it.
function skipReason() {
  if (findChromium()) return null;
  const reason = 'no Chromium on PATH (Debian: apt-get install chromium)';
  if (process.env.CI) throw new Error(`${reason}, and CI must run the browser tests`);
  return reason;
}

// A browser context with a fresh profile; close() also removes the profile.
async function launch(options = {}) {
  const { chromium } = require('playwright-core');
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,  // Playwright passes --headless
    // Playwright passes --no-sandbox unless chromiumSandbox is true; Chromium
    // needs it only as root, where its sandbox refuses to start.
    chromiumSandbox: !(process.getuid?.() === 0),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    ...options,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(userDataDir, { recursive: true, force: true });
    }
  };
  return context;
}

// Writes to `file` the heap snapshot of a page of `html`, taken through the
// DevTools protocol after a garbage collection; with `tracked`, allocation
// tracking runs from before the page's script.
async function heapSnapshot(file, html, { tracked = false } = {}) {
  const context = await launch();
  try {
    const page = context.pages()[0] || (await context.newPage());
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    if (tracked) await cdp.send('HeapProfiler.startTrackingHeapObjects', { trackAllocations: true });
    await page.setContent(html);
    const chunks = [];
    cdp.on('HeapProfiler.addHeapSnapshotChunk', ({ chunk }) => chunks.push(chunk));
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    fs.writeFileSync(file, chunks.join(''));
  } finally {
    await context.close();
  }
  return file;
}

module.exports = { findChromium, skipReason, launch, heapSnapshot };
