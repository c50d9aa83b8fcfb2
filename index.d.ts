/** One class of the objects that the page owns. */
export interface ClassRecord {
  /**
   * The class name: the constructor's name for objects, a parenthesised kind
   * such as `(string)`, `(array)`, `(closure)` or `(system)` for the rest.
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
  /**
   * Read snapshots of current V8 (Chromium): skip the sections the reader does
   * not know and add a missing `trace_node_id` node field. Default `false`:
   * read exactly as `aggregate()` does.
   */
  compat?: boolean;
  /**
   * Which objects to count: those the page owns (`'page'`), every object
   * (`'all'`), or every object when the page owns none (`'auto'`, the default).
   */
  scope?: 'auto' | 'page' | 'all';
  /**
   * A memory budget in bytes: the analysis fails early, with a message that
   * names it, when the snapshot's arrays and texts would need more (checked
   * as they grow, so a small file that expands to a huge one stops early
   * too), or they and the least the model's own arrays need. Default `0`: no
   * budget.
   */
  maxMemory?: number;
  /**
   * How many analyses may load at once, counting every call of this process;
   * a call waits for a free slot. Default `0`: the number of cores, at most 4.
   * Never more than the number of cores.
   */
  concurrency?: number;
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
 * Analyses the snapshot at `path` in a worker thread. Resolves with the parsed
 * report; rejects with an `Error` whose message is the failure message, or
 * with a `TypeError` naming a bad argument before any work.
 */
export declare function analyze(path: string, options?: AnalyzeOptions): Promise<Report>;
