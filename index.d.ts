/** One class of the objects counted. */
export interface ClassRecord {
  /**
   * The class name: the constructor's name for objects, a parenthesised kind
   * such as `(string)`, `(array)`, `(closure)` or `(system)` for the rest, a DOM
   * element's tag (`<a>`, or its markup with `domAttributes`), after `Detached `
   * when it is detached.
   */
  constructor: string;
  /** The number of objects of the class. */
  count: number;
  /** The sum of their own sizes, in bytes. */
  shallowSize: number;
  /** The memory they keep alive, in bytes (an object nested under another of the same class counts once). */
  retainedSize: number;
}

/** The report of one snapshot: one record per class, in no particular order. */
export interface Report {
  aggregate: ClassRecord[];
  /**
   * Which objects the classes count: those the page owns (`'page'`), or every
   * object (`'all'`: asked for, or chosen by `scope: 'auto'` because the page owns none).
   */
  scope: 'page' | 'all';
  /**
   * The reader's and the analysis's diagnostic lines (keys it did not know,
   * nodes no root reaches), which analyze() never writes to standard error.
   */
  warnings: string[];
}

export interface AnalyzeOptions {
  /** Keep at most this many bytes of each string of the snapshot, so of class names; `0` (the default) keeps them whole. */
  maxStringLength?: number;
  /**
   * Whether the file is gzip-compressed. `'auto'` (the default) decides by its
   * first two bytes (1f 8b), for a pipe too.
   */
  gzip?: 'auto' | boolean;
  /** Write the name of each analysis step to standard error. Default `false`. */
  verbose?: boolean;
  /** Accepted for older callers: snapshots of current V8 (Chromium) read without it. Default `false`. */
  compat?: boolean;
  /**
   * Read exactly as `aggregate()` does: refuse the sections the reader does not
   * know. Default `false`: skip them, so that Chromium's snapshots read.
   */
  strict?: boolean;
  /**
   * Which objects to count: every object (`'all'`, the default), those the page
   * owns (`'page'`, as `aggregate()` does), or every object when the page owns
   * none (`'auto'`).
   */
  scope?: 'auto' | 'page' | 'all';
  /**
   * A memory budget in bytes: whatever the input, the peak resident memory
   * stays within it plus 64 MiB above an idle Node.js. The read counts the
   * snapshot's arrays and texts as they grow (so a small file that expands
   * to a huge one stops early), the load the model's peak before it builds
   * it, each query its answer; past it the call fails early with a message
   * that names the budget. Default `0`: no budget.
   */
  maxMemory?: number;
  /**
   * How many analyses may load at once, counting every call of this process;
   * a call waits for a free slot. Default `0`: the number of cores, at most 4.
   * Never more than the number of cores.
   */
  concurrency?: number;
  /**
   * How many threads each analysis may use to read and analyse its snapshot
   * (`0`, the default: the number of cores, at most 8). The results are the
   * same with any number.
   */
  threads?: number;
  /** Name DOM element classes by their whole markup (`<a href="#x">`), not by tag (`<a>`). Default `false`. */
  domAttributes?: boolean;
  /**
   * Count the objects of one class name apart by their constructor's location,
   * `Name (script:line:column)`, as the developer tools do. Default `false`:
   * one class per name, so that tables compare.
   */
  splitByLocation?: boolean;
  /**
   * A folder of source maps, which map the locations of minified scripts back
   * to their sources (a script's map found there by its sourceMappingURL
   * comment's name, or as `SCRIPT.map`). Default `null`: only the maps that a
   * script on disk names in its comment, where they exist.
   */
  sourceMaps?: string | null;
}

/**
 * Analyses the snapshot at `path` synchronously and returns the JSON report
 * `{"aggregate":[...]}` as text, or on failure the failure message (which never
 * starts with `{`).
 *
 * @param maxStringLength keep at most this many bytes of each string (`0`: whole)
 * @param inputFormat `2`: the file is gzip-compressed; any other number: plain JSON
 * @param verbose write the analysis steps to standard error
 */
