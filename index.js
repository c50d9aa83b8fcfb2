'use strict';
// aggregate(path, maxStringLength, inputFormat, verbose) -> string: the
// native function itself. analyze(path, options) -> Promise of the report,
// computed in a worker thread. open(path, options) -> Promise of a handle on
// one analysed snapshot; diff(oldPath, newPath, options) -> Promise of the diffs;
// findLeaks({ baseline, target, final }, options) -> Promise of the leak report.

const { aggregate } = require('./lib/native').addon();
const { analyze } = require('./lib/analyze');
const { open, diff } = require('./lib/open');
const { findLeaks } = require('./lib/leaks');

module.exports = { aggregate, analyze, open, diff, findLeaks };
