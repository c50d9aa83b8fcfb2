'use strict';
// The tools of `ovrelin mcp`, in one table: each names its arguments, whose
// input schema comes from the option table (lib/options.js: each kind's
// schema, the help of its switch or its `about`), checks them there, and
// answers with the JSON that the matching command prints, bounded by
// `limit` so that an answer fits in a model's context. A failure is a
// tool result marked isError, with the message and its code.

const fs = require('node:fs');
const path = require('node:path');
const { OPTIONS, LEAK_FILTERS, checked, known } = require('../options');
const { shownObject } = require('../why');

// The arguments that name open snapshots; the tools' own, not options of any command.
const HANDLE = { schema: { type: 'string', minLength: 1 } };
const HANDLES = {
  snapshot: 'the name open_snapshot gave the snapshot',
  old: 'the earlier snapshot, by the name open_snapshot gave it',
  new: 'the later snapshot, by the name open_snapshot gave it',
  base: 'the baseline snapshot, taken before the action under test',
  target: 'the snapshot taken after the action',
  final: 'the snapshot taken after the action was undone (optional)',
};

// What an option's argument says: its own text, else its switch's help.
function optionText(option) {
  return option.about || Object.values(option.commands)[0] || option.name;
}

// The JSON schema of a tool's argument `name`, with the tool's own default where it has one.
function argumentSchema(name, defaults) {
  if (name === 'path') return { type: 'string', minLength: 1, description: 'the heap snapshot file (plain or gzip)' };
  if (name in HANDLES) return { ...HANDLE.schema, description: HANDLES[name] };
  const option = known(name);
  const fallback = name in defaults ? defaults[name] : option.default;
  return { ...option.kind.schema, description: optionText(option),
    ...(fallback === undefined ? {} : { default: fallback }) };
}

function inputSchema(tool) {
  const properties = {};
  for (const name of [...tool.required, ...tool.optional]) properties[name] = argumentSchema(name, tool.defaults || {});
  return { type: 'object', properties, required: tool.required, additionalProperties: false };
}

// The arguments given, checked: each known, the required present, each
// option of its kind; the optional ones absent take their defaults.
function checkedArguments(tool, given) {
  const names = new Set([...tool.required, ...tool.optional]);
  for (const name of Object.keys(given)) {
    if (!names.has(name)) {
      throw argumentFailure(`${tool.name}: ${name} is not an argument (the arguments are ${
        [...names].join(', ') || 'none'})`);
    }
  }
  const values = {};
  for (const name of names) {
    const value = given[name];
    if (value === undefined) {
      if (tool.required.includes(name)) throw argumentFailure(`${tool.name}: ${name} is required`);
      if (name in HANDLES) continue;
      values[name] = tool.defaults && name in tool.defaults ? tool.defaults[name] : known(name).default;
    } else if (name === 'path' || name in HANDLES) {
      if (typeof value !== 'string' || value === '') {
        throw argumentFailure(`${tool.name}: ${name} must be a non-empty string`);
      }
      values[name] = value;
    } else {
      values[name] = checked(known(name), value, `${tool.name}: ${name}`);
    }
  }
  return values;
}

function argumentFailure(message) {
  const error = new TypeError(message);
  error.code = 'ERR_INVALID_ARG_VALUE';
  return error;
}

// The first `limit` of `items` (every one with 0), and how many there were.
const bounded = (items, limit) => (limit === 0 ? items : items.slice(0, limit));

const byRetained = (a, b) => b.retainedSize - a.retainedSize || (a.constructor < b.constructor ? -1 : 1);
const bySize = (key) => (a, b) => Math.abs(b[key]) - Math.abs(a[key]) || (a.constructor < b.constructor ? -1 : 1);

// A snapshot file: a regular file, so that a pipe or a device is never read.
function snapshotFile(file) {
  const resolved = path.resolve(file);
  let stats;
  try {
    stats = fs.statSync(resolved);
  } catch {
    return resolved;  // the load says why it cannot be read
  }
  if (!stats.isFile()) {
    const error = new Error(`cannot read ${resolved}: not a regular file (only heap snapshot files are opened)`);
    error.code = 'ERR_OVRELIN_UNREADABLE';
    throw error;
  }
  return resolved;
}

