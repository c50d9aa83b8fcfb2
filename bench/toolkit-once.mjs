// heap-snapshot-toolkit 1.1.3 on one file in a fresh process, the
// comparison of the command's speed: its parse() followed by
// aggregatesWithFilter({}), the class table the command's aggregate makes.
//   node bench/toolkit-once.mjs FILE
// Prints the number of classes; a failure goes to stderr, exit 1.
import fs from 'node:fs';
import { parse } from 'heap-snapshot-toolkit';

const [file] = process.argv.slice(2);
const snapshot = await parse(fs.createReadStream(file));
const classes = Object.keys(snapshot.aggregatesWithFilter({})).length;
if (classes === 0) {
  process.stderr.write(`toolkit-once: no class in ${file}\n`);
  process.exit(1);
}
process.stdout.write(`${classes}\n`);
