// The report page: reads the embedded data and draws its header, then each
// of its sections (lib/report/model.js) by its kind, in order, with
// ./sections.js.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('report-data').textContent);
  const { draw } = pageSections(data);

  // Header.
  document.getElementById('kind').textContent = data.heading;
  document.getElementById('title').textContent = data.title;
  document.getElementById('sources').textContent = data.sources.join('  →  ');
  document.getElementById('scope').textContent = data.scope || '';
  const written = data.generated.replace('T', ' ').replace(/:\d\d\.\d+Z$/, ' UTC');
  document.getElementById('footer').textContent = `Written by ${data.generator} on ${written}.`;

  // The sections, in order.
  const main = document.querySelector('main');
  for (const section of data.sections) {
    const drawn = draw(section);
    if (drawn) main.append(...[drawn].flat());
  }
}());
