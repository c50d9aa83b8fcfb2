// Where in the source each object comes from: the snapshot's "locations"
// (a closure's function, an object's constructor) with the names of their
// scripts. No snapshot has a table of scripts; a script's name is read off
// the graph, once per loaded snapshot:
// - Node 20: closure --(internal) shared--> SharedFunctionInfo
//   --(internal) script_or_debug_info--> code node named by the URL;
// - Node 22 and later: the same through --(internal) script-->;
// - Chromium: the record's "script_object_index" names the Script node,
//   `system / Script / URL` (and its closures lead there as on Node 22).
// Every script id is named through any record that carries it.
#ifndef OVRELIN_QUERIES_SOURCE_LOCATIONS_H_
#define OVRELIN_QUERIES_SOURCE_LOCATIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../parser/rapidjson_saxparser.h"
#include "../worker/heap_snapshot.h"
#include "query_types.h"

namespace ovrelin {
namespace api {
class AnalysedSnapshot;
}  // namespace api

namespace queries {

class SourceLocations {
 public:
  // No locations.
  SourceLocations() = default;
  // The record's "locations", laid out by its "location_fields", over the
  // initialised model built from it; records that name no node are left
  // out, and so is everything when a field is missing. Linear in the
  // records (and their sorting, for a file that has them out of order).
  SourceLocations(const parser::Snapshot& record, const snapshot::HeapSnapshot& model);

  bool empty() const { return records_.empty(); }

  // The most bytes that building the table of `record` holds besides the
  // record itself, known before it is built: what a memory budget keeps
  // for it.
  static uint64_t mostBytes(const parser::Snapshot& record);
  // What the table holds.
  uint64_t heldBytes() const;

  // The location of the node at `nodeIndex`, if the snapshot records one.
  // O(log records).
  std::optional<SourceLocation> locationOf(uint32_t nodeIndex) const;
  // The same without the script's name: the record's position in
  // recordOrdinal()/..., or kNone. For walks that key by location.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint32_t recordOf(uint32_t nodeOrdinal) const;

  // Whether two nodes have the same location, or neither has one. O(log records).
  bool sameLocation(uint32_t nodeIndex, uint32_t otherNodeIndex) const;

  // The records in node order, for walks over every located node.
  size_t size() const { return records_.size(); }
  uint32_t nodeOrdinalAt(size_t record) const { return records_[record].nodeOrdinal; }
  SourceLocation locationAt(size_t record) const;
  // A record's place as the file has it (line and column from 0), without
  // the script's name: for walks that key by place.
  struct Place {
    uint32_t scriptId;
    uint32_t line;
    uint32_t column;
  };
  Place placeAt(size_t record) const {
    const Record& located = records_[record];
    return {located.scriptId, located.line, located.column};
  }

  // The name of a script, empty when no node names it.
  const char* scriptName(uint32_t scriptId) const;

 private:
  struct Record {
    uint32_t nodeOrdinal;
    uint32_t scriptId;
    uint32_t line;    // as the file has it, from 0
    uint32_t column;  // likewise
  };
  struct Script {
    uint32_t scriptId;
    const char* name;  // the model's text, or a suffix of it
  };

  void readRecords_(const parser::Snapshot& record, const snapshot::HeapSnapshot& model,
                    std::vector<uint32_t>& scriptNodeIndexes);
  void keepFirstOfEachNode_(std::vector<uint32_t>& scriptNodeIndexes);
  void nameScripts_(const snapshot::HeapSnapshot& model, const std::vector<uint32_t>& scriptNodeIndexes);

  std::vector<Record> records_;  // by node ordinal, one per node
  std::vector<Script> scripts_;  // by script id
  uint32_t nodeFieldCount_ = 1;
};

// The location of a node of a loaded snapshot (its node index), if the
// snapshot records one: what every host surface shows as script:line:column.
std::optional<SourceLocation> locationOf(const api::AnalysedSnapshot& snapshot, uint32_t nodeIndex);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_SOURCE_LOCATIONS_H_
