'use strict';
// The addons that npm install builds. ovrelin.node: aggregate(path,
// maxStringLength, inputFormat, verbose), as specified. ovrelin_host.node:
// load(path, options), a snapshot handle with the queries that the command
// and analyze() make (classes, detachedClasses, diff).

const path = require('node:path');

function load(name) {
  const addon = path.join(__dirname, '..', 'build', 'Release', name);
  try {
    return require(addon);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    throw new Error(`ovrelin: ${addon} is missing: run npm install in ${path.dirname(__dirname)} to build it`,
      { cause: error });
  }
}

module.exports = {
  addon: () => load('ovrelin.node'),
  host: () => load('ovrelin_host.node'),
};
