#!/usr/bin/env node
'use strict';
// `npx ovrelin ...`: the command of lib/cli/. exitCode, not exit(): what
// was written to a pipe must be flushed first.

process.exitCode = require('../lib/cli').main(process.argv.slice(2));
