'use strict';
// The package's version, for --version and the report page's generator.

const fs = require('node:fs');
const path = require('node:path');

function version() {
  try {
    return JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'package.json'), 'utf8')).version;
  } catch {
    return '';
  }
}

module.exports = { version };
