'use strict';
// Small heap snapshot documents for tests, in the layout Node.js writes.

const fs = require('node:fs');

const META = {
  node_fields: ['type', 'name', 'id', 'self_size', 'edge_count', 'trace_node_id', 'detachedness'],
  node_types: [['hidden', 'array', 'string', 'object', 'code', 'closure', 'regexp', 'number', 'native',
    'synthetic', 'concatenated string', 'sliced string', 'symbol', 'bigint', 'object shape'],
  'string', 'number', 'number', 'number', 'number', 'number'],
  edge_fields: ['type', 'name_or_index', 'to_node'],
  edge_types: [['context', 'element', 'property', 'internal', 'hidden', 'shortcut', 'weak'], 'string_or_number', 'node'],
  trace_function_info_fields: ['function_id', 'name', 'script_name', 'script_id', 'line', 'column'],
  trace_node_fields: ['id', 'function_info_index', 'count', 'size', 'children'],
  sample_fields: ['timestamp_us', 'last_assigned_id'],
  location_fields: ['object_index', 'script_id', 'line', 'column'],
};
const NODE_TYPES = META.node_types[0];
const EDGE_TYPES = META.edge_types[0];

// nodes: [{ type, name, size, detachedness }], node 0 is the root;
// edges: [[from, type, nameOrIndex, to]] with a string name or a number index.
function snapshotJson(nodes, edges) {
  const strings = [];
  const index = (text) => {
    let at = strings.indexOf(text);
    if (at < 0) at = strings.push(text) - 1;
    return at;
  };
  const nodeWords = [];
  const edgeWords = [];
  nodes.forEach((node, ordinal) => {
    const own = edges.filter((edge) => edge[0] === ordinal);
    nodeWords.push(NODE_TYPES.indexOf(node.type), index(node.name), 2 * ordinal + 1, node.size || 0, own.length, 0,
      node.detachedness || 0);
    for (const [, type, name, to] of own) {
      edgeWords.push(EDGE_TYPES.indexOf(type), typeof name === 'number' ? name : index(name), to * 7);
    }
  });
  return JSON.stringify({
    snapshot: { meta: META, node_count: nodes.length, edge_count: edgeWords.length / 3, trace_function_count: 0 },
    nodes: nodeWords,
    edges: edgeWords,
    trace_function_infos: [],
    trace_tree: [],
    samples: [],
    locations: [],
    strings,
  });
}

// A page with a window that holds two Foo objects and one Bar.
function pageSnapshot(fooName = 'Foo') {
  return snapshotJson(
    [
      { type: 'synthetic', name: '' },
      { type: 'synthetic', name: '(GC roots)' },
      { type: 'object', name: 'Window', size: 40 },
      { type: 'object', name: fooName, size: 32 },
      { type: 'object', name: fooName, size: 32 },
      { type: 'object', name: 'Bar', size: 16 },
      { type: 'string', name: 'hello', size: 24 },
    ],
    [
      [0, 'shortcut', 'window', 2],
      [0, 'element', 1, 1],
      [1, 'element', 0, 2],
      [2, 'property', 'a', 3],
      [2, 'property', 'b', 4],
      [3, 'property', 'bar', 5],
      [5, 'property', 'text', 6],
    ],
  );
}

// The keys that aggregate() and --strict read, at the top and in
// "snapshot"; they refuse any other. Node 24 and later write one more in
// "snapshot": "extra_native_bytes".
const STRICT_KEYS = {
  top: ['snapshot', 'nodes', 'edges', 'samples', 'strings', 'trace_function_infos', 'trace_tree', 'locations'],
  snapshot: ['meta', 'node_count', 'edge_count', 'trace_function_count'],
};

// The keys of the snapshot in `file` that the strict reader refuses.
function unknownKeys(file) {
  const json = JSON.parse(fs.readFileSync(file, 'utf8'));
  return [...Object.keys(json).filter((key) => !STRICT_KEYS.top.includes(key)),
    ...Object.keys(json.snapshot).filter((key) => !STRICT_KEYS.snapshot.includes(key))];
}

// Writes to `copy` the snapshot in `file` without the keys of unknownKeys():
// the same heap, as the strict reader reads it.
function withoutUnknownKeys(file, copy) {
  const json = JSON.parse(fs.readFileSync(file, 'utf8'));
  const known = (object, keys) => Object.fromEntries(Object.entries(object).filter(([key]) => keys.includes(key)));
  fs.writeFileSync(copy, JSON.stringify({ ...known(json, STRICT_KEYS.top),
    snapshot: known(json.snapshot, STRICT_KEYS.snapshot) }));
  return copy;
}

// The readers' parse-error message, with `text` in its brackets.
function parserError(text, offset) {
  return 'A parser error occurred, this could be due to incomplete JSON or an invalid archive.\n' +
    `Error: [ ${text} ]\nThe error occured at file offset: ${offset}`;
}

// What the host surfaces say of gzip input that is damaged before any text.
const DAMAGED_GZIP = parserError('The gzip data is damaged.', 0);

module.exports = { snapshotJson, pageSnapshot, unknownKeys, withoutUnknownKeys, parserError, DAMAGED_GZIP };
