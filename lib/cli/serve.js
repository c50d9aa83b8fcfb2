'use strict';
// `ovrelin serve FILE [OTHER [FINAL]]`: the live page (lib/serve/), until stopped.

const { unreadable } = require('../session');
const { SUCCESS } = require('./commands');
const { failed } = require('./snapshots');
const { serve } = require('../serve');
const { UsageError } = require('./arguments');

async function runServe({ files, values }) {
  for (const file of files) {
    // Standard input ends the server; the snapshots are files.
    if (file === '-') throw new UsageError('serve reads snapshots from files, not from standard input', 'serve');
    const failure = unreadable(file);
    if (failure) return failed(failure, file);
  }
  try {
    await serve(files, values, (line) => process.stdout.write(`${line}\n`));
  } catch (error) {
    if (error.code === undefined) throw error;
    return failed({ error: error.message, code: error.code }, null);
  }
  return SUCCESS;
}

module.exports = { RUNS: { serve: runServe } };
