// ES module users: named and default imports.
import ovrelin, { aggregate, analyze, type AnalyzeOptions, type ClassRecord, type Report } from 'ovrelin';

const text: string = aggregate('app.heapsnapshot', 0, 2, false);
const options: AnalyzeOptions = { maxStringLength: 64, gzip: 'auto', verbose: true };
const report: Report = await analyze('app.heapsnapshot', options);
const top: ClassRecord | undefined = report.aggregate.sort((a, b) => b.retainedSize - a.retainedSize)[0];
const name: string | undefined = top?.constructor;
const sameFunction: typeof analyze = ovrelin.analyze;
void [text, name, sameFunction, await ovrelin.analyze('app.heapsnapshot')];

// @ts-expect-error gzip is 'auto' or a boolean
void analyze('app.heapsnapshot', { gzip: 'yes' });
// @ts-expect-error the records' sizes are numbers
const wrong: string = report.aggregate[0].shallowSize;
void wrong;
