'use strict';
// Every failure of ovrelin's JavaScript layer, in one place. Inside lib/ a
// failure is a value, { error: message, code }, as the host addon answers
// one; at the edge it becomes an Error with that `code` (toError) or, in
// the command, one line and an exit status (failureLine, exitStatus). The
// code is stable: callers test it, while a message may be worded anew.
//
// - An analysis failure comes from the host addon with the code of its kind
//   in the C++ failure table (src/failures.h): ERR_OVRELIN_PARSE,
//   ERR_OVRELIN_INCONSISTENT_SNAPSHOT, ERR_OVRELIN_MEMORY_BUDGET,
//   ERR_OVRELIN_OUT_OF_MEMORY, ERR_OVRELIN_TOO_LARGE, ERR_OVRELIN_NO_OBJECT, ...
// - A file that cannot be read has the system's code (ENOENT, EISDIR,
//   EACCES, ...) and its path, and reads `cannot read FILE: no such file or
//   directory` however it was found (before the read, or by the read).
// - The rows below are this layer's own; a later failure adds a row.
// - A bad argument is a TypeError with ERR_INVALID_ARG_TYPE or ERR_INVALID_ARG_VALUE.

const util = require('node:util');

// This layer's own failures: code, message and the command's exit status.
const OWN = {
  // The report or page would be longer than the longest JavaScript string
  // (the host addon's text for the same, src/failures.h).
  tooLong: { code: 'ERR_OVRELIN_TOO_LARGE', message: 'ovrelin: the report is longer than the longest JavaScript string' },
  // A query on a snapshot after close().
  closed: { code: 'ERR_OVRELIN_CLOSED', message: 'ovrelin: the snapshot is closed' },
  // The snapshots do not look like snapshots of one process (leaks: exit 4).
  unrelated: { code: 'ERR_OVRELIN_UNRELATED', status: 4 },
  // A command line the command does not take (exit 2).
  usage: { code: 'ERR_OVRELIN_USAGE', status: 2 },
  // The Worker that held the snapshot ended (its message says how).
  workerStopped: { code: 'ERR_OVRELIN_WORKER_STOPPED' },
  // report: the page would overwrite an input or a file that is no earlier report.
  unsafeOutput: { code: 'ERR_OVRELIN_UNSAFE_OUTPUT' },
  // why: an @ID that is no node id, worded as the host addon words one that names no object.
  noObject: { code: 'ERR_OVRELIN_NO_OBJECT' },
};

// Every other failure exits with 1.
const FAILURE_STATUS = 1;

// The file failures the host addon hands over (src/failures.h), and how
// each reads; any other code of a file names the system's own words.
const FILE_PROBLEMS = {
  ENOENT: 'no such file or directory',
  EISDIR: 'is a directory',
  EACCES: 'permission denied',
};
const FILE_CODES = new Set([...Object.keys(FILE_PROBLEMS), 'ERR_OVRELIN_UNREADABLE']);

// { error, code } of this layer's failure `kind` (a key of OWN), with
// `message` where the row has none.
function failure(kind, message = OWN[kind].message) {
  return { error: message, code: OWN[kind].code };
}

// What a file's failure of the system's `code` (and its errno, from fs)
// is, in the system's words, or in the host addon's `message`.
function fileProblem(code, errno, message) {
  const systemWords = errno !== undefined ? util.getSystemErrorMap().get(errno)?.[1] : undefined;
  return FILE_PROBLEMS[code] || systemWords || (message ? message[0].toLowerCase() + message.slice(1) : code);
}

// The failure of `file` that cannot be read, by the system's `code`
// (and its errno, from fs), or by the host addon's code and message.
// `problem` is what the message says of the file.
function fileFailure(file, code, { errno, message } = {}) {
  const problem = fileProblem(code, errno, message);
  return { error: `cannot read ${file}: ${problem}`, code, path: file, problem };
}

// The failure of `file` that could not be written, by the system's error
// (from fs): `ovrelin: cannot write FILE: no space left on device`.
function writeFailure(file, { code, errno, message }) {
  return { error: `ovrelin: cannot write ${file}: ${fileProblem(code, errno, message)}`, code };
}

// A failure answered about `file` (null: about no one file), with its
// path, and a file that could not be read worded as fileFailure words it;
// `file` may be the path as it is to be shown.
function about(answer, file) {
  if (file === null) return answer;
  if (answer.problem !== undefined) return { ...answer, error: `cannot read ${file}: ${answer.problem}`, path: file };
  if (FILE_CODES.has(answer.code)) return fileFailure(file, answer.code, { message: answer.error });
  return { ...answer, path: file };
}

// The Error of a failure, with its `code`, and its `path` and `warnings`
// when it has them. Its message is the failure's text as it is.
function toError({ error, code, path, warnings }) {
  const thrown = new Error(error);
  thrown.code = code;
  if (path !== undefined) thrown.path = path;
  if (warnings !== undefined) thrown.warnings = warnings;
  return thrown;
}

// A TypeError for a bad argument: `where` names it, `problem` says what is wrong.
function argumentError(where, problem, code) {
  const error = new TypeError(`${where} ${problem}`);
  error.code = code;
  return error;
}

// A TypeError or Error as the Worker posts it, { name, message, code }, made again.
function fromPosted({ name, message, code }) {
  const error = name === 'TypeError' ? new TypeError(message) : new Error(message);
  if (code !== undefined) error.code = code;
  return error;
}

// The command's line for a failure: after the name of the file it is
// about, or after "ovrelin:" when its message names the file itself.
function failureLine({ error, path, problem }) {
  if (path === undefined) return error;
  return problem !== undefined ? `ovrelin: ${error}` : `${path}: ${error}`;
}

// The command's exit status for a failure of `code`.
function exitStatus(code) {
  const own = Object.values(OWN).find((row) => row.code === code);
  return own && own.status !== undefined ? own.status : FAILURE_STATUS;
}

module.exports = {
  OWN, failure, fileFailure, writeFailure, about, toError, argumentError, fromPosted, failureLine, exitStatus,
  FAILURE_STATUS,
};
