// The aggregate report: the class table of an initialised model as JSON.
#ifndef OVRELIN_API_API_H_
#define OVRELIN_API_API_H_

#include <memory>
#include <string>

#include "../common.h"
#include "../parser/rapidjson_saxparser.h"
#include "../worker/js_heap_snapshot.h"
#include "aggregate.h"

namespace ovrelin {
namespace api {

// Every class of the model's page-owned objects. Caller owns the result.
std::unique_ptr<AggregateInfoTable> extractAggregateInfo_(snapshot::JSHeapSnapshot& snapshot);
std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot);

// One record per entry of the name table. Caller owns the result.
std::unique_ptr<AggregateInfoTable> infoTable(const snapshot::Aggregates& classes);

// Writes the table as one JSON array, in the table's order.
void serializeAggregateInfos(JsonWriter& writer, const AggregateInfoTable& table);

// {"aggregate":[...]}. Caller owns the result.
std::unique_ptr<std::string> extractAndSerializeAggregates(snapshot::JSHeapSnapshot& snapshot);

// The report of the model's classes; with a `scope`, that key is added:
// {"aggregate":[...],"scope":"page"}. With `validUtf8`, class names that are
// not UTF-8 are written as JavaScript reads them (JsonWriter).
std::string serializeReport(snapshot::JSHeapSnapshot& snapshot, const char* scope, bool validUtf8 = false);

// Parses the snapshot file at `path` with the streaming reader, gzip when
// `inputFormat` is 2, skipping unknown keys when `lenient`, within a memory
// budget of `maxMemory` bytes unless 0. The file is open only during the
// call. Caller owns the result; when it succeeded, its value is the raw record.
Maybe<parser::Snapshot>* readSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                          bool lenient = false, uint64_t maxMemory = 0);

// What one aggregate call gives back: the report, or the failure message.
struct AggregateOutcome {
  bool failed = false;
  std::string text;
};

// The whole road of one call: reads the snapshot file at `path` (gzip when
// `inputFormat` is 2), analyses it and reports its classes. The file is
// open only while it is parsed. Throws only what the runtime throws
// (std::bad_alloc when memory runs out).
AggregateOutcome aggregateSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                       bool verbose);

// inputFormat value that selects the gzip reader.
constexpr uint32_t kGzipInputFormat = 2;

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_API_H_
