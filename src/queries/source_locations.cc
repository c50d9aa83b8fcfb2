/*
 * Builds and searches two sorted tables: location records by node ordinal, and scripts by id.
 * Building goes in a fixed order: the records are read, put in node order with one kept per node,
 * and only then are their scripts named through the graph. Until the naming is done, a temporary
 * list of script node indexes runs parallel to the records, so a step that moves or drops a record
 * must do the same there. Script names are pointers, not copies, so the model's strings must
 * outlive the table. Lookups take a node index and divide it by the node's field count to get the
 * ordinal the records are sorted by.
 */
#include "source_locations.h"

#include <algorithm>
#include <cstring>

#include "../api/analysed_snapshot.h"
#include "../util.h"

namespace ovrelin {
namespace queries {

namespace {

// Also stands for "no edge found": scriptOfClosure hands it to isNodeIndex untested, which refuses
// it because no 32-bit length is greater.
constexpr uint32_t kNoNode = 0xFFFFFFFFu;
constexpr const char* kChromiumScriptName = "system / Script";

// The position in the list is the number that nodes carry as their type. The -1 for a missing name
// must be tested before a cast to unsigned.
int32_t typeIndex(const std::vector<const char*>& types, const char* name) {
  for (size_t at = 0; at < types.size(); ++at) {
    if (std::strcmp(types[at], name) == 0) return static_cast<int32_t>(at);
  }
  return -1;
}

int32_t fieldOffset(const parser::StringList& fields, const char* name) {
  for (size_t at = 0; at < fields.size(); ++at) {
    if (std::strcmp(fields[at], name) == 0) return static_cast<int32_t>(at);
  }
  return -1;
}

// Reads the graph around located nodes: only the few edges that lead from
// a closure to its script.
class ScriptFinder {
 public:
  explicit ScriptFinder(const snapshot::HeapSnapshot& model)
      : model_(model), closureType_(typeIndex(model.nodeTypes, "closure")), codeType_(model.nodeCodeType) {}

  // A node index counts words, not nodes: with 7 fields per node, 14 is the third node, while 15
  // points into the middle of it and is refused.
  bool isNodeIndex(uint32_t nodeIndex) const {
    return nodeIndex < model_.nodesLength() && nodeIndex % model_.nodeFieldCount == 0;
  }

  // The Script node of a closure, kNoNode when the closure leads to none.
  uint32_t scriptOfClosure(uint32_t nodeIndex) const {
    // typeOf reads the node array unchecked, so the caller must pass a valid node index; the
    // records qualify because readRecords_ keeps only those that isNodeIndex accepts.
    if (closureType_ < 0 || typeOf(nodeIndex) != static_cast<uint32_t>(closureType_)) return kNoNode;
    const uint32_t shared = internalTarget(nodeIndex, "shared", nullptr);
    // An edge of a broken file may name no node.
    if (!isNodeIndex(shared)) return kNoNode;
    // The first edge with either name decides. When its target is no code node the search ends
    // there, without trying a later edge.
    const uint32_t script = internalTarget(shared, "script", "script_or_debug_info");
    return script != kNoNode && isScript(script) ? script : kNoNode;
  }

  // A Script node: type code (on Node its name is the URL; in Chromium
  // `system / Script / URL`).
  bool isScript(uint32_t nodeIndex) const {
    return isNodeIndex(nodeIndex) && codeType_ >= 0 && typeOf(nodeIndex) == static_cast<uint32_t>(codeType_);
  }

  // The script's name as the node records it, without Chromium's prefix.
  const char* scriptName(uint32_t nodeIndex) const {
    const uint32_t nameIndex = model_.nodes[nodeIndex + model_.nodeNameOffset];
    const char* name = nameIndex < model_.strings.size() ? model_.strings[nameIndex] : "";
    const size_t prefix = std::strlen(kChromiumScriptName);
    // "system / Script / a.js" gives "a.js", and "system / Script" alone gives an empty text. A
    // name that merely begins alike, such as "system / Scripts", comes back whole.
    if (std::strncmp(name, kChromiumScriptName, prefix) != 0) return name;
    // Points at the terminator instead of returning null, since nameScripts_ takes null to mean
    // that the script is still unnamed.
    if (name[prefix] == '\0') return name + prefix;
    if (std::strncmp(name + prefix, " / ", 3) == 0) return name + prefix + 3;
    return name;
  }

 private:
  uint32_t typeOf(uint32_t nodeIndex) const { return model_.nodes[nodeIndex + model_.nodeTypeOffset]; }

