'use strict';
// One aggregate() call in a fresh process, so that the process's peak RSS is
// that of the call:  node bench/aggregate-once.js FILE INPUT_FORMAT [ADDON]
// ADDON: the .node file to load (default: the project's build).
// Prints the report's length; a failure message goes to stderr, exit 1.

const [file, format, addon] = process.argv.slice(2);
const { aggregate } = require(addon || '..');
const text = aggregate(file, 0, Number(format), false);
if (!text.startsWith('{"aggregate":')) {
  process.stderr.write(`aggregate-once: ${text.slice(0, 2000)}\n`);
  process.exit(1);
}
process.stdout.write(`${text.length}\n`);
