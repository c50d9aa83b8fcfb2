/*
 * Holds the error code and message template of each failure kind and fills the templates in.
 * Lookups use the kind's numeric value as the row index, so the order of kFailures has to follow
 * the enum, which is checked at compile time. fileFailureKind() leads into the same table from a
 * system error number.
 */
#include "failures.h"

#include <cerrno>
#include <cstring>

namespace ovrelin {

namespace {

// In the order of FailureKind.
constexpr FailureRow kFailures[] = {
    {FailureKind::Parse, "ERR_OVRELIN_PARSE", "{}"},
    {FailureKind::InconsistentSnapshot, "ERR_OVRELIN_INCONSISTENT_SNAPSHOT",
     "ovrelin: \"{}\" at {} ../src/worker/heap_snapshot:{}"},
    {FailureKind::MemoryBudget, "ERR_OVRELIN_MEMORY_BUDGET",
     "ovrelin: the snapshot needs more than the memory budget of {} bytes"},
    {FailureKind::OutOfMemory, "ERR_OVRELIN_OUT_OF_MEMORY", "ovrelin: not enough memory to analyse the snapshot"},
    {FailureKind::TooLarge, "ERR_OVRELIN_TOO_LARGE", "the snapshot is too large: {} {}, at most {}"},
    {FailureKind::ReportTooLong, "ERR_OVRELIN_TOO_LARGE",
     "ovrelin: the report is longer than the longest JavaScript string"},
    {FailureKind::NoObject, "ERR_OVRELIN_NO_OBJECT", "No object has the id @{}"},
    {FailureKind::NoAllocationTraces, "ERR_OVRELIN_NO_ALLOCATION_TRACES",
     "the snapshot has no allocation traces: take it with node --track-heap-objects, or with allocation tracking "
     "started before it (DevTools: Allocation instrumentation on timeline)"},
    {FailureKind::NoDetachedness, "ERR_OVRELIN_NO_DETACHEDNESS", "the snapshot has no detachedness field"},
    {FailureKind::NotAnalysed, "ERR_OVRELIN_NOT_ANALYSED", "The snapshot has not been analysed"},
    {FailureKind::FileMissing, "ENOENT", "No such file or directory"},
    {FailureKind::FileIsDirectory, "EISDIR", "is a directory"},
    {FailureKind::FileNotPermitted, "EACCES", "Permission denied"},
    {FailureKind::FileUnreadable, "ERR_OVRELIN_UNREADABLE", "{}"},
    {FailureKind::InvalidArgument, "ERR_INVALID_ARG_VALUE", "{}"},
    {FailureKind::SnapshotClosed, "ERR_OVRELIN_CLOSED", "ovrelin: {} is closed"},
    // The text between the brackets of the parse-error form.
    {FailureKind::GzipDamaged, "ERR_OVRELIN_PARSE", "The gzip data is damaged."},
    {FailureKind::AnswerOverBudget, "ERR_OVRELIN_MEMORY_BUDGET",
     "ovrelin: the answer needs more memory than the budget of {} bytes leaves for it"},
};

constexpr bool rowsInKindOrder() {
  for (size_t row = 0; row < sizeof(kFailures) / sizeof(kFailures[0]); ++row) {
    // Row 0 must hold the kind of value 0, row 1 that of value 1, and so on. Swapping two rows
    // stops the build instead of giving failures each other's text.
    if (static_cast<size_t>(kFailures[row].kind) != row) return false;
  }
  return true;
}
static_assert(rowsInKindOrder(), "one row per failure kind, in the order of FailureKind");

}  // namespace

const FailureRow& failureRow(FailureKind kind) { return kFailures[static_cast<size_t>(kind)]; }

const char* failureCode(FailureKind kind) { return failureRow(kind).code; }

// Replaces each {} by the next argument, left to right: NoObject with "42" gives "No object has
// the id @42".
std::string failureText(FailureKind kind, std::initializer_list<std::string> arguments) {
  std::string text;
  const std::string* argument = arguments.begin();
  for (const char* at = failureRow(kind).text; *at != '\0'; ++at) {
    // Looking one character ahead is within bounds, since a brace is not the terminator. Once the
    // arguments run out a {} stays as it is, and surplus arguments are ignored. Inserted text is
    // not scanned again.
    if (at[0] == '{' && at[1] == '}' && argument != arguments.end()) {
      text += *argument++;
      // Steps over the opening brace; the loop's own increment passes the closing one.
      ++at;
    } else {
      text += *at;
    }
  }
  return text;
}

FailureKind fileFailureKind(int systemError) {
  switch (systemError) {
    case ENOENT: return FailureKind::FileMissing;
    case EISDIR: return FailureKind::FileIsDirectory;
    case EACCES: return FailureKind::FileNotPermitted;
    // The text of this kind is a bare {}, so the wording has to come from the caller's argument.
    default: return FailureKind::FileUnreadable;
  }
}

}  // namespace ovrelin
