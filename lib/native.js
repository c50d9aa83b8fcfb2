'use strict';
// The addon that npm install builds: aggregate(path, maxStringLength, inputFormat, verbose).

const path = require('node:path');

const ADDON = path.join(__dirname, '..', 'build', 'Release', 'ovrelin.node');

try {
  module.exports = require(ADDON);
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
  throw new Error(`ovrelin: ${ADDON} is missing: run npm install in ${path.dirname(__dirname)} to build it`,
    { cause: error });
}
