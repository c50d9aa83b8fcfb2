'use strict';

// aggregate(path, maxStringLength, inputFormat, verbose) -> string
module.exports = require('./build/Release/ovrelin.node');
