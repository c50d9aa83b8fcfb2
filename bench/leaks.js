'use strict';
// The leak finder's figure for bench/run.js: `ovrelin leaks BASE TARGET
// FINAL --json` on three snapshots of the small size against the sum of
// `ovrelin aggregate --json` on each. BASE is the small snapshot; TARGET is
// BASE with every 20th node given a new id (objects that appeared), FINAL is
// TARGET with every 40th given another (half of them freed, others made):
// the suspects are 2.5 % of the nodes, spread over the whole graph. The two
// variants are written once into bench/data, next to the snapshot they come from.

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const command = path.join(root, 'bin', 'ovrelin.js');

// The text of `file` with the id of every node whose ordinal % every is
// `which` set to a new id above the largest; latin1 keeps every byte as it is.
function renumbered(text, every, which) {
  const fields = JSON.parse(/"node_fields":(\[[^\]]*\])/.exec(text)[1]);
  const idAt = fields.indexOf('id');
  const start = text.indexOf('"nodes":[') + '"nodes":['.length;
  const end = text.indexOf(']', start);
  const section = text.slice(start, end);
  let maxId = 0;
  let at = 0;
  section.replace(/\d+/g, (number) => {
    if (at++ % fields.length === idAt) maxId = Math.max(maxId, Number(number));
    return number;
  });
  let next = maxId + (maxId % 2 === 0 ? 1 : 2);
  at = 0;
  const changed = section.replace(/\d+/g, (number) => {
    const field = at % fields.length;
    const ordinal = (at++ - field) / fields.length;
    if (field !== idAt || ordinal % every !== which) return number;
    next += 2;
    return String(next);
  });
  return text.slice(0, start) + changed + text.slice(end);
}

// [BASE, TARGET, FINAL] for the snapshot `info` (make-snapshots.js), the
// variants written when missing or older than it.
function leakSnapshots(info) {
  const target = path.join(path.dirname(info.plain), `${info.name}-leaks-target.heapsnapshot`);
  const final = path.join(path.dirname(info.plain), `${info.name}-leaks-final.heapsnapshot`);
  const current = (file) => fs.existsSync(file) && fs.statSync(file).mtimeMs >= fs.statSync(info.plain).mtimeMs;
  if (!current(target) || !current(final)) {
    console.log(`bench: writing the leak variants of ${info.name} ...`);
    const targetText = renumbered(fs.readFileSync(info.plain, 'latin1'), 20, 7);
    fs.writeFileSync(`${target}.partial`, targetText, 'latin1');
    fs.renameSync(`${target}.partial`, target);
    fs.writeFileSync(`${final}.partial`, renumbered(targetText, 40, 7), 'latin1');
    fs.renameSync(`${final}.partial`, final);
  }
  return [info.plain, target, final];
}

// Measures with `measure` (run.js's: one process under bench/measure) and
// returns the report's section as lines.
function leaksSection(measure, info, runs, fmt, mib) {
  const files = leakSnapshots(info);
  const leaks = [];
  const aggregates = [];
  for (let r = 1; r <= runs; r++) {
    const sample = measure(process.execPath, [command, 'leaks', ...files, '--json']);
    const sum = files.reduce((total, file) => total + measure(process.execPath, [command, 'aggregate', file, '--json'])
      .wall, 0);
    leaks.push(sample);
    aggregates.push(sum);
    console.log(`bench: ${info.name} leaks run ${r}/${runs}: ${sample.wall.toFixed(3)} s, three aggregate: ` +
                `${sum.toFixed(3)} s`);
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const leaksWall = median(leaks.map((s) => s.wall));
  const sumWall = median(aggregates);
  const ratio = leaksWall / sumWall;
  return ['## Leaks', '',
    `\`ovrelin leaks BASE TARGET FINAL --json\` on ${info.name} and two variants (every 20th node new in TARGET, ` +
    'every 40th of those renewed in FINAL), against `ovrelin aggregate FILE --json` on each of the three.', '',
    '| measurement | wall s | runs | peak RSS MiB |', '| --- | --- | --- | --- |',
    `| leaks, three snapshots | ${fmt(leaksWall)} | ${leaks.map((s) => fmt(s.wall, 2)).join(' / ')} | ` +
    `${mib(median(leaks.map((s) => s.rss)))} |`,
    `| aggregate --json, sum of the three | ${fmt(sumWall)} | ${aggregates.map((s) => fmt(s, 2)).join(' / ')} | - |`,
    '', `leaks / sum of aggregate: ${fmt(ratio, 2)}× (target ≤ 1.5×: ${ratio <= 1.5 ? 'pass' : 'FAIL'})`, ''];
}

module.exports = { leaksSection, leakSnapshots };