export declare function aggregate(path: string, maxStringLength?: number, inputFormat?: number,
  verbose?: boolean): string;

/**
 * The stable `code` of a failure (its message may be worded anew): what a
 * snapshot that cannot be analysed, a file that cannot be read (the system's
 * code, `'ENOENT'`, `'EISDIR'`, `'EACCES'`, ...) or a closed snapshot fails with.
 */
export type ErrorCode =
  | 'ERR_OVRELIN_PARSE'
  | 'ERR_OVRELIN_INCONSISTENT_SNAPSHOT'
  | 'ERR_OVRELIN_MEMORY_BUDGET'
  | 'ERR_OVRELIN_OUT_OF_MEMORY'
  | 'ERR_OVRELIN_TOO_LARGE'
  | 'ERR_OVRELIN_NO_OBJECT'
  | 'ERR_OVRELIN_NO_ALLOCATION_TRACES'
  | 'ERR_OVRELIN_NO_DETACHEDNESS'
  | 'ERR_OVRELIN_CLOSED'
  | 'ERR_OVRELIN_WORKER_STOPPED'
  | 'ENOENT'
  | 'EISDIR'
  | 'EACCES'
  | (string & {});

/**
 * A failure of `analyze()`, `open()` and its queries, `diff()` or `findLeaks()`.
 * Bad arguments are a `TypeError` instead, with `code` `'ERR_INVALID_ARG_TYPE'`
 * or `'ERR_INVALID_ARG_VALUE'`.
 */
export interface OvrelinError extends Error {
  code: ErrorCode;
  /** The file the failure is about, when it is about one. */
  path?: string;
  /** The reader's and the model's diagnostic lines read before a load failed. */
  warnings?: string[];
}

/**
 * Analyses the snapshot at `path` in a worker thread. Resolves with the parsed
 * report and the heap statistics; rejects with an `OvrelinError`: its message
 * is the failure message (`cannot read PATH: no such file or directory`, with
 * the system's `code` and `path`, when the file cannot be read, found before
 * any worker starts), or with a `TypeError` naming a bad argument before any work.
 */
export declare function analyze(path: string, options?: AnalyzeOptions): Promise<AnalyzeReport>;

// What keeps objects alive: open(), its queries, and diff().

declare global {
  interface SymbolConstructor {
    /** Node's own symbol where the language has none yet (`Symbol.for('nodejs.asyncDispose')`). */
    readonly asyncDispose: unique symbol;
  }
}

/** Where code is, as editors count: line and column from 1. */
export interface SourceLocation {
  /** The script's name as the snapshot records it: a path, a `file:` or `http:` URL, `node:…`; `''` for eval code. */
  script: string;
  line: number;
  column: number;
  /** Mapped through a source map: the location that the snapshot records, in the minified script. */
  generated?: SourceLocation;
}

/** One object of the snapshot. */
export interface HeapObject {
  /** The node id; the command takes it as `@id`. */
  id: number;
  /** Its class, as the class table names it. */
  className: string;
  name: string;
  /** The node type: `'object'`, `'closure'`, `'array'`, `'string'`, ... */
  type: string;
  selfSize: number;
  retainedSize: number;
  /**
   * Edges from the roots that reach it, those of `distanceFrom`: from a user
   * root (the global object, a page's document; itself at 1), or else from
   * the engine's roots (GC and embedder roots, as on every object of a
   * Chromium snapshot; their first objects at 0). `null` when no root
   * reaches it strongly.
   */
  distance: number | null;
  /** The roots `distance` counts from; `null` with a `null` distance. */
  distanceFrom: 'user' | 'engine' | null;
  /** Only in snapshots with a detachedness field. */
  detachedness?: 'unknown' | 'attached' | 'detached';
  /** Where the object's code is, when the snapshot records it: a closure's function, an object's constructor. */
  location?: SourceLocation;
}

