// The live page of `ovrelin serve`: its views fetch JSON from the server's
// endpoints (lib/serve/routes.js) when they are opened or expanded, never
// before. The state is in the address (?view=object&s=0&id=123), every id
// is a link, and the browser's back button goes back a view. The report's
// sections (lib/report/sections.js) draw what the server gives as sections.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('report-data').textContent);
  const { live } = data;
  // The report's sections draw the leak findings, whose objects are FINAL's (the third snapshot).
  const { integer, element, withAttributes, panel, draw } = pageSections({ kind: 'live' },
    { idLink: (id) => idLink(id, 2) });
  const main = document.querySelector('main');

  // Header.
  document.getElementById('kind').textContent = data.heading;
  document.getElementById('title').textContent = data.title;
  document.getElementById('sources').textContent = live.files.join('  →  ');
  document.getElementById('footer').textContent = `Served by ${data.generator} on 127.0.0.1; Ctrl-C in its ` +
    'terminal stops it.';

  const PAGE = 50;
  const snapshotName = (s) => live.files[s] || '';

  // The answer of an endpoint, or an Error with the server's message.
  async function fetchJson(path, params) {
    const query = new URLSearchParams(Object.entries(params).filter(([, value]) => value !== undefined));
    const response = await fetch(`${path}?${query}`, { credentials: 'same-origin' });
    const body = await response.json();
    if (!response.ok) throw new Error(body.error || `${response.status}`);
    return body;
  }

  // The address of a view.
  function address(state) {
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(state)) {
      if (value !== undefined && value !== '' && !(Array.isArray(value) && value.length === 0)) {
        query.set(key, Array.isArray(value) ? value.join(',') : String(value));
      }
    }
    return `?${query}`;
  }

  function stateOf(search) {
    const query = new URLSearchParams(search);
    const ignore = (query.get('ignore') || '').split(',').filter(Boolean).map(Number);
    return { view: query.get('view') || 'summary', s: Number(query.get('s') || 0), id: query.get('id') || undefined,
      ignore };
  }

  // A link to a view that the page opens itself, keeping the history.
  function viewLink(text, state, className = '') {
    const link = withAttributes(element('a', className, text), { href: address(state) });
    link.addEventListener('click', (event) => {
      if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
      event.preventDefault();
      go(state);
    });
    return link;
  }

  const idLink = (id, s) => viewLink(`@${id}`, { view: 'object', s, id }, 'id-link');

  // Opens the view of `state` as the address reads it, a step of the history.
  function go(state) {
    const url = address(state);
    history.pushState(null, '', url);
    show(stateOf(url));
  }

  window.addEventListener('popstate', () => show(stateOf(location.search)));

  // An object as a line: its name as every output gives it (lib/render/names.js), the id as a link, its
  // location and its sizes; a primitive by its value.
  const valueText = (value) => (typeof value === 'string' ? quotedValue(value) : String(value));

  function objectLine(object, s, { label, weak, distance } = {}) {
    const line = element('span', 'object-line');
    if (label !== undefined) {
      line.append(element('span', weak ? 'edge weak' : 'edge', label));
      if (weak) line.append(element('span', 'weak-mark', 'weak'));
      line.append(' → ');
    }
    if (object.value !== undefined) line.append(element('span', 'value', valueText(object.value)), ' ');
    else line.append(element('span', 'holder', objectTitle(object)), ' ');
    line.append(idLink(object.id, s), ' ');
    if (object.location) line.append(element('span', 'location', locationText(object.location)), ' ');
    // A distance from the engine's roots, where no user root holds it, is marked as the command marks it.
    if (distance) {
      const mark = object.distanceFrom === 'engine' ? ' (engine)' : '';
      line.append(element('span', 'distance', `distance ${object.distance === null ? '-' : object.distance}${mark}`),
        ' ');
    }
    line.append(withAttributes(element('span', 'step-size', humanSize(object.retainedSize)),
      { title: `retained ${integer.format(object.retainedSize)} bytes, shallow ${integer.format(object.selfSize)}` }));
    return line;
  }

  // A tree item that loads its children when first opened: `load()`
  // resolves the child elements and whether more can be had (`more()`).
  function treeItem(content, load) {
    const item = element('li', 'tree-item');
    const toggle = withAttributes(element('button', 'expander', '▸'), { type: 'button', 'aria-expanded': 'false',
      'aria-label': 'Expand' });
    const children = element('ul', 'tree');
    children.hidden = true;
    let loaded = false;
    toggle.addEventListener('click', async () => {
      const open = toggle.getAttribute('aria-expanded') !== 'true';
      toggle.setAttribute('aria-expanded', String(open));
      toggle.textContent = open ? '▾' : '▸';
      children.hidden = !open;
      if (open && !loaded) {
        loaded = true;
        await fill(children, load);
      }
    });
    item.append(toggle, content, children);
    return item;
  }

  // Fills `list` with a page of `load(offset)`: { items, total }; a button loads the next.
  async function fill(list, load, offset = 0) {
    const waiting = element('li', 'loading', 'Loading…');
    list.append(waiting);
    try {
      const { items, total, empty } = await load(offset);
      waiting.remove();
      list.append(...items);
      if (items.length === 0 && offset === 0) list.append(element('li', 'empty', empty || 'none'));
      if (offset + items.length < total) {
        const more = withAttributes(element('button', 'action more',
          `More (${integer.format(offset + items.length)} of ` +
          `${integer.format(total)} shown)`), { type: 'button' });
        const holder = element('li', 'more-row');
        holder.append(more);
        more.addEventListener('click', () => {
          holder.remove();
          fill(list, load, offset + items.length);
        });
        list.append(holder);
      }
    } catch (error) {
      waiting.replaceWith(element('li', 'failure', error.message));
    }
  }

  // What an object holds, each edge expandable in turn (the containment).
  function edgeItems(s, id) {
    return async (offset) => {
      const found = await fetchJson('/api/edges', { s, id, offset, limit: PAGE });
      return { total: found.count, empty: 'holds nothing', items: found.edges.map((edge) =>
        treeItem(objectLine(edge.target, s, { label: edge.label, weak: edge.type === 'weak' }),
          edgeItems(s, edge.target.id))) };
    };
  }

  // What holds an object, each holder expandable to its own (the retainers
  // tree); `ignore` adds a holder to the ignored ones.
  function retainerItems(s, id, ignore) {
    return async (offset) => {
      const found = await fetchJson('/api/retainers', { s, id, offset, limit: PAGE });
      return { total: found.count, empty: 'no retainers', items: found.retainers.map(({ holder, edge }) => {
        const line = objectLine(holder, s, { label: edge.label, weak: edge.type === 'weak', distance: true });
        if (ignore) {
          const button = withAttributes(element('button', 'action ignore', 'ignore'), { type: 'button',
            title: 'Ignore this retainer: find the path that avoids it' });
          button.addEventListener('click', () => ignore(holder.id));
          line.append(' ', button);
        }
        return treeItem(line, retainerItems(s, holder.id, ignore));
      }) };
    };
  }

  function tree(load, name) {
    const list = withAttributes(element('ul', 'tree'), { id: name });
    fill(list, load);
    return list;
  }

  // The retainer path from the root, or why there is none.
  function pathList(result, s) {
    const list = withAttributes(element('ol', 'path'), { id: 'path' });
    if (!result.strong) {
      list.append(element('li', 'empty', result.ignored ? 'No strong path avoids the ignored objects.'
        : 'No strong path: only weak edges hold it.'));
      return list;
    }
    const [steps] = result.paths;
    steps.forEach((step, at) => {
      const item = element('li', 'step');
      item.append(objectLine(step.holder, s, at === 0 ? {} : { label: steps[at - 1].edge.label }));
      list.append(item);
    });
    const last = element('li', 'step');
    last.append(objectLine(result.object, s, steps.length ? { label: steps[steps.length - 1].edge.label } : {}));
    list.append(last);
    return list;
  }

  function header(text) {
    const block = panel(text.name, text.title);
    if (text.note) block.append(element('p', 'note', text.note));
    return block;
  }

  function failureBlock(error) {
    return element('p', 'failure', error.message);
  }

  // The views.

  async function summaryView(state) {
    const block = header({ name: 'summary-view', title: `Classes of ${snapshotName(state.s)}`,
      note: 'Each class opens its objects, largest retained size first; each object what it holds and what ' +
        'holds it.' });
    const { aggregate } = await fetchJson('/api/classes', { s: state.s });
    const records = aggregate.slice().sort((a, b) => b.retainedSize - a.retainedSize ||
      (a.constructor < b.constructor ? -1 : 1));
    const filter = withAttributes(element('input', 'filter'), { id: 'class-filter', type: 'search',
      placeholder: 'Class name contains…', autocomplete: 'off', spellcheck: 'false' });
    const status = element('span', 'status');
    const controls = element('div', 'controls');
    controls.append(withAttributes(element('label', '', 'Filter'), { for: 'class-filter' }), filter, status);
    const list = withAttributes(element('ul', 'tree'), { id: 'classes' });
    const shown = 200;
    const render = () => {
      const needle = filter.value.trim().toLowerCase();
      const matching = needle ? records.filter((record) => record.constructor.toLowerCase().includes(needle)) : records;
      list.replaceChildren(...matching.slice(0, shown).map((record) => classItem(record, state.s)));
      status.textContent = `${integer.format(matching.length)} classes` +
        (matching.length > shown ? `, the ${shown} largest shown` : '');
    };
    filter.addEventListener('input', render);
    render();
    block.append(controls, list);
    return block;
  }

  function classItem(record, s) {
    const line = element('span', 'class-line');
    line.append(element('span', 'class-name', record.constructor), ' ',
      element('span', 'count', `×${integer.format(record.count)}`), ' ',
      withAttributes(element('span', 'step-size', humanSize(record.retainedSize)),
        { title: `retained ${integer.format(record.retainedSize)} bytes, shallow ${
          integer.format(record.shallowSize)}` }));
    const item = treeItem(line, async (offset) => {
      const found = await fetchJson('/api/objects', { s, class: record.constructor, offset, limit: PAGE });
      return { total: found.count, items: found.objects.map((object) => objectItem(object, s)) };
    });
    item.classList.add('class-row');
    item.dataset.class = record.constructor;
    return item;
  }

  // An object of a class: it opens to what it holds and what holds it.
  function objectItem(object, s) {
    const item = treeItem(objectLine(object, s, { distance: true }), async () => ({ total: 2, items: [
      treeItem(element('span', 'group', 'Holds'), edgeItems(s, object.id)),
      treeItem(element('span', 'group', 'Held by'), retainerItems(s, object.id, null)),
    ] }));
    item.classList.add('object-row');
    item.dataset.id = String(object.id);
    return item;
  }

  async function objectView(state) {
    const { s, id, ignore } = state;
    const block = header({ name: 'object-view', title: `@${id} in ${snapshotName(s)}` });
    const [edges, paths] = await Promise.all([fetchJson('/api/edges', { s, id, limit: 1 }).catch(() => null),
      fetchJson('/api/paths', { s, id, ignore: ignore.join(',') })]);
    const { object } = paths;
    const facts = element('p', 'why-object');
    facts.append(objectLine(object, s, { distance: true }), ` shallow ${humanSize(object.selfSize)}`);
    block.append(facts);

    const pathBlock = withAttributes(element('section', 'subsection'), { id: 'path-section' });
    pathBlock.append(element('h3', '', 'Retainer path'));
    if (ignore.length) {
      const ignored = withAttributes(element('p', 'ignored'), { id: 'ignored' });
      ignored.append('Ignoring ');
      for (const ignoredId of ignore) {
        const restore = withAttributes(element('button', 'action unignore', `@${ignoredId} ✕`), { type: 'button',
          title: 'Stop ignoring it' });
        restore.addEventListener('click',
          () => go({ ...state, ignore: ignore.filter((other) => other !== ignoredId) }));
        ignored.append(restore, ' ');
      }
      pathBlock.append(ignored);
    }
    pathBlock.append(pathList(paths, s));
    const addIgnored = (holderId) => go({ ...state, ignore: [...new Set([...ignore, holderId])] });

    const retainers = withAttributes(element('section', 'subsection'), { id: 'retainers-section' });
    retainers.append(element('h3', '', 'Retainers'), element('p', 'note', 'What holds it, closest to a root first; ' +
      'each holder opens to its own retainers. "ignore" finds the path that avoids that holder.'));
    retainers.append(tree(retainerItems(s, id, addIgnored), 'retainers-tree'));

    const holds = withAttributes(element('section', 'subsection'), { id: 'edges-section' });
    holds.append(element('h3', '', `Holds${edges ? ` (${integer.format(edges.count)} edges)` : ''}`));
    holds.append(tree(edgeItems(s, id), 'edges-tree'));
    block.append(pathBlock, retainers, holds);
    return block;
  }

  async function containmentView(state) {
    const block = header({ name: 'containment-view', title: `Containment of ${snapshotName(state.s)}`,
      note: 'What the root holds, and what each object holds in turn, largest retained size first.' });
    const root = await fetchJson('/api/root', { s: state.s });
    block.append(tree(edgeItems(state.s, root.id), 'containment'));
    return block;
  }

  async function statisticsView(state) {
    return draw(await fetchJson('/api/statistics', { s: state.s }));
  }

  async function compareView() {
    const block = header({ name: 'compare-view', title: `Comparison: ${live.files[0]} → ${live.files[1]}`,
      note: 'The classes with new or deleted objects, matched by node id, the largest change of size first; each ' +
        'opens to its largest new and deleted objects.' });
    const rows = await fetchJson('/api/compare', {});
    const list = withAttributes(element('ul', 'tree'), { id: 'comparison' });
    if (rows.length === 0) list.append(element('li', 'empty', 'No object is new or deleted.'));
    for (const row of rows) {
      const line = element('span', 'class-line');
      line.append(element('span', 'class-name', row.className), ' ',
        element('span', 'count grow', `+${integer.format(row.newObjects)} new`), ' ',
        element('span', 'count shrink', `−${integer.format(row.deletedObjects)} deleted`), ' ',
        element('span', `step-size ${row.sizeDelta > 0 ? 'grow' : row.sizeDelta < 0 ? 'shrink' : ''}`,
          `${row.sizeDelta < 0 ? '−' : '+'}${humanSize(Math.abs(row.sizeDelta))}`));
      const item = treeItem(line, async () => {
        const found = await fetchJson('/api/compare/objects', { class: row.className, limit: PAGE });
        const group = (title, objects, s, total) => treeItem(element('span', 'group', `${title} (${
          integer.format(total)})`), async () => ({ total: objects.length,
          items: objects.map((object) => objectItem(object, s)) }));
        return { total: 2, items: [group('New', found.newObjects, 1, found.newCount),
          group('Deleted', found.deletedObjects, 0, found.deletedCount)] };
      });
      item.classList.add('class-row');
      item.dataset.class = row.className;
      list.append(item);
    }
    block.append(list);
    return block;
  }

  // The report's sections, as the server made them.
  const drawSections = (sections) => sections.map(draw).filter(Boolean).flat();
  const diagnosesView = async (state) => drawSections(await fetchJson('/api/diagnose', { s: state.s }));
  const leaksView = async () => drawSections(await fetchJson('/api/leaks', {}));

  const VIEWS = {
    summary: { title: 'Summary', draw: summaryView, each: true },
    containment: { title: 'Containment', draw: containmentView, each: true },
    statistics: { title: 'Statistics', draw: statisticsView, each: true },
    diagnoses: { title: 'Diagnoses', draw: diagnosesView, each: true },
    ...(live.compare ? { compare: { title: 'Comparison', draw: compareView } } : {}),
    ...(live.leaks ? { leaks: { title: 'Leaks', draw: leaksView } } : {}),
    object: { draw: objectView },
  };

  // The navigation: a link per view, and per snapshot for those of each.
  const nav = withAttributes(element('nav', 'views'), { id: 'nav', 'aria-label': 'Views' });
  document.querySelector('header').append(nav);

  function drawNav(state) {
    const links = [];
    for (const [view, { title, each }] of Object.entries(VIEWS)) {
      if (!title) continue;
      const link = viewLink(title, { view, s: each ? state.s : undefined });
      link.dataset.view = view;
      if (view === state.view) link.setAttribute('aria-current', 'page');
      links.push(link);
    }
    if (live.files.length > 1) {
      const picker = withAttributes(element('select', 'action snapshot-picker'),
        { id: 'snapshot', 'aria-label': 'Snapshot' });
      live.files.forEach((file, at) => {
        const option = withAttributes(element('option', '', file), { value: String(at) });
        if (at === state.s) option.selected = true;
        picker.append(option);
      });
      picker.addEventListener('change', () => go({ view: VIEWS[state.view]?.each ? state.view : 'summary',
        s: Number(picker.value) }));
      links.push(picker);
    }
    nav.replaceChildren(...links);
  }

  let shown = 0;
  async function show(state) {
    const view = VIEWS[state.view] || VIEWS.summary;
    const ticket = ++shown;
    drawNav(state);
    main.replaceChildren(element('p', 'loading', 'Loading…'));
    let drawn;
    try {
      drawn = await view.draw(state);
    } catch (error) {
      drawn = failureBlock(error);
    }
    // A view opened meanwhile wins.
    if (ticket === shown) main.replaceChildren(...[drawn].flat());
  }

  show(stateOf(location.search));
}());
