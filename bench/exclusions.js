'use strict';
// The answer times of the questions with exclusions for bench/run.js, on a
// handle of open(), as a program asks them: each named filter
// (retainedOnlyBy) and what taking each of the largest objects away frees
// (whatIf), timed one by one after the load. The first question that
// takes anything away also builds the reachability that the handle keeps
// for the others. The target: each answer under one second.
//
//   node bench/exclusions.js FILE     prints the times of one handle as JSON

const path = require('node:path');
const { execFileSync } = require('node:child_process');

const FILTERS = ['detached', 'handlers', 'contexts', 'console'];
const WHAT_IFS = 3;

async function timeOne(file) {
  const { open } = require('..');
  const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
  let start = process.hrtime.bigint();
  const snapshot = await open(file);
  const times = { load: seconds(start), questions: [] };
  try {
    const ask = async (label, question) => {
      start = process.hrtime.bigint();
      const answer = await question();
      // A filter that picks nothing takes nothing away and builds nothing.
      const takes = answer.selected === undefined || answer.selected.nodes + answer.selected.edges > 0;
      times.questions.push({ label, seconds: seconds(start), freedBytes: answer.freedBytes,
        freedCount: answer.freedCount, takes });
    };
    for (const filter of FILTERS) await ask(`retainedOnlyBy('${filter}')`, () => snapshot.retainedOnlyBy(filter));
    const { objects } = await snapshot.objects(null, { limit: WHAT_IFS });
    for (const { id } of objects) await ask(`whatIf({ id: ${id} })`, () => snapshot.whatIf({ id }));
    await ask(`retainedOnlyBy('${FILTERS[1]}') again`, () => snapshot.retainedOnlyBy(FILTERS[1]));
  } finally {
    await snapshot.close();
  }
  return times;
}

// The section of results.md: the median of `runs` handles for each question.
function exclusionsSection(info, runs, fmt) {
  const samples = [];
  for (let r = 1; r <= runs; r++) {
    samples.push(JSON.parse(execFileSync(process.execPath, [__filename, info.plain], { encoding: 'utf8' })));
    console.log(`bench: ${info.name} exclusions run ${r}/${runs}: ` +
                samples.at(-1).questions.map((q) => fmt(q.seconds, 2)).join(' / '));
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const building = samples[0].questions.findIndex((question) => question.takes);
  const rows = samples[0].questions.map((question, at) => {
    const walls = samples.map((sample) => sample.questions[at].seconds);
    return `| ${at === building ? `${question.label} (builds the reachability)` : question.label} | ${
      fmt(median(walls))} | ` +
      `${walls.map((wall) => fmt(wall, 2)).join(' / ')} | ${question.freedCount} | ${question.freedBytes} |`;
  });
  const slowest = Math.max(...samples[0].questions.map((_, at) => median(samples.map((s) => s.questions[at].seconds))));
  return ['## Questions with exclusions', '',
    `On one \`open()\` handle of ${info.name} (loaded in ${fmt(median(samples.map((s) => s.load)))} s), each named ` +
    `filter and what taking each of the ${WHAT_IFS} largest objects away frees, one after the other.`, '',
    '| question | wall s | runs | objects freed | bytes freed |', '| --- | --- | --- | --- | --- |', ...rows, '',
    `slowest answer: ${fmt(slowest)} s (target < 1 s: ${slowest < 1 ? 'pass' : 'FAIL'})`, ''];
}

if (require.main === module) {
  timeOne(path.resolve(process.argv[2])).then((times) => process.stdout.write(`${JSON.stringify(times)}\n`),
    (error) => {
      process.stderr.write(`bench/exclusions.js: ${error.stack || error.message}\n`);
      process.exitCode = 1;
    });
}

module.exports = { exclusionsSection };