/** An edge from a holder to the object it holds. */
export interface HeapEdge {
  /** The edge type: `'property'`, `'element'`, `'context'`, `'internal'`, `'hidden'`, `'weak'`, ... */
  type: string;
  /** For edges named by a string. */
  name?: string;
  /** For numbered edges (`'element'`, `'hidden'`). */
  index?: number;
  /** The step as JavaScript reads it: `.handlers`, `[3]`, a context variable, `(internal) context`. */
  label: string;
}

/** A holder and the edge by which it holds the next object. */
export interface Retainer {
  holder: HeapObject;
  edge: HeapEdge;
}

/** The objects of one class, the largest first; `count` is every object of the class. */
export interface ClassObjects {
  className: string;
  count: number;
  objects: HeapObject[];
}

/** The largest objects of any class, each with the id of its immediate dominator. */
export interface LargestObjects {
  objects: Array<HeapObject & { dominatorId: number }>;
}

export interface ObjectRetainers {
  object: HeapObject;
  retainers: Retainer[];
}

/**
 * The object's shortest retainer path from the root first, then those through
 * other first retainers. Each path runs from the root: each step is a holder
 * and the edge to the next step's holder, the last edge leading to the object.
 * An object that no root reaches strongly has no path (`strong: false`) and
 * its weak retainers instead.
 */
export interface RetainerPaths {
  object: HeapObject;
  strong: boolean;
  paths: Retainer[][];
  message?: 'no strong path' | 'no strong path avoids the ignored objects';
  weakRetainers?: Retainer[];
  /** The ids the paths avoid, when some were ignored (the root and the object itself never are). */
  ignored?: number[];
}

export interface PathsOptions {
  /** Up to this many more paths, through other first retainers (default 0). */
  more?: number;
  /**
   * Ids of objects the paths must avoid, as if they held nothing (DevTools'
   * "ignore this retainer"); an id that no object has rejects with `'ERR_OVRELIN_NO_OBJECT'`.
   */
  ignore?: number[];
}

/** What an edge leads to; a string, a number or a boolean also as its `value`. */
export interface EdgeTarget extends HeapObject {
  value?: string | number | boolean;
}

/** One edge of an object and what it holds through it. */
export interface OutgoingEdge extends HeapEdge {
  target: EdgeTarget;
}

/** A page of an object's edges, the largest target by retained size first; `count` is every edge. */
export interface ObjectEdges {
  object: HeapObject;
  edges: OutgoingEdge[];
  count: number;
}

export interface EdgesOptions {
  /** At most this many edges (default 50); `0`: all of them from `offset`. */
  limit?: number;
  /** Skip this many first (default 0). */
  offset?: number;
}

/** The object's dominators: the immediate one first, the root last. */
export interface DominatorChain {
  object: HeapObject;
  dominators: HeapObject[];
}

/** Sizes in bytes over every node of the snapshot, whatever the scope of the class table, each node by its type. */
export interface HeapStatistics {
  scope: 'all';
  totalSize: number;
  objectCount: number;
  native: number;
  code: number;
  strings: number;
  jsArrays: number;
  /** The engine's own objects (nodes of type `hidden`). */
  system: number;
  /** The total less the five parts. */
  other: number;
  /** Native memory that no node accounts for, as the snapshot says (`extra_native_bytes`); not in the total. */
  extraNativeBytes: number;
}

export interface AnalyzeReport extends Report {
  statistics: HeapStatistics;
}

/** The options of `classes()`. */
export interface ClassesOptions {
  /** Which objects the classes count; default: the scope given to `open()`. */
  scope?: 'auto' | 'page' | 'all';
}

export interface ObjectsOptions {
  /**
   * Largest first by retained size (the default) or by their own size; the
   * largest objects of any class sort by retained size.
   */
  sort?: 'retained' | 'shallow';
  /** At most this many objects (default 25); `0`: all of them. */
  limit?: number;
  /** Which objects count as the class's; default: the scope given to `open()`. */
  scope?: 'auto' | 'page' | 'all';
}

