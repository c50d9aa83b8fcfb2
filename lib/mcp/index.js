'use strict';
// `ovrelin mcp`: a Model Context Protocol server on standard input and
// output, over @modelcontextprotocol/sdk. Its tools (./tools.js) open
// snapshots by path into one Worker (lib/pool.js) and answer with the JSON
// of the commands, bounded by `limit`. It ends, with every snapshot closed,
// when standard input closes or on SIGINT or SIGTERM.

const { Server } = require('@modelcontextprotocol/sdk/server/index.js');
const { StdioServerTransport } = require('@modelcontextprotocol/sdk/server/stdio.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = require('@modelcontextprotocol/sdk/types.js');
const { SnapshotPool } = require('../pool');
const { version } = require('../cli/version');
const { TOOLS, inputSchema, callTool } = require('./tools');

// Serves until the client goes away; resolves once everything is closed.
async function serveMcp(values) {
  const pool = await SnapshotPool.start(values);
  const server = new Server({ name: 'ovrelin', version: version() }, { capabilities: { tools: {} },
    instructions: 'Analyses V8 heap snapshots (.heapsnapshot files of Node.js and Chromium): open_snapshot a file, ' +
      'then ask it classes, objects, show_object, retainer_paths, dominators, statistics or diagnose by the name it ' +
      'returns; diff compares two open snapshots, find_leaks three. Object ids are node ids (@ID).' });
  server.setRequestHandler(ListToolsRequestSchema, () => ({
    tools: TOOLS.map((tool) => ({ name: tool.name, description: tool.description, inputSchema: inputSchema(tool) })),
  }));
  server.setRequestHandler(CallToolRequestSchema, (request) =>
    callTool(pool, request.params.name, request.params.arguments || {}));

  const transport = new StdioServerTransport();
  let stop;
  const stopped = new Promise((resolve) => { stop = resolve; });
  transport.onclose = () => stop();
  process.stdin.once('end', () => stop());
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
  await server.connect(transport);
  try {
    await stopped;
  } finally {
    process.off('SIGINT', stop);
    process.off('SIGTERM', stop);
    await pool.closeAll();
    await server.close();
  }
}

module.exports = { serveMcp };
