// The report page: reads the embedded data and builds the totals, the chart
// and the table. Data only ever reaches the page as text (textContent).
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('report-data').textContent);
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

  function exactTitle(node, value, unit) {
    if (unit === 'size') node.title = `${integer.format(value)} bytes`;
  }

  // Header.
  document.getElementById('kind').textContent = data.heading;
  document.getElementById('title').textContent = data.title;
  document.getElementById('sources').textContent = data.sources.join('  →  ');
  if (data.tableTitle) document.getElementById('table-title').textContent = data.tableTitle;
  document.getElementById('scope').textContent = data.scope || '';
  const written = data.generated.replace('T', ' ').replace(/:\d\d\.\d+Z$/, ' UTC');
  document.getElementById('footer').textContent = `Written by ${data.generator} on ${written}.`;

  // Totals.
  const summary = document.getElementById('summary');
  for (const entry of data.summary) {
    const card = element('div', 'card');
    card.append(element('div', 'card-label', entry.label));
    const value = element('div', 'card-value', format(entry.value, entry.unit, entry.signed));
    exactTitle(value, entry.value, entry.unit);
    card.append(value);
    if (entry.from !== undefined) {
      card.append(element('div', 'card-detail',
        `was ${format(entry.from, entry.unit)}, ${format(entry.change, entry.unit, true)}`));
    }
    if (entry.detail) card.append(element('div', 'card-detail', entry.detail));
    summary.append(card);
  }

  // Chart: the largest values (by size of change for signed columns).
  const chartColumn = data.columns[data.chart.column];
  const at = data.chart.column;
  document.getElementById('chart-title').textContent = data.chart.title;
  const legend = document.getElementById('legend');
  if (chartColumn.signed) {
    legend.append(element('span', 'swatch grow'), 'grew', element('span', 'swatch shrink'), 'shrank');
  } else {
    legend.remove();
  }
  const top = data.rows.filter((row) => row[at] !== 0)
    .sort((a, b) => Math.abs(b[at]) - Math.abs(a[at]) || (a[0] < b[0] ? -1 : 1))
    .slice(0, data.chart.limit);
  const chart = document.getElementById('chart');
  const largest = top.length ? Math.abs(top[0][at]) : 0;
  for (const row of top) {
    const item = element('li', 'bar-row');
    const label = element('span', 'bar-label', row[0]);
    label.title = row[0];
    const track = element('span', 'bar-track');
    const bar = element('span', `bar ${chartColumn.signed ? trend(row[at]) : ''}`);
    bar.style.width = `${(100 * Math.abs(row[at])) / largest}%`;
    track.append(bar);
    const value = element('span', 'bar-value', format(row[at], chartColumn.unit, chartColumn.signed));
    exactTitle(value, row[at], chartColumn.unit);
    item.append(label, track, value);
    chart.append(item);
  }
  if (!top.length) {
    chart.append(element('li', 'empty', chartColumn.signed ? 'No class changed.' : 'No classes.'));
  }

  // Heap statistics: one stacked bar, its parts in the legend.
  if (data.statistics) {
    document.getElementById('stats-section').hidden = false;
    const bar = document.getElementById('stats-bar');
    const legend = document.getElementById('stats-legend');
    const total = data.statistics.totalSize;
    const share = (size) => (total ? `${((100 * size) / total).toFixed(1)}%` : '-');
    bar.setAttribute('aria-label', `Total ${humanSize(total)}`);
    data.statistics.parts.forEach((part, index) => {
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
      `Total, ${integer.format(data.statistics.objectCount)} objects`), element('span', 'stats-size', humanSize(total)),
    element('span', 'stats-share', ''));
    legend.append(totalItem);
    // In no object, so neither in the bar nor in the total.
    const { extraNative } = data.statistics;
    if (extraNative) {
      const extraItem = element('li', 'stats-part stats-extra');
      extraItem.append(element('span', 'swatch'), element('span', 'stats-label', extraNative.label),
        element('span', 'stats-size', humanSize(extraNative.size)), element('span', 'stats-share', ''));
      legend.append(extraItem);
    }
  }

  // What keeps objects alive: a path runs from the root, each line the
  // edge that leads to a holder (.items, [7], a context variable), the last
  // line the object itself.
  const objectText = (object) => `${object.title || object.className} @${object.id}${
    object.location ? ` (${object.location})` : ''}`;

  function pathStep(label, holder) {
    const item = element('li', 'step');
    if (label !== undefined) item.append(element('span', 'edge', label ?? '…'), ' → ');
    item.append(element('span', 'holder', objectText(holder)), ' ', element('span', 'step-size',
      humanSize(holder.retainedSize)));
    return item;
  }

  function pathList(explained) {
    const list = element('ol', 'path');
    if (!explained.strong) {
      list.append(element('li', 'empty', 'No strong path: only weak edges hold it. Its weak retainers:'));
      for (const weak of explained.weak) list.append(pathStep(weak.label, weak.holder));
      return list;
    }
    // undefined: the root, which no edge leads to; null: an edge left out.
    let label;
    for (const step of explained.path) {
      if (step.elided !== undefined) {
        list.append(element('li', 'empty', `… ${integer.format(step.elided)} more steps …`));
        label = null;
        continue;
      }
      list.append(pathStep(label, step.holder));
      label = step.label;
    }
    if (explained.path.length) list.append(pathStep(label, explained.object));
    return list;
  }

  function explainedObject(explained, heading) {
    const block = element('article', 'why');
    block.append(element('h3', '', heading));
    const { object } = explained;
    block.append(element('p', 'why-object', `${objectText(object)}: retained ${humanSize(object.retainedSize)}, ` +
      `shallow ${humanSize(object.selfSize)}, distance ${object.distance === null ? '-' : object.distance}`));
    block.append(pathList(explained));
    return block;
  }

  const retention = new Map((data.retention ? data.retention.classes : []).map((entry) => [entry.className, entry]));
  if (data.retention && data.retention.classes.length) {
    document.getElementById('paths-section').hidden = false;
    document.getElementById('paths-title').textContent = data.retention.title;
    document.getElementById('objects-hint').hidden = false;
    const paths = document.getElementById('paths');
    for (const entry of data.retention.classes) {
      if (!entry.objects.length) continue;
      const block = explainedObject(entry.objects[0], entry.className);
      // A leak group: its count and size, and the ids of its objects.
      if (entry.memberIds) {
        const listed = entry.memberIds.length < entry.count ? `the ${entry.memberIds.length} retaining the most` : 'all';
        block.append(element('p', 'members', `${integer.format(entry.count)} ${entry.count === 1 ? 'object' : 'objects'
        }, retained ${humanSize(entry.retainedSize)}; ${listed}: ${entry.memberIds.map((id) => `@${id}`).join(' ')}`));
      }
      paths.append(block);
    }
  }

  // A class row with objects opens them, with their paths, below the table.
  function openObjects(className) {
    const entry = retention.get(className);
    const section = document.getElementById('objects-section');
    section.hidden = false;
    const count = entry.objects.length;
    const which = count === 1 ? 'largest object' : `${count} largest objects`;
    document.getElementById('objects-title').textContent = data.kind === 'diff'
      ? `The object of ${className} that grew most` : `The ${which} of ${className}`;
    document.getElementById('objects').replaceChildren(...entry.objects.map((explained) =>
      explainedObject(explained, objectText(explained.object))));
    section.scrollIntoView({ block: 'nearest' });
  }

  // Table. A table lays out every row on each change, which takes seconds
  // for tens of thousands: the first ROW_LIMIT rows of the sorted, filtered
  // list are shown until "Show all" is pressed. Rows are built when first shown.
  const ROW_LIMIT = 1000;
  const head = element('tr');
  const headers = data.columns.map((column, index) => {
    const th = element('th');
    th.scope = 'col';
    const button = element('button', '', column.label);
    button.type = 'button';
    button.addEventListener('click', () => sortBy(index));
    th.append(button);
    head.append(th);
    return th;
  });
  document.querySelector('#classes thead').append(head);

  function rowElement(row) {
    if (row.tr) return row.tr;
    row.tr = element('tr');
    const name = row.values[0];
    if (retention.has(name) && retention.get(name).objects.length) {
      row.tr.className = 'explained';
      row.tr.tabIndex = 0;
      row.tr.title = 'Show its largest objects and what holds them';
      row.tr.addEventListener('click', () => openObjects(name));
      row.tr.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          openObjects(name);
        }
      });
    }
    row.values.forEach((value, index) => {
      const column = data.columns[index];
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

  const rows = data.rows.map((values) => ({ values, name: String(values[0]).toLowerCase(), tr: null }));
  const tbody = document.querySelector('#classes tbody');
  const shown = document.getElementById('shown');
  const filter = document.getElementById('filter');
  const showAll = element('button', 'show-all', 'Show all');
  showAll.type = 'button';
  showAll.hidden = true;
  shown.after(showAll);
  let sorted = { column: data.sort.column, descending: data.sort.descending };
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
    const [one, many] = data.rowNouns || ['class', 'classes'];
    const noun = rows.length === 1 ? one : many;
    let status = needle ? `${integer.format(matching.length)} of ${integer.format(rows.length)} ${noun}`
      : `${integer.format(rows.length)} ${noun}`;
    if (visible.length < matching.length) status += `, the first ${integer.format(visible.length)} shown`;
    shown.textContent = status;
    showAll.hidden = visible.length === matching.length;
  }

  // A new column sorts names A to Z and numbers largest first; the same one flips.
  function sortBy(column) {
    const descending = column === sorted.column ? !sorted.descending : data.columns[column].unit !== 'text';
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
}());
