#!/usr/bin/env node
'use strict';
// `npx ovrelin ...`: the command of lib/cli/. exitCode, not exit(): what
// was written to a pipe must be flushed first.

const status = require('../lib/cli').main(process.argv.slice(2));
// serve and mcp answer a Promise, settled when they stop.
if (typeof status === 'number') process.exitCode = status;
else status.then((code) => { process.exitCode = code; });
