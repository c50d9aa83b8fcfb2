'use strict';
// The JSON endpoints of `ovrelin serve`, each a query on the snapshots it
// keeps open (lib/pool.js) with the view's arguments read from the
// address (`s`: which snapshot, 0 for FILE, 1 for OTHER, 2 for FINAL):
//
//   /api/classes?s             the class report: { aggregate, scope }
//   /api/objects?s&class&offset&limit
//                              a page of the class's largest objects: { className, count, objects, offset }
//   /api/edges?s&id&offset&limit
//                              what the object holds (the edges view)
//   /api/retainers?s&id&offset&limit
//                              what holds it: { object, retainers, count, offset }
//   /api/paths?s&id&ignore     its shortest retainer path, avoiding the ids of `ignore` (1,2,...)
//   /api/root?s                the synthetic root, where the containment begins
//   /api/statistics?s          the page's statistics section
//   /api/compare               FILE to OTHER: [{ className, newObjects, deletedObjects, countDelta, sizeDelta }]
//   /api/compare/objects?class&limit
//                              the class's new objects (of OTHER) and deleted ones (of FILE)
//   /api/leaks                 the page's sections of the leak findings of FILE, OTHER and FINAL
//   /api/diagnose?s            the page's section of the snapshot's diagnoses
//
// An answer is { status, body }: 200 and the result, 400 for a bad
// argument, 404 for an id no object has, 409 for a comparison of snapshots
// that do not look like one process's (without --unrelated), 500 for a
// failed query; each failure's body is { error, code }.

const { OPTIONS, LEAK_FILTERS } = require('../options');
const { leaksModel, statisticsSection, withDiagnoses, PAGE_DIAGNOSES } = require('../report/model');

// Pages of objects and edges are at most this long: an answer stays small.
const MOST_PER_PAGE = 1000;

const KINDS = new Map(OPTIONS.map((option) => [option.name, option.kind]));

class BadArgument extends Error {
  constructor(message) {
    super(message);
    this.code = 'ERR_INVALID_ARG_VALUE';
  }
}

// The whole number `name` of the address, read as the option table reads
// the switch of that option, or `fallback` when it is absent.
function wholeNumber(query, name, option, fallback) {
  const text = query.get(name);
  if (text === null || text === '') return fallback;
  const value = KINDS.get(option).parse(text);
  if (value === undefined) throw new BadArgument(`ovrelin: ${name} must be ${KINDS.get(option).expected}, not ${text}`);
  return value;
}

const pageLength = (query) => Math.min(wholeNumber(query, 'limit', 'limit', 50), MOST_PER_PAGE) || MOST_PER_PAGE;
const offsetOf = (query) => wholeNumber(query, 'offset', 'offset', 0);
const idOf = (query) => {
  const id = wholeNumber(query, 'id', 'id', undefined);
  if (id === undefined) throw new BadArgument('ovrelin: the address names no object (id)');
  return id;
};

function textOf(query, name) {
  const text = query.get(name);
  if (text === null) throw new BadArgument(`ovrelin: the address has no ${name}`);
  return text;
}

// The endpoints over `pool`, whose snapshots `names` are FILE, OTHER and FINAL in order;
// `unrelated`: whether to compare them when they do not look like one process's.
function routes(pool, names, { unrelated }) {
  const snapshotOf = (query) => {
    const at = wholeNumber(query, 's', 'offset', 0);
    if (at >= names.length) throw new BadArgument(`ovrelin: there is no snapshot ${at}`);
    return names[at];
  };
  const needs = (count, what) => {
    if (names.length < count) throw new BadArgument(`ovrelin: ${what}`);
  };

  // The class report of each snapshot, made once: the options it counts by are the server's.
  const reports = new Map();
  const classesOf = (name) => {
    if (!reports.has(name)) {
      reports.set(name, pool.ask(name, 'classes', []).catch((error) => {
        reports.delete(name);
        throw error;
      }));
    }
    return reports.get(name);
  };

  return {
    '/api/classes': (query) => classesOf(snapshotOf(query)),
    '/api/objects': async (query) => {
      const offset = offsetOf(query);
      const limit = pageLength(query);
      const className = textOf(query, 'class');
      const found = await pool.ask(snapshotOf(query), 'objects', [className, { limit: offset + limit }]);
      return { ...found, objects: found.objects.slice(offset), offset };
    },
    '/api/edges': (query) => pool.ask(snapshotOf(query), 'edges', [idOf(query),
      { limit: pageLength(query), offset: offsetOf(query) }]),
    '/api/retainers': async (query) => {
      const offset = offsetOf(query);
      const { object, retainers } = await pool.ask(snapshotOf(query), 'retainers', [idOf(query)]);
      return { object, retainers: retainers.slice(offset, offset + pageLength(query)), count: retainers.length,
        offset };
    },
    '/api/paths': (query) => {
      const ignore = (query.get('ignore') || '').split(',').filter(Boolean).map((text) => {
        const id = KINDS.get('id').parse(text);
        if (id === undefined) throw new BadArgument(`ovrelin: ignore must list object ids, not ${text}`);
        return id;
      });
      return pool.ask(snapshotOf(query), 'paths', [idOf(query), { ignore }]);
    },
    '/api/root': (query) => pool.ask(snapshotOf(query), 'root', []),
    '/api/statistics': async (query) => statisticsSection(await pool.ask(snapshotOf(query), 'statistics', [])),
    '/api/compare': async () => {
      needs(2, 'the comparison needs a second snapshot, OTHER');
      const { objectDiff } = await pool.diff(names[0], names[1], { unrelated });
      return objectDiff.filter((entry) => entry.newObjects > 0 || entry.deletedObjects > 0)
        .map((entry) => ({ className: entry.constructor, newObjects: entry.newObjects,
          deletedObjects: entry.deletedObjects, countDelta: entry.countDelta, sizeDelta: entry.sizeDelta }));
    },
    '/api/compare/objects': (query) => {
      needs(2, 'the comparison needs a second snapshot, OTHER');
      return pool.classChanges(names[0], names[1], textOf(query, 'class'), pageLength(query));
    },
    '/api/diagnose': async (query) => {
      const found = await pool.ask(snapshotOf(query), 'diagnose', [{ limit: PAGE_DIAGNOSES }]);
      return withDiagnoses({ sections: [] }, found).sections;
    },
    '/api/leaks': async () => {
      needs(3, 'the leak findings need three snapshots, FILE, OTHER and FINAL');
      const defaults = Object.fromEntries(OPTIONS.filter((option) => LEAK_FILTERS.includes(option.name))
        .map((option) => [option.name, option.default]));
      const report = await pool.findLeaks(names, { ...defaults, unrelated });
      return leaksModel(report).sections;
    },
  };
}

// answer(path, query) for startServer, over routes(pool, names, options): the endpoint's { status, body }, or
// null; its `warm()` makes what the page asks first before anyone asks.
function answerer(pool, names, options) {
  const table = routes(pool, names, options);
  const answer = async (path, query) => {
    if (!Object.hasOwn(table, path)) return null;
    try {
      return { status: 200, body: await table[path](query) };
    } catch (error) {
      const status = error instanceof BadArgument || error instanceof TypeError ? 400
        : error.code === 'ERR_OVRELIN_NO_OBJECT' ? 404 : error.code === 'ERR_OVRELIN_UNRELATED' ? 409 : 500;
      return { status, body: { error: error.message, code: error.code } };
    }
  };
  answer.warm = () => Promise.all(names.map((name, at) => table['/api/classes'](new URLSearchParams({ s: at }))));
  return answer;
}

module.exports = { answerer, MOST_PER_PAGE };
