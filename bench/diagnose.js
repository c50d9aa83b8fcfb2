'use strict';
// The diagnoses' figure for bench/run.js: `ovrelin diagnose FILE --json`
// (every detector, one load) against `ovrelin aggregate FILE --json` on the
// same snapshot, both with their default threads.

const path = require('node:path');

const command = path.join(__dirname, '..', 'bin', 'ovrelin.js');

// Measures with `measure` (run.js's: one process under bench/measure),
// interleaved, and returns the report's section as lines.
function diagnoseSection(measure, info, runs, fmt, mib) {
  const diagnoses = [];
  const aggregates = [];
  for (let r = 1; r <= runs; r++) {
    const diagnosed = measure(process.execPath, [command, 'diagnose', info.plain, '--json']);
    const aggregated = measure(process.execPath, [command, 'aggregate', info.plain, '--json']);
    diagnoses.push(diagnosed);
    aggregates.push(aggregated);
    console.log(`bench: ${info.name} diagnose run ${r}/${runs}: ${diagnosed.wall.toFixed(3)} s, aggregate: ` +
                `${aggregated.wall.toFixed(3)} s`);
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const diagnoseWall = median(diagnoses.map((s) => s.wall));
  const aggregateWall = median(aggregates.map((s) => s.wall));
  const ratio = diagnoseWall / aggregateWall;
  const row = (label, samples, wall) => `| ${label} | ${fmt(wall)} | ${samples.map((s) => fmt(s.wall, 2)).join(' / ')} | ` +
    `${mib(median(samples.map((s) => s.rss)))} |`;
  return ['## Diagnoses', '',
    `\`ovrelin diagnose FILE --json\` (every detector) on ${info.name}, against \`ovrelin aggregate FILE --json\`, ` +
    'both with their default threads.', '',
    '| measurement | wall s | runs | peak RSS MiB |', '| --- | --- | --- | --- |',
    row('diagnose', diagnoses, diagnoseWall), row('aggregate --json', aggregates, aggregateWall),
    '', `diagnose / aggregate: ${fmt(ratio, 2)}× (target ≤ 1.5×: ${ratio <= 1.5 ? 'pass' : 'FAIL'})`, ''];
}

module.exports = { diagnoseSection };