export interface StringsOptions {
  /** At most this many strings (default 25); `0`: all of them. */
  limit?: number;
  /** Only the strings held at least this many times (default 2). */
  minCount?: number;
  /** Whose strings count; default: the scope given to `open()`. */
  scope?: 'auto' | 'page' | 'all';
}

/** A text held more than once: its copies of one size. */
export interface DuplicatedString {
  /** The text, its first 200 code points and `…` when it is longer. */
  value: string;
  /** The copies. */
  count: number;
  /** The bytes of one copy. */
  size: number;
  /** The bytes of every copy but one. */
  wasted: number;
}

export interface DuplicatedStrings {
  /** The largest waste first, then the most copies. */
  strings: DuplicatedString[];
  /** Whose strings were counted. */
  scope: 'page' | 'all';
}

export interface DiagnoseOptions {
  /** Only these detectors; default `[]`: all of them. */
  only?: Array<'strings' | 'sliced-strings' | 'listeners' | 'timers' | 'collections' | 'closures' | 'shapes'>;
  /** At most this many findings, the one that frees most first (default 25); `0`: all of them. */
  limit?: number;
  /** `failed` when a finding frees more bytes than this. Default `null`: no threshold. */
  failOverBytes?: number | null;
}

/**
 * One diagnosis: the finding record of the leak findings with its kind. `owner` is the culprit (the holder of
 * the copies, the slices or the shapes; the listener, callback or closure; the collection), with its location.
 */
export interface Diagnosis extends Omit<Finding, 'kind'> {
  kind: 'strings' | 'sliced-strings' | 'listeners' | 'timers' | 'collections' | 'closures' | 'shapes';
  /** A collection's entries and retained size in each snapshot, the oldest first, when several were diagnosed. */
  perSnapshot?: Holding[];
}

export interface DiagnoseReport {
  /** Every object is looked at. */
  scope: 'all';
  /** The snapshots diagnosed: the collections' growth is over them. */
  snapshots: number;
  /** The detectors that ran, in order. */
  detectors: string[];
  /** Found by the detectors; `findings` lists the `limit` that free most. */
  findingCount: number;
  /** The most bytes freed first. */
  findings: Diagnosis[];
  thresholds: { failOverBytes: number | null };
  /** Some finding frees more than `failOverBytes`. */
  failed: boolean;
  /** The reader's and the model's diagnostic lines of the load. */
  warnings: string[];
}

/**
 * One analysed snapshot, kept in a Worker until `close()`. Each query rejects
 * with an `OvrelinError` (an unknown id, `'ERR_OVRELIN_NO_OBJECT'`; a closed
 * snapshot, `'ERR_OVRELIN_CLOSED'`), or a `TypeError` for a bad argument.
 */
export interface Snapshot {
  /** The reader's and the model's diagnostic lines of the load, never written to standard error. */
  readonly warnings: string[];
  classes(options?: ClassesOptions): Promise<Omit<Report, 'warnings'>>;
  /** The objects of `className`. */
  objects(className: string, options?: ObjectsOptions): Promise<ClassObjects>;
  /** The objects of any class with the largest retained sizes. */
  objects(className?: null, options?: ObjectsOptions): Promise<LargestObjects>;
  retainers(id: number): Promise<ObjectRetainers>;
  /** The shortest path and up to `options.more` (default 0) others, avoiding the objects of `options.ignore`. */
  paths(id: number, options?: PathsOptions): Promise<RetainerPaths>;
  /** The shortest path and up to `more` (default 0) others. */
  paths(id: number, more?: number): Promise<RetainerPaths>;
  /** What the object holds: its edges, the largest target first (DevTools' "Containment"). */
  edges(id: number, options?: EdgesOptions): Promise<ObjectEdges>;
  /** The synthetic root, where the paths and the containment begin. */
  root(): Promise<HeapObject>;
  dominators(id: number): Promise<DominatorChain>;
  statistics(): Promise<HeapStatistics>;
  /** The strings held more than once, the largest waste first. */
  strings(options?: StringsOptions): Promise<DuplicatedStrings>;
  /** The heap's known failure modes, each with its culprit, the step to cut and what cutting it frees. */
  diagnose(options?: DiagnoseOptions): Promise<DiagnoseReport>;
  /** Releases the snapshot and its Worker; closing twice is no error. */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;
}

