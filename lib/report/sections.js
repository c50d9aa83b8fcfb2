// The drawing of the report's sections (lib/report/model.js), each by its
// kind, and the elements they are made of: the report page (./page.js)
// and the live page of `ovrelin serve` (lib/serve/page.js) draw with it,
// after lib/render/sizes.js. Data only ever reaches a page as text
// (textContent). `idLink(id)`, when given, makes each object's id an
// element of its own (the live page's links); the report writes ids as text.
// eslint-disable-next-line no-unused-vars, no-implicit-globals
function pageSections(data, options) {
  'use strict';

  const idLink = (options && options.idLink) || null;

  const integer = new Intl.NumberFormat('en-US');

  // Sizes as the command prints them: humanSize comes before this script
  // (lib/render/sizes.js).
  function format(value, unit, signed) {
    const magnitude = Math.abs(value);
    const text = unit === 'size' ? humanSize(magnitude) : integer.format(magnitude);
    if (signed) return (value < 0 ? '-' : '+') + text;
    return value < 0 ? `-${text}` : text;
  }

  const trend = (value) => (value > 0 ? 'grow' : value < 0 ? 'shrink' : '');

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // An element with its attributes, as the markup would write them.
  function withAttributes(node, attributes) {
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    return node;
  }

  // A section panel headed by `title`, its ids made of `name`.
  function panel(name, title) {
    const section = withAttributes(element('section', 'panel'), { id: `${name}-section`,
      'aria-labelledby': `${name}-title` });
    section.append(withAttributes(element('h2', '', title), { id: `${name}-title` }));
    return section;
  }

  function exactTitle(node, value, unit) {
    if (unit === 'size') node.title = `${integer.format(value)} bytes`;
  }

  // The objects of the rows that a paths section explains, by row name.
  const explained = new Map();

  // Totals.
  function summary(section) {
    const cards = withAttributes(element('section'), { id: 'summary', 'aria-label': 'Totals' });
    for (const entry of section.cards) {
      const card = element('div', 'card');
      card.append(element('div', 'card-label', entry.label));
      const value = element('div', `card-value${entry.alarm ? ' alarm' : ''}`,
        entry.unit === 'text' ? entry.value : format(entry.value, entry.unit, entry.signed));
      exactTitle(value, entry.value, entry.unit);
      card.append(value);
      if (entry.from !== undefined) {
        card.append(element('div', 'card-detail',
          `was ${format(entry.from, entry.unit)}, ${format(entry.change, entry.unit, true)}`));
      }
      if (entry.detail) card.append(element('div', 'card-detail', entry.detail));
      cards.append(card);
    }
    return cards;
  }

  // A bar chart: bars as long as their values (by size, for signed ones).
  function bars(section) {
    const block = panel(section.name, section.title);
    if (section.signed) {
      const legend = element('p', 'legend');
      legend.id = `${section.name}-legend`;
      legend.append(element('span', 'swatch grow'), 'grew', element('span', 'swatch shrink'), 'shrank');
      block.append(legend);
    }
    const chart = element('ol');
    chart.id = section.name;
    const largest = section.bars.length ? Math.abs(section.bars[0][1]) : 0;
    for (const [name, value] of section.bars) {
      const item = element('li', 'bar-row');
      const label = element('span', 'bar-label', name);
      label.title = name;
      const track = element('span', 'bar-track');
      const bar = element('span', `bar ${section.signed ? trend(value) : ''}`);
      bar.style.width = `${(100 * Math.abs(value)) / largest}%`;
      track.append(bar);
      const shown = element('span', 'bar-value', format(value, section.unit, section.signed));
      exactTitle(shown, value, section.unit);
      item.append(label, track, shown);
      chart.append(item);
    }
    if (!section.bars.length) chart.append(element('li', 'empty', section.empty));
    block.append(chart);
    return block;
  }

  // One stacked bar, its parts in the legend.
  function stack(section) {
    const block = panel(section.name, section.title);
    const bar = withAttributes(element('div', 'stack'), { id: `${section.name}-bar`, role: 'img' });
    const legend = element('ul');
    legend.id = `${section.name}-legend`;
    const total = section.totalSize;
    const share = (size) => (total ? `${((100 * size) / total).toFixed(1)}%` : '-');
    bar.setAttribute('aria-label', `Total ${humanSize(total)}`);
    section.parts.forEach((part, index) => {
      const piece = element('span', `piece part${index}`);
      piece.style.width = total ? `${(100 * part.size) / total}%` : '0';
      piece.title = `${part.label}: ${humanSize(part.size)} (${share(part.size)})`;
      bar.append(piece);
      const item = element('li', 'stats-part');
      item.append(element('span', `swatch part${index}`), element('span', 'stats-label', part.label),
        element('span', 'stats-size', humanSize(part.size)), element('span', 'stats-share', share(part.size)));
      legend.append(item);
    });
    const totalItem = element('li', 'stats-part stats-total');
    totalItem.append(element('span', 'swatch'), element('span', 'stats-label',
      `Total, ${integer.format(section.objectCount)} objects`), element('span', 'stats-size', humanSize(total)),
    element('span', 'stats-share', ''));
    legend.append(totalItem);
    // In no object, so neither in the bar nor in the total.
    const { extraNative } = section;
    if (extraNative) {
      const extraItem = element('li', 'stats-part stats-extra');
      extraItem.append(element('span', 'swatch'), element('span', 'stats-label', extraNative.label),
        element('span', 'stats-size', humanSize(extraNative.size)), element('span', 'stats-share', ''));
      legend.append(extraItem);
    }
    block.append(bar, legend, element('p', 'note', section.note));
    return block;
  }

  // What keeps objects alive: a path runs from the root, each line the
  // edge that leads to a holder (.items, [7], a context variable), the last
  // line the object itself.
  const placeText = (object) => (object.location ? ` (${object.location})` : '');
  const objectText = (object) => `${object.title || object.className} @${object.id}${placeText(object)}`;

  // An object's name, id and place, the id a link where the page makes them.
  function objectElements(object, className) {
    if (!idLink) return [element('span', className, objectText(object))];
    return [element('span', className, object.title || object.className), ' ', idLink(object.id), placeText(object)];
  }


  function pathStep(label, holder) {
    const item = element('li', 'step');
    if (label !== undefined) item.append(element('span', 'edge', label ?? '…'), ' → ');
    item.append(...objectElements(holder, 'holder'), ' ', element('span', 'step-size',
      humanSize(holder.retainedSize)));
    return item;
  }

  function pathList(object) {
    const list = element('ol', 'path');
    if (!object.strong) {
      list.append(element('li', 'empty', 'No strong path: only weak edges hold it. Its weak retainers:'));
      for (const weak of object.weak) list.append(pathStep(weak.label, weak.holder));
      return list;
    }
    // undefined: the root, which no edge leads to; null: an edge left out.
    let label;
    for (const step of object.path) {
      if (step.elided !== undefined) {
        list.append(element('li', 'empty', `… ${integer.format(step.elided)} more steps …`));
        label = null;
        continue;
      }
      list.append(pathStep(label, step.holder));
      label = step.label;
    }
    if (object.path.length) list.append(pathStep(label, object.object));
    return list;
  }

  function explainedObject(object, heading) {
    const block = element('article', 'why');
    block.append(element('h3', '', heading));
    const { object: itself } = object;
    const facts = element('p', 'why-object');
    facts.append(...objectElements(itself), `: retained ${humanSize(itself.retainedSize)}, ` +
      `shallow ${humanSize(itself.selfSize)}, ${itself.distance}`);
    block.append(facts);
    block.append(pathList(object));
    return block;
  }

  // The classes (or leak findings), each with the path of its first object.
  function paths(section) {
    for (const entry of section.classes) explained.set(entry.className, entry);
    if (!section.classes.length) return null;
    const block = panel(section.name, section.title);
    const list = element('div');
    list.id = section.name;
    for (const entry of section.classes) {
      if (!entry.objects.length) continue;
      const item = explainedObject(entry.objects[0], entry.className);
      // A leak finding: what it holds, the step to cut, its growth.
      for (const line of entry.lines || []) item.append(element('p', 'members', line));
      list.append(item);
    }
    block.append(list);
    return block;
  }

  // A table that sorts by any column and filters by its first. A table
  // lays out every row on each change, which takes seconds for tens of
  // thousands: the first ROW_LIMIT rows of the sorted, filtered list are
  // shown until "Show all" is pressed. Rows are built when first shown. A
  // table that opens its rows' objects shows them in a panel below it.
  const ROW_LIMIT = 1000;

  function table(section) {
    const block = panel(section.name, section.title);
    const { name, columns } = section;
    const controls = element('div', 'controls');
    const filter = withAttributes(element('input', 'filter'), { id: `${name}-filter`, type: 'search',
      placeholder: section.placeholder, autocomplete: 'off', spellcheck: 'false' });
    const shown = withAttributes(element('span', 'status'), { id: `${name}-shown`, role: 'status' });
    controls.append(withAttributes(element('label', '', 'Filter'), { for: `${name}-filter` }), filter, shown);
    const frame = element('div', 'table-wrap');
    const grid = element('table');
    grid.id = name;
    const thead = element('thead');
    const tbody = element('tbody');
    grid.append(thead, tbody);
    frame.append(grid);
    block.append(controls, frame);
    if (section.note) block.append(element('p', 'note', section.note));
    const opens = section.opens && explained.size > 0;
    const objects = opens ? objectsPanel() : null;
    if (opens) {
      block.append(withAttributes(element('p', 'note', 'A class marked ▸ opens its largest objects and what holds them.'),
        { id: `${name}-hint` }));
    }

    const head = element('tr');
    const headers = columns.map((column, index) => {
      const th = element('th');
      th.scope = 'col';
      const button = element('button', '', column.label);
      button.type = 'button';
      button.addEventListener('click', () => sortBy(index));
      th.append(button);
      head.append(th);
      return th;
    });
    thead.append(head);

    function rowElement(row) {
      if (row.tr) return row.tr;
      row.tr = element('tr');
      const rowName = row.values[0];
      if (opens && explained.has(rowName) && explained.get(rowName).objects.length) {
        row.tr.className = 'explained';
        row.tr.tabIndex = 0;
        row.tr.title = 'Show its largest objects and what holds them';
        row.tr.addEventListener('click', () => objects.open(rowName));
        row.tr.addEventListener('keydown', (event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            objects.open(rowName);
          }
        });
      }
      row.values.forEach((value, index) => {
        const column = columns[index];
        if (column.unit === 'text') {
          row.tr.append(element('td', '', value));
          return;
        }
        const td = element('td', `num ${column.signed ? trend(value) : ''}`, format(value, column.unit, column.signed));
        exactTitle(td, value, column.unit);
        row.tr.append(td);
      });
      return row.tr;
    }

    const rows = section.rows.map((values) => ({ values, name: String(values[0]).toLowerCase(), tr: null }));
    const showAll = element('button', 'show-all', 'Show all');
    showAll.type = 'button';
    showAll.hidden = true;
    shown.after(showAll);
    let sorted = { column: section.sort.column, descending: section.sort.descending };
    let ordered = [];
    let limit = ROW_LIMIT;

    function sortRows() {
      const { column, descending } = sorted;
      const direction = descending ? -1 : 1;
      ordered = rows.slice().sort((a, b) => {
        const x = a.values[column];
        const y = b.values[column];
        const byColumn = typeof x === 'string' ? x.localeCompare(y) : x - y;
        return direction * byColumn || a.values[0].localeCompare(b.values[0]);
      });
      headers.forEach((th, index) => {
        if (index === column) th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
        else th.removeAttribute('aria-sort');
      });
    }

    function render() {
      const needle = filter.value.trim().toLowerCase();
      const matching = needle ? ordered.filter((row) => row.name.includes(needle)) : ordered;
      const visible = matching.slice(0, limit);
      tbody.replaceChildren(...visible.map(rowElement));
      const [one, many] = section.nouns;
      const noun = rows.length === 1 ? one : many;
      let status = needle ? `${integer.format(matching.length)} of ${integer.format(rows.length)} ${noun}`
        : `${integer.format(rows.length)} ${noun}`;
      if (visible.length < matching.length) status += `, the first ${integer.format(visible.length)} shown`;
      shown.textContent = status;
      showAll.hidden = visible.length === matching.length;
    }

    // A new column sorts names A to Z and numbers largest first; the same one flips.
    function sortBy(column) {
      const descending = column === sorted.column ? !sorted.descending : columns[column].unit !== 'text';
      sorted = { column, descending };
      sortRows();
      render();
    }

    filter.addEventListener('input', render);
    showAll.addEventListener('click', () => {
      limit = Infinity;
      render();
    });
    sortRows();
    render();
    return objects ? [block, objects.block] : block;
  }

  // The panel in which a row opens its objects, with their paths.
  function objectsPanel() {
    const block = panel('objects', '');
    block.hidden = true;
    const list = element('div');
    list.id = 'objects';
    block.append(list);
    return {
      block,
      open(rowName) {
        const entry = explained.get(rowName);
        block.hidden = false;
        const count = entry.objects.length;
        const which = count === 1 ? 'largest object' : `${count} largest objects`;
        block.querySelector('h2').textContent = data.kind === 'diff'
          ? `The object of ${rowName} that grew most` : `The ${which} of ${rowName}`;
        list.replaceChildren(...entry.objects.map((object) => explainedObject(object, objectText(object.object))));
        block.scrollIntoView({ block: 'nearest' });
      },
    };
  }

  const KINDS = { summary, bars, stack, paths, table };

  return {
    integer, format, element, withAttributes, panel, exactTitle, objectText, pathList,
    // The element(s) of `section`, or null when it shows nothing.
    draw: (section) => KINDS[section.kind](section),
  };
}
