'use strict';
// CI (test/fuzz/ci.sh) runs every fuzz target that test/fuzz builds: a new
// target left out of its list would never run.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const fuzz = path.join(__dirname, '..', 'fuzz');

test('test/fuzz/ci.sh runs every fuzz target of test/fuzz/CMakeLists.txt', () => {
  const bodies = fs.readFileSync(path.join(fuzz, 'CMakeLists.txt'), 'utf8').match(/^foreach\(body ([^)]*)\)/m);
  assert.ok(bodies, 'CMakeLists.txt lists the target bodies');
  // GzipMembers builds fuzz_gzip_members.
  const built = bodies[1].trim().split(/\s+/).map((body) => body.replace(/([a-z])([A-Z])/g, '$1_$2').toLowerCase());
  const listed = fs.readFileSync(path.join(fuzz, 'ci.sh'), 'utf8').match(/^targets=\(([^)]*)\)/m);
  assert.ok(listed, 'ci.sh lists its targets');
  assert.deepStrictEqual(listed[1].trim().split(/\s+/).sort(), built.sort());
});