/** Reads and analyses the snapshot at `path` in a Worker; rejects as `analyze()` does. */
export declare function open(path: string, options?: AnalyzeOptions): Promise<Snapshot>;

export interface DiffOptions extends AnalyzeOptions {
  /** Also the retainer paths of the objects that grew most in the classes that grew most. Default `false`. */
  why?: boolean;
  /**
   * Go on with snapshots that do not look like snapshots of one process. Default `false`: they
   * reject with the code `ERR_OVRELIN_UNRELATED`.
   */
  unrelated?: boolean;
}

/** The signed change of one class. */
export interface ClassChange {
  constructor: string;
  count: number;
  shallowSize: number;
  retainedSize: number;
}

/** The objects of one class matched by node id. */
export interface ObjectDiffRecord {
  constructor: string;
  newObjects: number;
  deletedObjects: number;
  countDelta: number;
  allocatedSize: number;
  freedSize: number;
  sizeDelta: number;
}

/** A class that grew, and the retainer paths of its object that grew most in retained size. */
export interface GrownClassPaths extends RetainerPaths {
  className: string;
  retainedSizeChange: number;
  /** The class's objects whose ids the older snapshot has not. */
  newObjects: number;
  /** What the object retains more than it did: all of it when it is new. */
  growth: number;
  /** Whether the object is new, or matched by node id. */
  isNew: boolean;
}

export interface DiffReport {
  diffResult: { aggregate1: ClassRecord[]; aggregate2: ClassRecord[]; diff: ClassChange[] };
  /** By size change, largest growth first. */
  objectDiff: ObjectDiffRecord[];
  /** With `why`: the (at most 5) classes whose retained size grew most, the engine's own kinds after the others. */
  why?: GrownClassPaths[];
  /** The objects counted in both snapshots. */
  scope: 'page' | 'all';
  /**
   * The snapshots seem to come from different processes, where matching objects by node id means
   * nothing (only with the option `unrelated`: else the call rejects).
   */
  unrelated: boolean;
  /** The reader's and the model's diagnostic lines, each after its file's name. */
  warnings: string[];
}

/** Compares two snapshots of one process, an older and a newer one, in a Worker. */
export declare function diff(oldPath: string, newPath: string, options?: DiffOptions): Promise<DiffReport>;

/**
 * How to read the snapshots (as for `analyze()`, without a scope: every new
 * object is looked at, DOM elements by tag) and what to look at.
 */
export interface FindLeaksOptions extends Omit<AnalyzeOptions, 'scope' | 'domAttributes' | 'splitByLocation'> {
  /** The verdict fails when a finding retains more bytes than this. Default `null`: no threshold. */
  failOverBytes?: number | null;
  /** The verdict fails when a finding holds more objects than this. Default `null`: no threshold. */
  failOverCount?: number | null;
  /** Look only at the objects of these classes; their findings are never noise. Default `[]`: every class. */
  classes?: string[];
  /**
   * Also the findings of the engine's own first-run growth (compiled code and its constants, object shapes,
   * hidden and `system / ` objects, Blink's internals), which the noise rule leaves out. Default `false`.
   */
  includeInternal?: boolean;
  /**
   * Go on with snapshots that do not look like snapshots of one process. Default `false`: they
   * reject with the code `ERR_OVRELIN_UNRELATED`.
   */
  unrelated?: boolean;
}

