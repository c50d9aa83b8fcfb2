'use strict';
// ovrelin serve: the token and the Host check over plain HTTP, one session
// of the page in Chromium (a class, an object, its retainers two levels
// down, a retainer ignored, an id followed and back), and how it stops.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const chromium = require('./chromium');
const { pageSnapshot } = require('./snapshot-fixture');
const { groupAlive, exited, startServe } = require('./live-servers');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-serve-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A Node.js heap in which Held is held twice: by FirstHolder, the shorter
// path, and through SecondHolder's object.
const HELD = path.join(dir, 'held.heapsnapshot');
execFileSync(process.execPath, ['-e', `
  class Held { constructor() { this.payload = 'held-payload'; } }
  class FirstHolder { constructor(held) { this.held = held; } }
  class SecondHolder { constructor(held) { this.via = { held }; } }
  // In a function: a variable of the script would hold Held on a path of its own.
  (() => {
    const held = new Held();
    globalThis.first = new FirstHolder(held);
    globalThis.second = new SecondHolder(held);
  })();
  require('v8').writeHeapSnapshot(${JSON.stringify(HELD)});`]);
const SMALL = path.join(dir, 'small.heapsnapshot');
fs.writeFileSync(SMALL, pageSnapshot());
// Its ids named by other classes, as another process's would be.
const OTHER = path.join(dir, 'other.heapsnapshot');
fs.writeFileSync(OTHER, pageSnapshot('Baz'));

// A GET of `url` with `headers`: { status, headers, body }.
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    }).on('error', reject);
  });
}

async function stopped(server, how) {
  if (how === 'SIGINT') server.child.kill('SIGINT');
  else server.child.stdin.end();
  const { code, signal } = await exited(server.child);
  assert.deepStrictEqual({ code, signal }, { code: 0, signal: null }, `${how}: ${server.stderr()}`);
  assert.strictEqual(groupAlive(server.child.pid), false, `${how}: a process of the server is left`);
}