  // The target of the holder's first internal edge named `name` (or
  // `otherName`), kNoNode when it has none.
  uint32_t internalTarget(uint32_t holderIndex, const char* name, const char* otherName) const {
    if (model_.edgeInternalType < 0) return kNoNode;
    const uint32_t ordinal = holderIndex / model_.nodeFieldCount;
    // A node's edges end where the next node's begin, so the list needs one entry more than there
    // are nodes for the last node to have an end.
    const uint32_t end = model_.firstEdgeIndexes[ordinal + 1];
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < end; edgeIndex += model_.edgeFieldsCount) {
      if (model_.containmentEdges[edgeIndex + model_.edgeTypeOffset] !=
          static_cast<uint32_t>(model_.edgeInternalType)) {
        // The type is tested before the name is read, because the name word of other edges, such
        // as array elements, can be a number and not a string index.
        continue;
      }
      const uint32_t nameIndex = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
      if (nameIndex >= model_.strings.size()) continue;
      const char* edgeName = model_.strings[nameIndex];
      if (std::strcmp(edgeName, name) == 0 || (otherName != nullptr && std::strcmp(edgeName, otherName) == 0)) {
        return model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset];
      }
    }
    return kNoNode;
  }

  const snapshot::HeapSnapshot& model_;
  const int32_t closureType_;
  const int32_t codeType_;
};

}  // namespace

SourceLocations::SourceLocations(const parser::Snapshot& record, const snapshot::HeapSnapshot& model)
    : nodeFieldCount_(model.nodeFieldCount != 0 ? model.nodeFieldCount : 1) {
  std::vector<uint32_t> scriptNodeIndexes;
  readRecords_(record, model, scriptNodeIndexes);
  nameScripts_(model, scriptNodeIndexes);
}

void SourceLocations::readRecords_(const parser::Snapshot& record, const snapshot::HeapSnapshot& model,
                                   std::vector<uint32_t>& scriptNodeIndexes) {
  // A field count of zero must stop here, as isNodeIndex and the ordinal below both divide by it.
  if (!record.locations || !record.locationFields || model.nodeFieldCount == 0) return;
  const parser::StringList& fields = *record.locationFields;
  const int32_t objectOffset = fieldOffset(fields, "object_index");
  const int32_t scriptOffset = fieldOffset(fields, "script_id");
  const int32_t lineOffset = fieldOffset(fields, "line");
  const int32_t columnOffset = fieldOffset(fields, "column");
  const int32_t scriptObjectOffset = fieldOffset(fields, "script_object_index");
  if (objectOffset < 0 || scriptOffset < 0 || lineOffset < 0 || columnOffset < 0) return;
  const std::vector<uint32_t>& numbers = *record.locations;
  // At least 4, since four different fields were found, so the divisions by it are sound.
  const size_t width = fields.size();
  const ScriptFinder finder(model);
  records_.reserve(numbers.size() / width);
  if (scriptObjectOffset >= 0) scriptNodeIndexes.reserve(numbers.size() / width);
  // An incomplete record at the end is left out: 10 numbers in records of 4 give those at 0 and 4,
  // and 8 + 4 passes the end.
  for (size_t at = 0; at + width <= numbers.size(); at += width) {
    const uint32_t nodeIndex = numbers[at + objectOffset];
    if (!finder.isNodeIndex(nodeIndex)) continue;
    records_.push_back({nodeIndex / model.nodeFieldCount, numbers[at + scriptOffset], numbers[at + lineOffset],
                        numbers[at + columnOffset]});
    // Chromium's records name the Script node themselves.
    if (scriptObjectOffset < 0) continue;
    const uint32_t scriptNode = numbers[at + scriptObjectOffset];
    // An unusable script node still adds an entry, which keeps the two lists in step; nameScripts_
    // then tries the closure's edges.
    scriptNodeIndexes.push_back(finder.isScript(scriptNode) ? scriptNode : kNoNode);
  }
  keepFirstOfEachNode_(scriptNodeIndexes);
}

// V8 writes the records in node order; those of a file that does not are
// put in it, and of the records of one node the first is kept.
void SourceLocations::keepFirstOfEachNode_(std::vector<uint32_t>& scriptNodeIndexes) {
  const auto byNode = [](const Record& a, const Record& b) { return a.nodeOrdinal < b.nodeOrdinal; };
  // Taken once, before the lists change. Without script nodes the list stays empty and must not be
  // indexed.
  const bool withScripts = !scriptNodeIndexes.empty();
  if (!std::is_sorted(records_.begin(), records_.end(), byNode)) {
    std::vector<uint32_t> order(records_.size());
    for (uint32_t at = 0; at < order.size(); ++at) order[at] = at;
    // Stability keeps the records of one node in file order, which the step below relies on to
    // keep the first. Nodes 5, 3, 5 give the order 1, 0, 2, and the last is then dropped.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return records_[a].nodeOrdinal < records_[b].nodeOrdinal; });
    std::vector<Record> sorted;
    std::vector<uint32_t> sortedScripts;
    sorted.reserve(order.size());
    if (withScripts) sortedScripts.reserve(order.size());
    for (uint32_t at : order) {
      sorted.push_back(records_[at]);
      if (withScripts) sortedScripts.push_back(scriptNodeIndexes[at]);
    }
    records_.swap(sorted);
    scriptNodeIndexes.swap(sortedScripts);
  }
  // Compacts in place: `kept` never passes `at`, so no record is overwritten before it is read.
  size_t kept = 0;
  for (size_t at = 0; at < records_.size(); ++at) {
    if (kept > 0 && records_[kept - 1].nodeOrdinal == records_[at].nodeOrdinal) continue;
    records_[kept] = records_[at];
    if (withScripts) scriptNodeIndexes[kept] = scriptNodeIndexes[at];
    ++kept;
  }
  records_.resize(kept);
  records_.shrink_to_fit();
  if (withScripts) scriptNodeIndexes.resize(kept);
}

