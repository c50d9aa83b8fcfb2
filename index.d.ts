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
  /** Name DOM element classes by their whole markup (`<a href="#x">`), not by tag (`<a>`). Default `false`. */
  domAttributes?: boolean;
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
 * report; rejects with an `Error` whose message is the failure message, with an
 * `Error` carrying `code` (`'ENOENT'`, `'EISDIR'`, `'EACCES'`) and `path` when
 * the file cannot be read, before any worker starts, or with a `TypeError`
 * naming a bad argument before any work.
 */
export declare function analyze(path: string, options?: AnalyzeOptions): Promise<Report>;
