'use strict';
// analyze(path, options): the class report and the heap statistics of the
// host addon in a worker thread, as a Promise of the parsed report.

const { analyzeArguments } = require('./options');
const { Session } = require('./session');
const { readOptions, namingOf } = require('./open');

async function analyze(file, options) {
  // Throws before any work; being async, that is a rejection.
  const args = analyzeArguments(file, options);
  const session = await Session.start([file], readOptions(args), args.concurrency, args.sourceMaps);
  try {
    return { ...await session.call('analyze', args.scope, namingOf(args), args.splitByLocation),
      warnings: session.warnings };
  } finally {
    await session.close();
  }
}

module.exports = { analyze };
