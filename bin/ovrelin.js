#!/usr/bin/env node
'use strict';
// `npx ovrelin ...`: `report` is written in JavaScript (lib/report-command.js);
// every other command runs the native command that `npm install` built, with
// the same arguments and standard streams, and exits with its status.

const { runNative } = require('../lib/command');

const args = process.argv.slice(2);

if (args[0] === 'report') {
  // exitCode, not exit(): a page written to a pipe must be flushed first.
  process.exitCode = require('../lib/report-command').main(args.slice(1));
} else if (args[0] === '--help' || args[0] === '-h') {
  // The native help, with the report among its commands.
  const { status, stdout } = runNative(args, { stdout: 'pipe' });
  const lines = stdout.toString('utf8').split('\n');
  const after = lines.findIndex((line) => line.startsWith('  diff '));
  const report = ['  report FILE     one snapshot as an HTML page: totals, chart, sortable table',
    '  report --diff OLD NEW',
    '                  the change between two snapshots as an HTML page'];
  if (after >= 0) lines.splice(after + 1, 0, ...report);
  else lines.push(...report, '');
  process.stdout.write(lines.join('\n'));
  process.exitCode = status;
} else {
  process.exit(runNative(args).status);
}
