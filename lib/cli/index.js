'use strict';
// The `ovrelin` command, in this process over the host addon: reads the
// command line (./arguments.js), prints help and usage errors (./help.js)
// or runs aggregate, diff, report, objects, why, stats, strings, leaks or
// diagnose.
// Exit status: 0 on success, 1 when a snapshot cannot be read or analysed,
// a page cannot be written or no native addon fits this Node, 2 on a usage
// error; leaks adds 3 and 4, diagnose 3 (./commands.js).

const { safeLines, terminalSafe } = require('../render/text');
const { TOO_LONG, isTooLong } = require('../string-limit');
const { parseCommandLine, UsageError } = require('./arguments');
const { helpText, usageLine } = require('./help');
const { SUCCESS, FAILURE, USAGE_ERROR } = require('./commands');
const { version } = require('./version');
const { AddonError } = require('../native');

// Each form's run, from the modules of the commands.
const RUNS = Object.assign({}, ...['./aggregate', './diff', './report', './why', './leaks', './diagnose', './serve',
  './mcp']
  .map((module) => require(module).RUNS));

function usageFailure(error) {
  process.stderr.write(safeLines(terminalSafe(`ovrelin: ${error.message}`), usageLine(error.form)));
  return USAGE_ERROR;
}

// Runs the command line `args` (after the program name); returns the exit
// status, or for serve and mcp a Promise of it. Standard output that cannot be written makes it 1 later.
function main(args) {
  process.stdout.on('error', () => {
    process.stderr.write(safeLines('ovrelin: cannot write the output'));
    process.exitCode = FAILURE;
  });
  let parsed;
  try {
    parsed = parseCommandLine(args);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    return usageFailure(error);
  }
  if (parsed.version) {
    process.stdout.write(`ovrelin ${version()}\n`);
    return SUCCESS;
  }
  if (parsed.help) {
    process.stdout.write(helpText(parsed.form));
    return SUCCESS;
  }
  try {
    const status = RUNS[parsed.form](parsed);
    // The live servers run until they are stopped.
    return typeof status === 'number' ? status : status.catch(runFailure);
  } catch (error) {
    return runFailure(error);
  }
}

// The exit status of a run that threw `error`, which it prints, or `error` again.
function runFailure(error) {
  // An operand that only its command can read.
  if (error instanceof UsageError) return usageFailure(error);
  // No addon for this Node: its one line, which names the remedy.
  if (error instanceof AddonError) {
    process.stderr.write(safeLines(error.message));
    return FAILURE;
  }
  // A table or page that the checks before it did not foresee.
  if (!isTooLong(error)) throw error;
  process.stderr.write(safeLines(TOO_LONG));
  return FAILURE;
}

module.exports = { main };