const TOOLS = [
  {
    name: 'open_snapshot',
    description: 'Loads and analyses a V8 heap snapshot file (Node.js or Chromium, plain or gzip), read-only, and ' +
      'keeps it open: returns { snapshot }, the name the other tools take. Several may be open at once.',
    required: ['path'],
    optional: [],
    run: async (pool, { path: file }) => {
      const name = await pool.open(snapshotFile(file));
      return pool.list().find((entry) => entry.snapshot === name);
    },
  },
  {
    name: 'close_snapshot',
    description: 'Closes an open snapshot and frees its memory.',
    required: ['snapshot'],
    optional: [],
    run: async (pool, { snapshot }) => {
      await pool.close(snapshot);
      return { closed: snapshot };
    },
  },
  {
    name: 'list_snapshots',
    description: 'The snapshots open: { snapshots: [{ snapshot, file, fileName, warnings }] }.',
    required: [],
    optional: [],
    run: async (pool) => ({ snapshots: pool.list() }),
  },
  {
    name: 'classes',
    description: 'The classes of a snapshot, largest retained size first: count, shallow size (the objects\' own ' +
      'bytes) and retained size (what would be freed with them); `count` is the number of classes.',
    required: ['snapshot'],
    optional: ['limit', 'scope'],
    run: async (pool, { snapshot, limit, scope }) => {
      const report = await pool.ask(snapshot, 'classes', [{ scope }]);
      return { aggregate: bounded(report.aggregate.slice().sort(byRetained), limit), count: report.aggregate.length,
        scope: report.scope };
    },
  },
  {
    name: 'objects',
    description: 'The largest objects of a class (or, with className null, of any class): id, distance from the ' +
      'roots, shallow and retained size; `count` is the class\'s objects.',
    required: ['snapshot'],
    optional: ['className', 'sort', 'limit', 'scope'],
    run: (pool, { snapshot, className, sort, limit, scope }) =>
      pool.ask(snapshot, 'objects', [className, { sort, limit, scope }]),
  },
  {
    name: 'show_object',
    description: 'One object: its edges (what it holds, largest retained size first, strings, numbers and booleans ' +
      'as values) and its retainers (what holds it), as ovrelin show --json prints them.',
    required: ['snapshot', 'id'],
    optional: ['limit', 'offset'],
    defaults: { limit: 50 },
    run: async (pool, { snapshot, id, limit, offset }) => {
      const held = await pool.ask(snapshot, 'edges', [id, { limit, offset }]);
      const holders = await pool.ask(snapshot, 'retainers', [id]);
      return shownObject(held, holders, { limit, offset });
    },
  },
  {
    name: 'retainer_paths',
    description: 'Why an object is alive: its shortest retainer path from the root (each step a holder and the ' +
      'edge to the next), and `more` paths through other first retainers; `ignore` finds paths that avoid ' +
      'those objects. An object held only through weak edges has no strong path: its weak retainers instead.',
    required: ['snapshot', 'id'],
    optional: ['more', 'ignore'],
    run: (pool, { snapshot, id, more, ignore }) => pool.ask(snapshot, 'paths', [id, { more, ignore }]),
  },
  {
    name: 'dominators',
    description: 'The dominators of an object, nearest first: each must let go of it for its memory to be freed.',
    required: ['snapshot', 'id'],
    optional: [],
    run: (pool, { snapshot, id }) => pool.ask(snapshot, 'dominators', [id]),
  },
  {
    name: 'statistics',
    description: 'The heap statistics: total size and object count, and the bytes of JavaScript arrays, strings, ' +
      'code, native and system objects, and the extra native bytes that no object holds.',
    required: ['snapshot'],
    optional: [],
    run: (pool, { snapshot }) => pool.ask(snapshot, 'statistics', []),
  },
  {
    name: 'diagnose',
    description: 'The heap\'s known failure modes in one snapshot, as ovrelin diagnose --json prints them: ' +
      'duplicated strings, sliced strings that pin large parents, listener lists, pending timers and promises, ' +
      'collections, closures\' captured variables and plain-object shapes, each finding with its culprit, the ' +
      'edge to cut and the bytes cutting it frees, the finding that frees most first; at most `limit`; `only` ' +
      'runs the detectors it names.',
    required: ['snapshot'],
    optional: ['only', 'limit', 'failOverBytes'],
    run: (pool, { snapshot, only, limit, failOverBytes }) =>
      pool.ask(snapshot, 'diagnose', [{ only, limit, failOverBytes }]),
  },
  {
    name: 'diff',
    description: 'What changed from an earlier to a later snapshot of one process, as ovrelin diff --json --objects ' +
      'prints it: the classes that changed (diffResult.diff, the largest change of retained size first) and per ' +
      'class the new and deleted objects matched by node id (objectDiff), each list cut to `limit`; `counts` ' +
      'says how long they were. Snapshots that do not look like one process\'s are refused unless `unrelated`.',
    required: ['old', 'new'],
    optional: ['limit', 'unrelated'],
    run: async (pool, { old, new: newer, limit, unrelated }) => {
      const report = await pool.diff(old, newer, { unrelated });
      const { aggregate1, aggregate2, diff } = report.diffResult;
      return {
        diffResult: { aggregate1: bounded(aggregate1.slice().sort(byRetained), limit),
          aggregate2: bounded(aggregate2.slice().sort(byRetained), limit),
          diff: bounded(diff.slice().sort(bySize('retainedSize')), limit) },
        objectDiff: bounded(report.objectDiff, limit),
        counts: { aggregate1: aggregate1.length, aggregate2: aggregate2.length, diff: diff.length,
          objectDiff: report.objectDiff.length },
        scope: report.scope,
        ...(report.unrelated === undefined ? {} : { unrelated: report.unrelated }),
      };
    },
  },
  {
    name: 'find_leaks',
    description: 'The leaks of three snapshots of one process, as ovrelin leaks --json prints them: the objects ' +
      'of FINAL that are in TARGET and not in BASE (without final: of TARGET not in BASE), one finding per ' +
      'culprit, largest first: its owner and the path to it from the root, the edge to cut and what cutting it ' +
      'frees, the classes it holds, its growth, and the verdict (`failed`) against the thresholds; at most ' +
      '`limit` findings and classes each; `findingCount` says how many there were.',
    required: ['base', 'target'],
    optional: ['final', 'limit', ...LEAK_FILTERS, 'unrelated'],
    run: async (pool, { base, target, final, limit, ...filters }) => {
      const report = await pool.findLeaks(final === undefined ? [base, target] : [base, target, final], filters);
      return { ...report, findings: bounded(report.findings, limit).map((finding) =>
        ({ ...finding, classes: bounded(finding.classes, limit) })) };
    },
  },
];

const BY_NAME = new Map(TOOLS.map((tool) => [tool.name, tool]));

// The result of the tool `name` on `given`, as the protocol's content.
async function callTool(pool, name, given) {
  const tool = BY_NAME.get(name);
  const answer = (value, isError = false) => ({ content: [{ type: 'text', text: JSON.stringify(value) }],
    ...(isError ? { isError: true } : {}) });
  if (!tool) {
    return answer({ error: `ovrelin: no tool ${name} (the tools are ${TOOLS.map((each) => each.name).join(', ')})` },
      true);
  }
  try {
    return answer(await tool.run(pool, checkedArguments(tool, given)));
  } catch (error) {
    return answer({ error: error.message, ...(error.code === undefined ? {} : { code: error.code }) }, true);
  }
}

// Every option the tools take is in the table.
for (const tool of TOOLS) {
  for (const name of [...tool.required, ...tool.optional]) {
    if (name !== 'path' && !(name in HANDLES) && !OPTIONS.some((option) => option.name === name)) {
      throw new Error(`lib/mcp/tools.js: ${tool.name} takes ${name}, which the option table lacks`);
    }
  }
}

module.exports = { TOOLS, inputSchema, callTool, checkedArguments };
