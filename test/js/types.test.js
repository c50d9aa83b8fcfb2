'use strict';
// index.d.ts: TypeScript files that use the package from CommonJS and from
// an ES module compile against it (test/types/), and misuses marked
// @ts-expect-error are errors.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..', '..');

test('tsc --noEmit accepts the typed uses and rejects the misuses', () => {
  // A dev dependency: npm ci installs it.
  const tsc = path.join(path.dirname(require.resolve('typescript/package.json', { paths: [root] })), 'bin', 'tsc');
  const result = spawnSync(process.execPath, [tsc, '--noEmit', '-p', path.join('test', 'types', 'tsconfig.json')],
    { cwd: root, encoding: 'utf8' });
  assert.strictEqual(result.error, undefined);
  assert.strictEqual(result.status, 0, `tsc:\n${result.stdout}${result.stderr}`);
});
