'use strict';
// ovrelin mcp, in one session of the SDK's own client over a pipe: the
// tools and their schemas, a fixture opened and asked, two diffed, closed,
// a bad argument and an unknown id; then how it stops.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { pageSnapshot } = require('./snapshot-fixture');
const { BIN, groupAlive, exited } = require('./live-servers');
const { OPTIONS } = require('../../lib/options');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrelin-mcp-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const BEFORE = path.join(dir, 'before.heapsnapshot');
const AFTER = path.join(dir, 'after.heapsnapshot');
fs.writeFileSync(BEFORE, pageSnapshot('Foo'));
fs.writeFileSync(AFTER, pageSnapshot('Baz'));

test('one session: the tools, a snapshot opened and asked, two diffed, closed, and the failures', async (t) => {
  const transport = new StdioClientTransport({ command: process.execPath, args: [BIN, 'mcp'], cwd: dir,
    stderr: 'pipe' });
  const client = new Client({ name: 'ovrelin-test', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    return { failed: result.isError === true, value: JSON.parse(result.content[0].text) };
  };
  const answer = async (name, args) => {
    const { failed, value } = await call(name, args);
    assert.strictEqual(failed, false, `${name}: ${JSON.stringify(value)}`);
    return value;
  };

  // The tools, each argument's schema from the option table.
  const { tools } = await client.listTools();
  assert.deepStrictEqual(tools.map((tool) => tool.name), ['open_snapshot', 'close_snapshot', 'list_snapshots',
    'classes', 'objects', 'show_object', 'retainer_paths', 'dominators', 'statistics', 'diagnose', 'diff',
    'find_leaks']);
  const schemaOf = (name) => tools.find((tool) => tool.name === name).inputSchema;
  const limit = OPTIONS.find((option) => option.name === 'limit');
  assert.deepStrictEqual(schemaOf('objects').properties.limit,
    { ...limit.kind.schema, description: limit.about, default: limit.default });
  assert.strictEqual(schemaOf('show_object').properties.limit.default, 50);
  assert.deepStrictEqual(schemaOf('retainer_paths').required, ['snapshot', 'id']);
  assert.deepStrictEqual(schemaOf('objects').properties.scope.enum, ['page', 'all', 'auto']);

  // One snapshot, asked.
  const { snapshot: before } = await answer('open_snapshot', { path: 'before.heapsnapshot' });
  const classes = await answer('classes', { snapshot: before, limit: 2 });
  assert.deepStrictEqual(classes.aggregate.map((record) => record.constructor), ['Window', 'Foo']);
  assert.strictEqual(classes.count, 4);
  const objects = await answer('objects', { snapshot: before, className: 'Foo', limit: 1 });
  assert.deepStrictEqual([objects.count, objects.objects.length, objects.objects[0].id], [2, 1, 7]);
  const shown = await answer('show_object', { snapshot: before, id: 5 });
  assert.deepStrictEqual(shown.edges.map((edge) => [edge.label, edge.target.id]), [['.a', 7], ['.b', 9]]);
  assert.deepStrictEqual(shown.retainers.map((retainer) => retainer.holder.id), [3, 1]);
  const text = await answer('show_object', { snapshot: before, id: 11 });
  assert.deepStrictEqual(text.edges.map((edge) => edge.target.value), ['hello']);
  const paths = await answer('retainer_paths', { snapshot: before, id: 11 });
  assert.deepStrictEqual(paths.paths[0].map((step) => step.edge.label), ['.window', '.a', '.bar']);
  const avoiding = await answer('retainer_paths', { snapshot: before, id: 11, ignore: [7] });
  assert.deepStrictEqual([avoiding.strong, avoiding.ignored], [false, [7]]);
  const { dominators } = await answer('dominators', { snapshot: before, id: 11 });
  assert.deepStrictEqual(dominators.map((object) => object.id), [7, 5, 1]);
  assert.strictEqual((await answer('statistics', { snapshot: before })).totalSize, 144);
  const { findings } = await answer('diagnose', { snapshot: before, only: ['strings'], limit: 5 });
  assert.ok(Array.isArray(findings) && findings.every((finding) => finding.kind === 'strings'));

  // Two, diffed; the list, and a close.
  const { snapshot: after } = await answer('open_snapshot', { path: AFTER });
  // The two fixtures name the same ids by other classes, as two processes would: refused unless `unrelated`.
  const refused = await call('diff', { old: before, new: after });
  assert.strictEqual(refused.failed, true);
  assert.strictEqual(refused.value.code, 'ERR_OVRELIN_UNRELATED');
  assert.match(refused.value.error, /before\.heapsnapshot and .*after\.heapsnapshot do not look like/);
  const diff = await answer('diff', { old: before, new: after, limit: 1, unrelated: true });
  assert.strictEqual(diff.diffResult.diff.length, 1);
  assert.ok(diff.counts.diff >= 2);
  assert.ok(['Foo', 'Baz'].includes(diff.diffResult.diff[0].constructor));
  // Nothing is new in one snapshot taken thrice: no finding, and the verdict passes.
  const leaks = await answer('find_leaks', { base: before, target: before, final: before, limit: 1 });
  assert.deepStrictEqual([leaks.findings, leaks.findingCount, leaks.failed], [[], 0, false]);
  assert.deepStrictEqual((await answer('list_snapshots', {})).snapshots.map((entry) => [entry.snapshot,
    entry.fileName]), [[before, 'before.heapsnapshot'], [after, 'after.heapsnapshot']]);
  await answer('close_snapshot', { snapshot: after });
  assert.deepStrictEqual((await answer('list_snapshots', {})).snapshots.map((entry) => entry.snapshot), [before]);

  // Failures are results marked as errors, with the message and its code.
  const failures = [
    ['classes', { snapshot: before, limit: -1 }, 'ERR_INVALID_ARG_VALUE',
      'classes: limit must be a whole number from 0 to 4294967295, got -1'],
    ['show_object', { snapshot: before }, 'ERR_INVALID_ARG_VALUE', 'show_object: id is required'],
    ['objects', { snapshot: before, colour: 'red' }, 'ERR_INVALID_ARG_VALUE', undefined],
    ['show_object', { snapshot: before, id: 123456 }, 'ERR_OVRELIN_NO_OBJECT', 'No object has the id @123456'],
    ['classes', { snapshot: after }, 'ERR_OVRELIN_CLOSED', undefined],
    ['open_snapshot', { path: 'missing.heapsnapshot' }, 'ENOENT', undefined],
    ['open_snapshot', { path: dir }, 'ERR_OVRELIN_UNREADABLE', undefined],
    ['no_such_tool', {}, undefined, undefined],
  ];
  for (const [name, args, code, message] of failures) {
    const { failed, value } = await call(name, args);
    assert.strictEqual(failed, true, name);
    assert.strictEqual(value.code, code, `${name}: ${value.error}`);
    if (message) assert.strictEqual(value.error, message);
  }
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['after.heapsnapshot', 'before.heapsnapshot'],
    'the server wrote no file');
});

test('it stops with exit 0 when its standard input closes, and on SIGINT, leaving nothing', async () => {
  for (const how of ['stdin', 'SIGINT']) {
    const child = spawn(process.execPath, [BIN, 'mcp'], { cwd: dir, detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
    // A snapshot open in its Worker, which must go too.
    const reply = once(child.stdout, 'data');
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'test', version: '1' } } })}\n`);
    await reply;
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);
    const opened = once(child.stdout, 'data');
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call',
      params: { name: 'open_snapshot', arguments: { path: BEFORE } } })}\n`);
    assert.match(String((await opened)[0]), /"snapshot\\":\\"s1\\"/);
    if (how === 'stdin') child.stdin.end();
    else child.kill('SIGINT');
    assert.deepStrictEqual(await exited(child), { code: 0, signal: null }, how);
    assert.strictEqual(groupAlive(child.pid), false, how);
  }
});
