/*
 * Turns a trace node id into the functions that allocated an object, reading the record's flat
 * trace arrays in place. The constructor works out the word offsets and builds byId_, pairs of id
 * and ordinal sorted by id. A lookup searches byId_ for the ordinal, from which stackOf climbs the
 * parents array, while siteOf stops at that first node and returns its function index for frameOf
 * to turn into texts and a position. Bad indexes drop out of these answers silently;
 * indexesInRange is what reports them.
 */
#include "allocation_stack.h"

#include <algorithm>
#include <cstring>

namespace ovrelin {
namespace queries {

namespace {

int32_t fieldOffset(const parser::StringList& fields, const char* name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (std::strcmp(fields[i], name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

AllocationStacks::AllocationStacks(const parser::Snapshot& record) : record_(record) {
  const parser::StringList& traceFields = *record.traceNodeFields;
  const int32_t children = fieldOffset(traceFields, "children");
  int32_t id = fieldOffset(traceFields, "id");
  int32_t function = fieldOffset(traceFields, "function_info_index");
  // byId_ stays empty, so available() is false and every lookup by id finds nothing.
  if (children < 0 || id < 0 || function < 0) return;
  // The record keeps a trace node's numbers without its children list.
  if (id > children) --id;
  if (function > children) --function;
  // The stride of a node in the flat tree: id, function_info_index, count, size and children are
  // five fields, so 4 words.
  traceFieldCount_ = static_cast<uint32_t>(traceFields.size() - 1);
  functionFieldOffset_ = static_cast<uint32_t>(function);

  const parser::StringList& infoFields = *record.traceFunctionInfoFields;
  infoFieldCount_ = static_cast<uint32_t>(infoFields.size());
  nameOffset_ = fieldOffset(infoFields, "name");
  scriptNameOffset_ = fieldOffset(infoFields, "script_name");
  lineOffset_ = fieldOffset(infoFields, "line");
  columnOffset_ = fieldOffset(infoFields, "column");
  // Guards the division below; byId_ stays empty here too.
  if (infoFieldCount_ == 0) return;
  functionCount_ = static_cast<uint32_t>(record.traceFunctionInfos->size() / infoFieldCount_);

  const std::vector<uint32_t>& tree = *record.traceTree;
  // Drops a partial last node and nodes without a parent entry, so each ordinal in byId_ can index
  // both the tree and the parents.
  const size_t nodeCount = std::min(tree.size() / traceFieldCount_, record.traceTreeParents->size());
  byId_.reserve(nodeCount);
  for (size_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    byId_.emplace_back(tree[ordinal * traceFieldCount_ + id], static_cast<uint32_t>(ordinal));
  }
  // Stable, so that the first of duplicate ids is found.
  std::stable_sort(byId_.begin(), byId_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

uint32_t AllocationStacks::ordinalOf_(uint32_t traceNodeId) const {
  // 0 means no trace, even if the tree has a node with that id.
  if (traceNodeId == 0) return kNone;
  auto found = std::lower_bound(byId_.begin(), byId_.end(), traceNodeId,
                                [](const auto& entry, uint32_t id) { return entry.first < id; });
  return found != byId_.end() && found->first == traceNodeId ? found->second : kNone;
}

uint32_t AllocationStacks::functionOf_(uint32_t ordinal) const {
  const uint32_t function =
      (*record_.traceTree)[static_cast<size_t>(ordinal) * traceFieldCount_ + functionFieldOffset_];
  return function < functionCount_ ? function : kNone;
}

uint32_t AllocationStacks::functionWord_(uint32_t function, int32_t field) const {
  // 0 is the unknown line or column. It is also a valid string index, so frameOf tests the two
  // text offsets itself.
  if (field < 0) return 0;
  return (*record_.traceFunctionInfos)[static_cast<size_t>(function) * infoFieldCount_ + field];
}

const char* AllocationStacks::text_(uint32_t stringIndex) const {
  const parser::StringList& strings = *record_.strings;
  return stringIndex < strings.size() ? strings[stringIndex] : "";
}

void AllocationStacks::stackOf(uint32_t traceNodeId, std::vector<AllocationFrame>& frames) const {
  frames.clear();
  const std::vector<uint32_t>& parents = *record_.traceTreeParents;
  // With parents {kNoTraceParent, 0, 1}, ordinal 2 yields the functions of 2 and 1; the root 0
  // ends the climb unlisted.
  uint32_t ordinal = ordinalOf_(traceNodeId);
  // Parents come before their children; anything else would loop.
  while (ordinal != kNone && parents[ordinal] != parser::kNoTraceParent && parents[ordinal] < ordinal) {
    const uint32_t function = functionOf_(ordinal);
    // A function out of range leaves out its frame only; the climb goes on to the callers.
    if (function != kNone) frames.push_back(frameOf(function));
    ordinal = parents[ordinal];
  }
}

std::vector<AllocationFrame> AllocationStacks::stackOf(uint32_t traceNodeId) const {
  std::vector<AllocationFrame> frames;
  stackOf(traceNodeId, frames);
  return frames;
}

AllocationSite AllocationStacks::siteOf(uint32_t traceNodeId) const {
  const uint32_t ordinal = ordinalOf_(traceNodeId);
  if (ordinal == kNone || (*record_.traceTreeParents)[ordinal] == parser::kNoTraceParent) return kNoAllocationSite;
  const uint32_t function = functionOf_(ordinal);
  // With a bad function in the top node there is no site, though stackOf may still list the
  // callers.
  return function == kNone ? kNoAllocationSite : function;
}

AllocationFrame AllocationStacks::frameOf(AllocationSite site) const {
  // Also takes kNoAllocationSite, the largest uint32_t, which no count can exceed.
  if (site >= functionCount_) return {"", "", 0, 0};
  return {nameOffset_ < 0 ? "" : text_(functionWord_(site, nameOffset_)),
          scriptNameOffset_ < 0 ? "" : text_(functionWord_(site, scriptNameOffset_)), functionWord_(site, lineOffset_),
          functionWord_(site, columnOffset_)};
}

const char* const kTraceIndexOutOfRange = "allocation trace index out of range";

bool AllocationStacks::indexesInRange(const snapshot::HeapSnapshot& model) const {
  if (!available()) return true;
  const size_t stringCount = record_.strings->size();
  for (uint32_t function = 0; function < functionCount_; ++function) {
    // A field the record lacks is skipped: frameOf gives an empty text for it and reads no string.
    for (const int32_t field : {nameOffset_, scriptNameOffset_}) {
      if (field >= 0 && functionWord_(function, field) >= stringCount) return false;
    }
  }
  for (const auto& entry : byId_) {
    if (functionOf_(entry.second) == kNone) return false;
  }
  // The whole stride must fit before a node is read, so a partial last node is ignored.
  for (uint32_t nodeIndex = 0; nodeIndex + model.nodeFieldCount <= model.nodes.size();
       nodeIndex += model.nodeFieldCount) {
    const uint32_t traceNodeId = traceNodeIdOf(model, nodeIndex);
    if (traceNodeId != 0 && ordinalOf_(traceNodeId) == kNone) return false;
  }
  return true;
}

uint32_t traceNodeIdOf(const snapshot::HeapSnapshot& model, uint32_t nodeIndex) {
  if (model.nodeTraceNodeIdOffset < 0) return 0;
  return model.nodes[nodeIndex + model.nodeTraceNodeIdOffset];
}

}  // namespace queries
}  // namespace ovrelin
