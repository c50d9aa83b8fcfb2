// ES module users: named and default imports.
import ovrelin, { aggregate, analyze, type AnalyzeOptions, type ClassRecord, type Report } from 'ovrelin';
import { open, diff, findLeaks, type Snapshot, type ClassObjects, type LargestObjects, type HeapObject, type RetainerPaths,
  type HeapStatistics, type DiffReport, type Retainer, type DuplicatedStrings, type OvrelinError } from 'ovrelin';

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

// open(): the queries of one snapshot, disposed by `await using`.
{
  await using snapshot: Snapshot = await open('app.heapsnapshot', { scope: 'all' });
  const widgets: ClassObjects = await snapshot.objects('LeakyWidget', { sort: 'shallow', limit: 5 });
  const largest: LargestObjects = await snapshot.objects(null);
  const first: HeapObject | undefined = widgets.objects[0];
  if (first) {
    const paths: RetainerPaths = await snapshot.paths(first.id, 2);
    const steps: string[] = paths.paths[0]?.map((step) => step.edge.label) ?? [];
    const chain: HeapObject[] = (await snapshot.dominators(first.id)).dominators;
    void [steps, chain, (await snapshot.retainers(first.id)).retainers[0]?.holder.className];
  }
  const statistics: HeapStatistics = await snapshot.statistics();
  void [largest.objects[0]?.dominatorId, statistics.jsArrays, (await analyze('app.heapsnapshot')).statistics.code];
  // @ts-expect-error an id is a number
  void snapshot.paths('@12');
  const strings: DuplicatedStrings = await snapshot.strings({ limit: 10, minCount: 3, scope: 'page' });
  void [strings.strings[0]?.wasted, strings.scope];
  // @ts-expect-error the strings() options take no sort
  void snapshot.strings({ sort: 'shallow' });
}
try {
  await analyze('missing.heapsnapshot');
} catch (error) {
  const { code, path } = error as OvrelinError;
  void [code === 'ENOENT', path];
}
const changes: DiffReport = await diff('old.heapsnapshot', 'new.heapsnapshot', { why: true, scope: 'page' });
void changes.why?.[0]?.paths[0]?.[0]?.holder.id;
// @ts-expect-error why is a boolean
void diff('old.heapsnapshot', 'new.heapsnapshot', { why: 'yes' });

const leaks = await findLeaks({ baseline: 'a.heapsnapshot', target: 'b.heapsnapshot' }, { includeInternal: true });
const ownerPath: Retainer[] | undefined = leaks.findings[0]?.path;
const cut: string | undefined = leaks.findings[0]?.cutEdge.label;
void [ownerPath, cut, leaks.noise.retainedSize, leaks.unrelated.length];
// @ts-expect-error the straggler rule gave way to the noise rule
void findLeaks({ baseline: 'a.heapsnapshot', target: 'b.heapsnapshot' }, { minCount: 3 });
