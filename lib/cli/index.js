'use strict';
// The `ovrelin` command, in this process over the host addon: reads the
// command line (./arguments.js), prints help and usage errors (./help.js)
// or runs aggregate, diff or report. Exit status: 0 on success, 1 when a
// snapshot cannot be read or analysed or a page cannot be written, 2 on a
// usage error.

const { parseCommandLine, UsageError } = require('./arguments');
const { helpText, usageLine } = require('./help');
const { SUCCESS, FAILURE, USAGE_ERROR } = require('./commands');
const { runAggregate } = require('./aggregate');
const { runDiff } = require('./diff');
const { runReport } = require('./report');
const { version } = require('./version');

const RUNS = { aggregate: runAggregate, diff: runDiff, report: runReport, 'report --diff': runReport };

// Runs the command line `args` (after the program name); returns the exit
// status. Standard output that cannot be written makes it 1 later.
function main(args) {
  process.stdout.on('error', () => {
    process.stderr.write('ovrelin: cannot write the output\n');
    process.exitCode = FAILURE;
  });
  let parsed;
  try {
    parsed = parseCommandLine(args);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`ovrelin: ${error.message}\n${usageLine(error.form)}\n`);
    return USAGE_ERROR;
  }
  if (parsed.version) {
    process.stdout.write(`ovrelin ${version()}\n`);
    return SUCCESS;
  }
  if (parsed.help) {
    process.stdout.write(helpText(parsed.form));
    return SUCCESS;
  }
  return RUNS[parsed.form](parsed);
}

module.exports = { main };
