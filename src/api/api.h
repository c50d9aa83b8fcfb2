// The aggregate report: the class table of an initialised model as JSON,
// and the road of one aggregate() call.
#ifndef OVRELIN_API_API_H_
#define OVRELIN_API_API_H_

#include <memory>
#include <optional>
#include <string>

#include "../common.h"
#include "../parser/rapidjson_saxparser.h"
#include "../scope.h"
#include "../worker/js_heap_snapshot.h"
#include "aggregate.h"
#include "result.h"

namespace ovrelin {
namespace api {

// Every class of the model's page-owned objects. Caller owns the result.
std::unique_ptr<AggregateInfoTable> extractAggregateInfo_(snapshot::JSHeapSnapshot& snapshot);
std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot);
// Every class of the model's objects of `scope` (Page or All), by `keys`
// when given. Caller owns the result.
std::unique_ptr<AggregateInfoTable> extractAggregateInfo(snapshot::JSHeapSnapshot& snapshot, Scope scope,
                                                         const snapshot::ClassKeys* keys = nullptr);

// One record per entry of the name table. Caller owns the result.
std::unique_ptr<AggregateInfoTable> infoTable(const snapshot::Aggregates& classes);

// Writes the table as one JSON array, in the table's order.
void serializeAggregateInfos(json::JsonWriter& writer, const AggregateInfoTable& table);

// {"aggregate":[...]}. Caller owns the result.
std::unique_ptr<std::string> extractAndSerializeAggregates(snapshot::JSHeapSnapshot& snapshot);

// Parses a snapshot from `input` with the streaming reader, gzip when
// `gzip`, skipping unknown keys when `lenient`, within a memory budget of
// `maxMemory` bytes unless 0, its diagnostic lines to `diagnostics` (null:
// standard error), a key named there terminal-safe when
// `terminalSafeDiagnostics`, with up to `threads` threads, the input
// checked as the host programs check it when `checkedInput`, keeping the
// "locations" when `keepLocations` (lenient reading always does): the raw
// record, or the reader's failure (Parse, GzipDamaged or MemoryBudget).
Result<std::unique_ptr<parser::Snapshot>> readSnapshot(std::istream& input, uint32_t maxStringLength, bool gzip,
                                                       bool lenient, uint64_t maxMemory = 0,
                                                       Diagnostics* diagnostics = nullptr,
                                                       bool terminalSafeDiagnostics = false, unsigned threads = 1,
                                                       bool checkedInput = false, bool keepLocations = false);

// The most words of a list whose positions fit the model's 32-bit indexes.
constexpr uint64_t kMostIndexedWords = 0xFFFFFFFFu;

// Whether the model's 32-bit indexes can hold the record's nodes, edges and
// samples: a TooLarge failure, "the snapshot is too large: N edges, at most
// 1431655765" (with 3 edge fields; nodes and samples alike), when a list
// has more than `mostWords` words. O(1).
std::optional<Failure> checkIndexable(const parser::Snapshot& record, uint64_t mostWords = kMostIndexedWords);

// The whole road of one aggregate() call: reads the snapshot file at `path`
// (gzip when `inputFormat` is 2), analyses it and reports its classes, or
// gives the failure. The file is open only while it is parsed.
// `mostIndexedWords` is checkIndexable()'s, lowered by the tests only.
// Throws only what the runtime throws (std::bad_alloc when memory runs out).
Result<std::string> aggregateSnapshotFile(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat,
                                          bool verbose, uint64_t mostIndexedWords = kMostIndexedWords);

// inputFormat value that selects the gzip reader.
constexpr uint32_t kGzipInputFormat = 2;

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_API_H_
