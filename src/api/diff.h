// Comparing the class tables of two analysed snapshots: the JSON diff
// report and the fixed-width diff table.
#ifndef OVRELIN_API_DIFF_H_
#define OVRELIN_API_DIFF_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "../scope.h"
#include "../worker/js_heap_snapshot.h"
#include "aggregate.h"

namespace ovrelin {
namespace api {

// The signed change of one class from the first snapshot to the second,
// exact: 64 bits hold any change of a count or of a size up to 2^53.
struct DiffSummary {
  DiffSummary(int64_t count, int64_t shallowSize, int64_t retainedSize)
      : count(count), shallowSize(shallowSize), retainedSize(retainedSize) {}

  // {"constructor":name,"count":..,"shallowSize":..,"retainedSize":..}
  void serialize(json::JsonWriter& writer, const std::string& name) const;

  int64_t count;
  int64_t shallowSize;
  int64_t retainedSize;
};

// Class name to change; the table owns its summaries.
using DiffTable = std::unordered_map<std::string, std::unique_ptr<DiffSummary>>;

struct DiffResult {
  // {"aggregate1":[...],"aggregate2":[...],"diff":[...]}
  void serialize(json::JsonWriter& writer) const;

  AggregateInfoTable aggregate1;
  AggregateInfoTable aggregate2;
  DiffTable diff;  // only the classes that changed
};

// Writes the table as one JSON array.
void serializeDiffs(json::JsonWriter& writer, const DiffTable& table);

// Compares an earlier and a later model, both initialised; neither changes.
class Ovrelin {
 public:
  Ovrelin(snapshot::JSHeapSnapshot& snapshot1, snapshot::JSHeapSnapshot& snapshot2)
      : snapshot1(snapshot1), snapshot2(snapshot2) {}

  // Caller owns the results.
  std::unique_ptr<DiffResult> diff();
  // The same over the objects of `scope` (Page or All) in both snapshots,
  // each keyed by its ClassKeys when given (null: the model's keys).
  std::unique_ptr<DiffResult> diff(Scope scope, const snapshot::ClassKeys* keys1 = nullptr,
                                   const snapshot::ClassKeys* keys2 = nullptr);
  std::unique_ptr<DiffTable> diffAggregateInfos_(const AggregateInfoTable& infos1, const AggregateInfoTable& infos2);
  std::unique_ptr<DiffTable> relevantDiff_(const DiffTable& diffs);
  std::unique_ptr<DiffSummary> calcDiff_(const AggregateInfo& a, const AggregateInfo& b);

  // The changed classes as a table on standard output, largest growth of
  // retained size first.
  void printDiff(const DiffResult& result);

  snapshot::JSHeapSnapshot& snapshot1;
  snapshot::JSHeapSnapshot& snapshot2;
};

// {"diffResult":{...}}. Caller owns the result.
std::unique_ptr<std::string> diffAndSerialize(snapshot::JSHeapSnapshot& snapshot1, snapshot::JSHeapSnapshot& snapshot2);

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_DIFF_H_
