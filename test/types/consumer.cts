// CommonJS users: require() gives the same functions and the report types.
import ovrelin = require('ovrelin');

const text: string = ovrelin.aggregate('app.heapsnapshot', 0, 0, false);
ovrelin.analyze('app.heapsnapshot', { gzip: true }).then((report: ovrelin.Report) => {
  const record: ovrelin.ClassRecord = report.aggregate[0];
  const total: number = record.count + record.shallowSize + record.retainedSize;
  const name: string = record.constructor;
  return [text, total, name];
});

// @ts-expect-error the path is required
void ovrelin.analyze();
// @ts-expect-error maxStringLength is a number
void ovrelin.analyze('app.heapsnapshot', { maxStringLength: '64' });
// @ts-expect-error not an option
void ovrelin.analyze('app.heapsnapshot', { maxStringlength: 64 });
// @ts-expect-error a Promise, not the report itself
const notYet: ovrelin.Report = ovrelin.analyze('app.heapsnapshot');
void notYet;

ovrelin.findLeaks({ baseline: 'a.heapsnapshot', target: 'b.heapsnapshot', final: 'c.heapsnapshot' },
  { failOverBytes: 1 << 20, classes: ['LeakedEntry'], compat: true }).then((report: ovrelin.LeakReport) => {
  const finding: ovrelin.Finding = report.findings[0];
  const steps: number = finding.path.length;
  const freed: number | undefined = finding.growth.final?.retainedSize;
  return [report.failed, report.unrelated.length, finding.count, finding.holderEdge?.label, steps, freed];
});
// @ts-expect-error the snapshots are an object, not paths
void ovrelin.findLeaks('a.heapsnapshot', 'b.heapsnapshot');
// @ts-expect-error findLeaks() takes no scope
void ovrelin.findLeaks({ baseline: 'a', target: 'b' }, { scope: 'all' });