/** Whether two snapshots look like snapshots of one process, by the node ids they share. */
export interface SnapshotRelation {
  oldIds: number;
  sharedIds: number;
  /** Shared ids that name a node of another type or class. */
  mismatchingIds: number;
  sharedFraction: number;
  mismatchFraction: number;
  /** More than 1 % of the shared ids mismatch, or fewer than 10 % of the older one's ids are shared. */
  unrelated: boolean;
}

/** Two of the snapshots that do not look like snapshots of one process. */
export interface UnrelatedSnapshots extends SnapshotRelation {
  older: 'baseline' | 'target';
  newer: 'target' | 'final';
}

/** An object as a finding names it. */
export interface NamedObject {
  id: number;
  className: string;
  name: string;
}

/** What the owner held through the cut in one snapshot. */
export interface Holding {
  /** The bytes that cutting frees there. */
  retainedSize: number;
  /** The objects it frees, the engine's own kinds left out. */
  entries: number;
}

/**
 * One culprit: the object that holds what should have gone (its owner, alive in the baseline), the step that
 * holds the owner, the step to cut and what cutting it frees, what it holds and how that grew.
 */
export interface Finding {
  kind: 'leak';
  /** One line: what makes it a finding. */
  why: string;
  owner: HeapObject;
  /** Owners of one class reached the same way share a finding; `owner` holds the most. */
  owners: number;
  /** The step into the owner on its path; `null` for an owner the root holds. */
  holderEdge: HeapEdge | null;
  /** The step to cut: of the owner, or of one of its inner parts (a context's slot), its `holder`. */
  cutEdge: HeapEdge & { holder: NamedObject };
  /** How many edges the cut leaves out: an array's elements are many, as are the cuts of many owners. */
  cutEdges: number;
  /** What cutting frees in the last snapshot. */
  freedBytes: number;
  /** The objects found, over the classes. */
  count: number;
  /** Each byte once. */
  retainedSize: number;
  /** The largest retained size first; over the classes each byte is counted once. */
  classes: Array<{ className: string; count: number; selfSize: number; retainedSize: number;
    /** Where the class's largest object was made, when the snapshot records it. */
    location?: SourceLocation }>;
  /** The owner's path from the root. */
  path: Retainer[];
  /** What the owner held through the cut in each snapshot; `null` where it held nothing so. */
  growth: { base: Holding | null; target: Holding | null; final: Holding | null };
  overThreshold: boolean;
}

export interface LeakReport {
  /** Every new object is looked at, whoever owns it. */
  scope: 'all';
  /** The snapshot the suspects are alive in: `'target'` without a final one. */
  last: 'final' | 'target';
  /** The objects of the last snapshot new since the baseline (and in the target), each byte once. */
  suspects: { count: number; retainedSize: number };
  /** Findings past the noise rule; `findings` lists the 20 largest. */
  findingCount: number;
  /** The largest retained size first. */
  findings: Finding[];
  /**
   * What the noise rule leaves out: the findings of fewer than `rule.fewerObjectsThan` objects and under
   * `rule.underBytes`, or of the engine's own first-run growth only.
   */
  noise: { count: number; retainedSize: number; findings: number;
    rule: { fewerObjectsThan: number; underBytes: number } };
  /** The pairs of snapshots that do not look like snapshots of one process; empty when all do. */
  unrelated: UnrelatedSnapshots[];
  thresholds: { failOverBytes: number | null; failOverCount: number | null };
  /** Some finding is over a threshold. */
  failed: boolean;
  /** The reader's and the model's diagnostic lines, each after its file's name. */
  warnings: string[];
}

/**
 * The leaks of three snapshots of one process, one finding per culprit: the objects of `final` whose node ids
 * `target` has and `baseline` has not (without `final`: the objects of `target` not in `baseline`), each charged
 * to its owner, in a Worker. Snapshots that do not look like snapshots of one process reject with the code
 * `ERR_OVRELIN_UNRELATED`, unless the option `unrelated` goes on (then `unrelated` lists the pairs).
 */
export declare function findLeaks(snapshots: { baseline: string; target: string; final?: string | null },
  options?: FindLeaksOptions): Promise<LeakReport>;