void SourceLocations::nameScripts_(const snapshot::HeapSnapshot& model,
                                   const std::vector<uint32_t>& scriptNodeIndexes) {
  // The ids first, in a word each, so that the scripts take no more than there are.
  {
    std::vector<uint32_t> ids;
    ids.reserve(records_.size());
    for (const Record& located : records_) ids.push_back(located.scriptId);
    // Sorting serves both the removal of duplicates, which must be adjacent, and the binary
    // searches over the scripts later.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    scripts_.reserve(ids.size());
    for (const uint32_t id : ids) scripts_.push_back({id, nullptr});
  }
  const auto byId = [](const Script& a, const Script& b) { return a.scriptId < b.scriptId; };
  const ScriptFinder finder(model);
  size_t unnamed = scripts_.size();
  for (size_t at = 0; at < records_.size() && unnamed > 0; ++at) {
    // The result needs no end check, because the script list was built from these same records.
    Script& script = *std::lower_bound(scripts_.begin(), scripts_.end(), Script{records_[at].scriptId, nullptr}, byId);
    if (script.name != nullptr) continue;
    uint32_t scriptNode = scriptNodeIndexes.empty() ? kNoNode : scriptNodeIndexes[at];
    if (scriptNode == kNoNode) scriptNode = finder.scriptOfClosure(records_[at].nodeOrdinal * model.nodeFieldCount);
    // The script stays unnamed for now, and a later record with the same id may still name it. If
    // none does, its name remains null.
    if (scriptNode == kNoNode) continue;
    script.name = finder.scriptName(scriptNode);
    --unnamed;
  }
}

// At the most, a record's own 16 bytes, its script node's index, and while
// an unsorted file is put in order its place and a sorted copy of both: 44
// bytes; the scripts are fewer than the records, and come after the sorting.
constexpr uint64_t kMostBytesPerRecord = 48;

uint64_t SourceLocations::mostBytes(const parser::Snapshot& record) {
  // The empty field list is excluded because its size is the divisor below.
  if (!record.locations || !record.locationFields || record.locationFields->empty()) return 0;
  return record.locations->size() / record.locationFields->size() * kMostBytesPerRecord;
}

// Counts capacity, not size, as reserved room is held too. The text of the names belongs to the
// model and is not included.
uint64_t SourceLocations::heldBytes() const {
  return records_.capacity() * sizeof(Record) + scripts_.capacity() * sizeof(Script);
}

// Takes an ordinal, not a node index; callers that have an index divide it by the field count
// first.
uint32_t SourceLocations::recordOf(uint32_t nodeOrdinal) const {
  const auto before = [](const Record& record, uint32_t ordinal) { return record.nodeOrdinal < ordinal; };
  const auto found = std::lower_bound(records_.begin(), records_.end(), nodeOrdinal, before);
  if (found == records_.end() || found->nodeOrdinal != nodeOrdinal) return kNone;
  return static_cast<uint32_t>(found - records_.begin());
}

SourceLocation SourceLocations::locationAt(size_t record) const {
  const Record& located = records_[record];
  // Lines and columns go from counting at 0 to counting at 1. Widening comes before the addition,
  // so 4294967295 becomes 4294967296 and does not wrap to 0. The record position is not checked,
  // so kNone must not be passed in.
  return {located.scriptId, scriptName(located.scriptId), uint64_t{located.line} + 1, uint64_t{located.column} + 1};
}

std::optional<SourceLocation> SourceLocations::locationOf(uint32_t nodeIndex) const {
  if (records_.empty()) return std::nullopt;
  const uint32_t record = recordOf(nodeIndex / nodeFieldCount_);
  if (record == kNone) return std::nullopt;
  return locationAt(record);
}

bool SourceLocations::sameLocation(uint32_t nodeIndex, uint32_t otherNodeIndex) const {
  const uint32_t record = recordOf(nodeIndex / nodeFieldCount_);
  const uint32_t other = recordOf(otherNodeIndex / nodeFieldCount_);
  // With at least one missing, they are equal only when both are kNone.
  if (record == kNone || other == kNone) return record == other;
  const Record& a = records_[record];
  const Record& b = records_[other];
  return a.scriptId == b.scriptId && a.line == b.line && a.column == b.column;
}

const char* SourceLocations::scriptName(uint32_t scriptId) const {
  const auto found = std::lower_bound(scripts_.begin(), scripts_.end(), scriptId,
                                      [](const Script& script, uint32_t id) { return script.scriptId < id; });
  // An unknown id and a script left unnamed both give an empty text, so callers never receive
  // null.
  if (found == scripts_.end() || found->scriptId != scriptId || found->name == nullptr) return "";
  return found->name;
}

std::optional<SourceLocation> locationOf(const api::AnalysedSnapshot& snapshot, uint32_t nodeIndex) {
  return snapshot.locations().locationOf(nodeIndex);
}

}  // namespace queries
}  // namespace ovrelin