test('the token: 403 without it, a cookie for it, the Host checked, only GET, no CORS', async () => {
  const server = await startServe([SMALL], dir);
  try {
    const { base, url } = server;
    const port = new URL(base).port;
    assert.strictEqual((await get(`${base}/`)).status, 403);
    assert.strictEqual((await get(`${base}/api/classes`)).status, 403);
    assert.strictEqual((await get(`${base}/?token=not-the-token`)).status, 403);

    const entered = await get(url);
    assert.strictEqual(entered.status, 303);
    assert.strictEqual(entered.headers.location, '/');
    const [cookie] = entered.headers['set-cookie'];
    assert.match(cookie, /; HttpOnly; SameSite=Strict; Path=\//);
    const headers = { cookie: cookie.split(';')[0] };

    const page = await get(`${base}/`, headers);
    assert.strictEqual(page.status, 200);
    assert.match(page.headers['content-security-policy'],
      /^default-src 'none'; script-src 'sha256-.*connect-src 'self'/);
    assert.ok(!page.body.includes(dir), 'the page holds no folder of the machine');
    assert.ok(page.body.includes('small.heapsnapshot'));
    const classes = await get(`${base}/api/classes`, { ...headers, origin: 'http://evil.example' });
    assert.strictEqual(classes.status, 200);
    assert.strictEqual(classes.headers['access-control-allow-origin'], undefined);
    assert.ok(JSON.parse(classes.body).aggregate.some((record) => record.constructor === 'Window'));

    // A name rebound to 127.0.0.1 reaches nothing, whatever it carries.
    for (const host of ['evil.example', `evil.example:${port}`, `127.0.0.1:${Number(port) + 1}`]) {
      assert.strictEqual((await get(`${base}/api/classes`, { ...headers, host })).status, 403, host);
    }
    assert.strictEqual((await get(`http://localhost:${port}/api/classes`, headers)).status, 200);
    const failures = [
      [`${base}/api/edges?id=123456`, 404, 'ERR_OVRELIN_NO_OBJECT'],
      [`${base}/api/edges?id=x`, 400, 'ERR_INVALID_ARG_VALUE'],
      [`${base}/api/compare`, 400, 'ERR_INVALID_ARG_VALUE'],
      [`${base}/api/nothing`, 404, undefined],
    ];
    for (const [address, status, code] of failures) {
      const answer = await get(address, headers);
      assert.strictEqual(answer.status, status, address);
      assert.strictEqual(JSON.parse(answer.body).code, code, address);
    }
    await new Promise((resolve, reject) => {
      const request = http.request(`${base}/api/classes`, { method: 'POST', headers }, (response) => {
        assert.strictEqual(response.statusCode, 405);
        response.resume().on('end', resolve);
      });
      request.on('error', reject);
      request.end();
    });
  } finally {
    await stopped(server, 'SIGINT');
  }
});

// The cookie headers of a request, once the printed address has been opened.
async function entered(server) {
  const [cookie] = (await get(server.url)).headers['set-cookie'];
  return { cookie: cookie.split(';')[0] };
}

test('the comparison and the findings: of snapshots of one process, and of two that are not, refused without ' +
  '--unrelated',
  async () => {
    const cases = [
      { files: [SMALL, SMALL, SMALL], status: 200, rows: [] },
      { files: [SMALL, OTHER], status: 409, code: 'ERR_OVRELIN_UNRELATED' },
      { files: [SMALL, OTHER, '--unrelated'], status: 200, rows: ['Baz', 'Foo'] },
    ];
    for (const { files, status, code, rows } of cases) {
      const server = await startServe(files, dir);
      try {
        const headers = await entered(server);
        const answer = await get(`${server.base}/api/compare`, headers);
        assert.strictEqual(answer.status, status, files.join(' '));
        const body = JSON.parse(answer.body);
        if (code) {
          assert.strictEqual(body.code, code);
          assert.match(body.error, /^small\.heapsnapshot and other\.heapsnapshot do not look like .*--unrelated/);
          continue;
        }
        assert.deepStrictEqual(body.map((row) => row.className).sort(), rows);
        if (rows.length === 0) {
          // The findings of three, as the leak report's sections: none, and the verdict passes.
          const sections = JSON.parse((await get(`${server.base}/api/leaks`, headers)).body);
          const verdict = sections.find((section) => section.kind === 'summary').cards[0];
          assert.deepStrictEqual([verdict.label, verdict.value], ['Verdict', 'Passed']);
          continue;
        }
        const changes = JSON.parse((await get(`${server.base}/api/compare/objects?class=Baz`, headers)).body);
        assert.deepStrictEqual([changes.newCount, changes.deletedCount, changes.newObjects[0].className],
          [2, 0, 'Baz']);
      } finally {
        await stopped(server, 'SIGINT');
      }
    }
  });

test('it stops with exit 0 on SIGINT, when its standard input ends, and after --idle-timeout', async () => {
  await stopped(await startServe([SMALL], dir), 'SIGINT');
  await stopped(await startServe([SMALL, SMALL], dir), 'stdin');
  const idle = await startServe([SMALL, '--idle-timeout', '1'], dir);
  assert.deepStrictEqual(await exited(idle.child), { code: 0, signal: null });
  assert.strictEqual(groupAlive(idle.child.pid), false);
});

const skip = chromium.skipReason() || false;

test('the page in Chromium: a class, an object, its retainers, a retainer ignored, an id followed, back', { skip },
  async (t) => {
    const server = await startServe([HELD], dir);
    const context = await chromium.launch();
    t.after(async () => {
      await context.close();
      await stopped(server, 'SIGINT');
    });
    const page = await context.newPage();
    const errors = [];
    const elsewhere = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    page.on('request', (request) => {
      if (!request.url().startsWith(server.base)) elsewhere.push(request.url());
    });
    await page.goto(server.url);
    assert.strictEqual(new URL(page.url()).search, '', 'the token left the address');

    // Summary: the class opens to its objects, an object to what it holds and what holds it.
    await page.fill('#class-filter', 'Held');
    const heldClass = page.locator('.class-row[data-class="Held"]');
    await heldClass.locator('> .expander').click();
    const object = heldClass.locator('.object-row').first();
    await object.locator('> .expander').click();
    await assert.doesNotReject(object.locator('.group', { hasText: 'Held by' }).waitFor());
    const heldId = await object.getAttribute('data-id');

    // The object: its path through FirstHolder, its retainers two levels down.
    await object.locator('> .object-line .id-link').click();
    await page.waitForSelector('#path');
    assert.strictEqual(new URL(page.url()).searchParams.get('id'), heldId);
    const pathText = () => page.textContent('#path');
    assert.match(await pathText(), /\.first → FirstHolder @\d+.*\.held → Held @/s);
    const first = page.locator('#retainers-tree > .tree-item').first();
    await first.waitFor();
    // Each holder with the line of its class's code, and its distance.
    assert.match(await first.locator('> .object-line').textContent(),
      /^\.held → FirstHolder @\d+ \S+:\d+:\d+ distance \d+/);
    await first.locator('> .expander').click();
    const second = first.locator('> .tree > .tree-item').first();
    await second.waitFor();
    assert.match(await second.locator('> .object-line').textContent(), /^\.first → global\b.* @\d+/);
    await second.locator('> .expander').click();
    await first.locator('> .tree > .tree-item > .tree > .tree-item').first().waitFor();

    // Ignoring FirstHolder: the path goes through SecondHolder.
    await first.locator('> .object-line .ignore').click();
    await page.waitForSelector('#ignored');
    await page.waitForFunction(() => document.querySelector('#path')?.textContent.includes('.second'));
    const ignored = await pathText();
    assert.match(ignored, /\.second → SecondHolder @\d+.*\.via → Object @\d+.*\.held → Held @/s);
    assert.doesNotMatch(ignored, /FirstHolder/);
    const ignoredAddress = page.url();

    // An id of the path is a link; back goes back to the path that ignores.
    const holder = page.locator('#path .step', { hasText: 'SecondHolder' }).locator('.id-link');
    const holderId = (await holder.textContent()).slice(1);
    await holder.click();
    await page.waitForFunction((id) => document.querySelector('#object-view-title')?.textContent.startsWith(`@${id} `),
      holderId);
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('#ignored'));
    assert.strictEqual(page.url(), ignoredAddress);
    assert.match(await pathText(), /SecondHolder/);

    // The other views draw: the containment from the root, the statistics.
    await page.click('#nav a[data-view="containment"]');
    await page.locator('#containment > .tree-item').first().waitFor();
    await page.click('#nav a[data-view="statistics"]');
    await page.waitForSelector('#stats-bar');
    await page.click('#nav a[data-view="diagnoses"]');
    await page.waitForSelector('#diagnoses');
    assert.deepStrictEqual(errors, []);
    assert.deepStrictEqual(elsewhere, []);
  });
