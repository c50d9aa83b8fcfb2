'use strict';
// What keeps objects alive, put together from the snapshot handle's queries
// (objects, paths, dominators, grownObjects): for one object, for the largest
// objects of a class, and for the classes that grew between two snapshots.
// The command, diff() and the report use these. Each returns the
// parsed result, or the handle's failure, { error, code }.

const { checkedReport } = require('./string-limit');
const { VIEWS } = require('./views');

// The largest instances a class is explained by, and the grown classes a
// diff explains.
const WHY_OBJECTS = 3;
const WHY_CLASSES = 5;

// The scope that both snapshots of a diff count, or their classes could not
// be compared: auto counts every object in both when either page owns none.
function diffScope(older, newer, scope) {
  if (scope !== 'auto') return scope;
  return older.hasPageOwnedNodes() && newer.hasPageOwnedNodes() ? 'page' : 'all';
}

// The parsed { json } of a handle's query, or its { error, code }; a report
// longer than a string may be is a failure.
function parsed(result) {
  const checked = checkedReport(result);
  return checked.error !== undefined ? { error: checked.error, code: checked.code } : JSON.parse(checked.json);
}

// The object `id`: { object, strong, paths, [message, weakRetainers,] [ignored,] dominators },
// its paths avoiding the objects of the ids `ignore`.
function explainObject(snapshot, id, morePaths, ignore = []) {
  const paths = parsed(snapshot.paths(id, morePaths, ignore));
  if (paths.error !== undefined) return paths;
  const chain = parsed(snapshot.dominators(id));
  if (chain.error !== undefined) return chain;
  return { ...paths, dominators: chain.dominators };
}

// The object `id` as `show` shows it: { object, edges, retainers,
// edgeCount, retainerCount, offset }, `limit` edges from `offset` and
// `limit` retainers (0: every one).
function showObject(snapshot, id, { limit, offset }) {
  const held = parsed(VIEWS.edges.ask(snapshot, id, { limit, offset }));
  if (held.error !== undefined) return held;
  const holders = parsed(VIEWS.retainers.ask(snapshot, id));
  if (holders.error !== undefined) return holders;
  return shownObject(held, holders, { limit, offset });
}

// What show shows of the answers of the edges and retainers views.
function shownObject(held, holders, { limit, offset }) {
  const retainers = limit === 0 ? holders.retainers : holders.retainers.slice(0, limit);
  return { object: held.object, edges: held.edges, retainers, edgeCount: held.count,
    retainerCount: holders.retainers.length, offset };
}

// The largest `limit` objects of `className`, each explained (without
// `dominators`, only its paths): { className, count, objects: [explained] }.
// `naming`: how DOM element classes are named, 'tag' or 'markup';
// `byLocation`: whether the class names are split by constructor location.
function explainClass(snapshot, className,
  { limit = WHY_OBJECTS, morePaths = 0, scope = 'all', naming = 'tag', byLocation = false, dominators = true,
    ignore = [] } = {}) {
  const found = parsed(VIEWS.objects.ask(snapshot, className, { sort: 'retained', limit, scope }, naming, byLocation));
  if (found.error !== undefined) return found;
  const objects = [];
  for (const { id } of found.objects) {
    const explained = dominators ? explainObject(snapshot, id, morePaths, ignore)
      : parsed(snapshot.paths(id, morePaths, ignore));
    if (explained.error !== undefined) return explained;
    objects.push(explained);
  }
  return { className: found.className, count: found.count, objects };
}

// The engine's own kinds, as the class table names them: hidden, array,
// code, object shape and synthetic nodes, and the "system / " natives.
const ENGINE_CLASSES = new Set(['(system)', '(array)', '(compiled code)', '(object shape)', '(synthetic)']);
const isEngineClass = (className) => ENGINE_CLASSES.has(className) || className.startsWith('system / ');

// For the classes whose retained size grew most from `older` to `newer`
// (`diff` the diff report's "diff" records), at most `limit`, the user's
// classes before the engine's own kinds, the retainer path of each one's
// object that grew most in retained size, new or matched by node id (a Map
// that grows, not a new one of its name):
// [{ className, retainedSizeChange, newObjects, growth, isNew, object, strong, paths, ... }].
// `naming` as for explainClass, the diff's own; `byLocation` as the diff's.
function grownClassPaths(older, newer, diff, scope, naming, limit = WHY_CLASSES, byLocation = false) {
  const found = parsed(newer.grownObjects(older, scope, naming, byLocation));
  if (found.error !== undefined) return found;
  const grownMost = new Map(found.classes.map((entry) => [entry.className, entry]));
  const grown = diff.filter((change) => change.retainedSize > 0 && grownMost.has(change.constructor))
    .sort((a, b) => isEngineClass(a.constructor) - isEngineClass(b.constructor) ||
      b.retainedSize - a.retainedSize || (a.constructor < b.constructor ? -1 : 1))
    .slice(0, limit);
  const result = [];
  for (const change of grown) {
    const entry = grownMost.get(change.constructor);
    const paths = parsed(newer.paths(entry.object.id, 0));
    if (paths.error !== undefined) return paths;
    result.push({ className: change.constructor, retainedSizeChange: change.retainedSize,
      newObjects: entry.newObjects, growth: entry.growth, isNew: entry.new, ...paths });
  }
  return result;
}

module.exports = {
  WHY_OBJECTS, WHY_CLASSES, diffScope, parsed, explainObject, explainClass, showObject, shownObject,
  grownClassPaths, isEngineClass,
};
