'use strict';
// aggregate(path, maxStringLength, inputFormat, verbose) -> string: the
// native function itself. analyze(path, options) -> Promise of the report,
// computed in a worker thread.

const { aggregate } = require('./lib/native').addon();
const { analyze } = require('./lib/analyze');

module.exports = { aggregate, analyze };
