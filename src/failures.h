// Every way a call of the core can fail, in one table: the kind, the code
// our layers hand to JavaScript, and the text, frozen where callers depend
// on it (aggregate()'s texts above all, typos included) or the pattern it
// is formed from. A failure of a later kind adds a row.
#ifndef OVRELIN_FAILURES_H_
#define OVRELIN_FAILURES_H_

#include <cstdint>
#include <initializer_list>
#include <string>

namespace ovrelin {

enum class FailureKind : uint8_t {
  Parse,                 ///< the text is no snapshot: JSON, gzip or shape errors, in the reader's words
  InconsistentSnapshot,  ///< the model's checks of the layout and the graph fail
  MemoryBudget,          ///< the snapshot needs more than the memory budget (maxMemory)
  OutOfMemory,           ///< the runtime ran out of memory
  TooLarge,              ///< the snapshot is past the model's 32-bit indexes
  ReportTooLong,         ///< a result is longer than the longest string the host can make
  NoObject,              ///< a query names an id that no object has
  NoAllocationTraces,    ///< a query for allocation sites on a snapshot taken without traces
  NoDetachedness,        ///< a query for detached nodes on a snapshot without that node field
  NotAnalysed,           ///< a query on a model whose initialize() did not succeed
  FileMissing,           ///< the file does not exist
  FileIsDirectory,       ///< the path names a directory
  FileNotPermitted,      ///< the file may not be read
  FileUnreadable,        ///< the file cannot be opened for another reason, in the system's words
  InvalidArgument,       ///< the caller's arguments fail a check, in the check's words
  SnapshotClosed,        ///< a query on a snapshot handle that was closed
  GzipDamaged,           ///< gzip input with a damaged header or data, in the reader's parse-error form
  AnswerOverBudget,      ///< a query's answer needs more than what the memory budget leaves it
};

struct FailureRow {
  FailureKind kind;
  // Stable: what callers test. ERR_OVRELIN_* for our own kinds, the
  // system's for the files, Node's for arguments.
  const char* code;
  // The whole text when it takes no argument; otherwise each "{}" stands
  // for the next argument, in order.
  const char* text;
};

// The row of `kind`.
const FailureRow& failureRow(FailureKind kind);
const char* failureCode(FailureKind kind);

// The text of `kind` with its arguments.
std::string failureText(FailureKind kind, std::initializer_list<std::string> arguments = {});

// The kind of a file that cannot be opened, by its errno.
FailureKind fileFailureKind(int systemError);

}  // namespace ovrelin

#endif  // OVRELIN_FAILURES_H_
