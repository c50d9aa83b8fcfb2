'use strict';
// `ovrelin mcp`: the Model Context Protocol server (lib/mcp/), until standard input closes.

const { SUCCESS } = require('./commands');

async function runMcp({ values }) {
  await require('../mcp').serveMcp(values);
  return SUCCESS;
}

module.exports = { RUNS: { mcp: runMcp } };
