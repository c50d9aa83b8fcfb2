/*
 * Widens every node of a parsed snapshot by one zero word, in place, and rewrites the words
 * elsewhere in the record that point into the node array. The byte estimate and the insertion
 * share one test and one length calculation, so they agree on when the record changes and by how
 * much. Wide numbers are resolved before that, while the field list still matches their positions;
 * they are kept by node ordinal, which the widening leaves valid.
 */
#include "node_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "../util.h"

namespace ovrelin {
namespace parser {

namespace {

constexpr size_t kTraceNodeIdPosition = 5;
const char kTraceNodeId[] = "trace_node_id";

bool hasField(const StringList& fields, const char* name) {
  for (const char* field : fields) {
    if (std::strcmp(field, name) == 0) return true;
  }
  return false;
}

// A to_node word for nodes of `newSize` words: a node's index moves with
// its node; a word that named no node start still names none.
uint32_t movedNodeIndex(uint32_t index, uint32_t oldSize, uint32_t newSize) {
  // The product is taken in 64 bits because it can pass 32, and is then capped. From 6 to 7 words,
  // index 12 (node 2) becomes 14, and 13 becomes 15, which still starts no node.
  const uint64_t moved = static_cast<uint64_t>(index / oldSize) * newSize + index % oldSize;
  return moved > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(moved);
}

// The minimum size also keeps the node size from being zero where the callers divide by it.
bool needsTraceNodeIdField(const Snapshot& record) {
  const StringList& fields = *record.nodeFields;
  return fields.size() >= kTraceNodeIdPosition && !hasField(fields, kTraceNodeId);
}

// The length of the nodes with the field inserted.
size_t lengthWithTraceNodeId(const Snapshot& record) {
  // Words after the last whole node are kept: 20 words of 6 fields are 3 nodes and 2 words, giving
  // 3 * 7 + 2 = 23.
  const size_t oldSize = record.nodeFields->size();
  const size_t length = record.nodes->size();
  return length / oldSize * (oldSize + 1) + length % oldSize;
}

// The "locations" name nodes by index too: the object's, and in Chromium's
// the script's.
void moveLocationNodeIndexes(Snapshot& record, uint32_t oldSize, uint32_t newSize) {
  if (!record.locations || !record.locationFields || record.locationFields->empty()) return;
  const size_t width = record.locationFields->size();
  std::vector<uint32_t>& locations = *record.locations;
  for (const char* name : {"object_index", "script_object_index"}) {
    const int32_t offset = indexOf(*record.locationFields, name);
    // The name is compared again, so that words move only when the field found has exactly this
    // name; a snapshot without it is left as it is.
    if (offset < 0 || std::strcmp((*record.locationFields)[offset], name) != 0) continue;
    for (size_t word = static_cast<size_t>(offset); word < locations.size(); word += width) {
      locations[word] = movedNodeIndex(locations[word], oldSize, newSize);
    }
  }
}

// The closures' scopes name their script's node by index.
void moveScopeNodeIndexes(Snapshot& record, uint32_t oldSize, uint32_t newSize) {
  if (!record.scopes || !record.scopeFields || record.scopeFields->empty()) return;
  const int32_t offset = indexOf(*record.scopeFields, "script_node_index");
  if (offset < 0 || std::strcmp((*record.scopeFields)[offset], "script_node_index") != 0) return;
  const size_t width = record.scopeFields->size();
  std::vector<uint32_t>& scopes = *record.scopes;
  for (size_t word = static_cast<size_t>(offset); word < scopes.size(); word += width) {
    scopes[word] = movedNodeIndex(scopes[word], oldSize, newSize);
  }
}

}  // namespace

uint64_t traceNodeIdFieldBytes(const Snapshot& record) {
  if (!needsTraceNodeIdField(record)) return 0;
  const uint64_t length = lengthWithTraceNodeId(record);
  // The whole new length counts, not the difference, because the old block is still held while its
  // words are copied.
  const uint64_t nodes = length > record.nodes->capacity() ? length * sizeof(uint32_t) : 0;
  const uint64_t fields = record.nodeFields->size() == record.nodeFields->capacity()
                              ? 2 * record.nodeFields->capacity() * sizeof(char*)
                              : 0;
  return nodes + fields + heapBlockBytes(sizeof(kTraceNodeId));
}

// Needs the node fields, nodes and edge fields to be present, while locations and scopes may be
// missing. A second call changes nothing, since the field is then found.
bool insertTraceNodeIdField(Snapshot& record) {
  if (!needsTraceNodeIdField(record)) return false;
  StringList& fields = *record.nodeFields;
  const uint32_t oldSize = checked_static_cast(fields.size());
  const uint32_t newSize = oldSize + 1;

  std::vector<uint32_t>& nodes = *record.nodes;
  const size_t nodeCount = nodes.size() / oldSize;
  const size_t trailing = nodes.size() % oldSize;
  // Taken before the resize, as the trailing words are found from the old end.
  const size_t oldLength = nodes.size();
  // Exactly: resize() alone may double the block.
  nodes.reserve(lengthWithTraceNodeId(record));
  nodes.resize(nodeCount * newSize + trailing);
  // From the last node back, so that no word is overwritten before it moved.
  for (size_t word = 0; word < trailing; ++word) {
    nodes[nodeCount * newSize + trailing - 1 - word] = nodes[oldLength - 1 - word];
  }
  for (size_t node = nodeCount; node-- > 0;) {
    uint32_t* to = nodes.data() + node * newSize;
    const uint32_t* from = nodes.data() + node * oldSize;
    // Also backwards within a node: node 0 is moved onto itself, so its word 5 must reach position
    // 6 before the zero overwrites it.
    for (size_t field = oldSize; field-- > kTraceNodeIdPosition;) to[field + 1] = from[field];
    to[kTraceNodeIdPosition] = 0;
    for (size_t field = kTraceNodeIdPosition; field-- > 0;) to[field] = from[field];
  }

  const int32_t toNodeOffset = indexOf(*record.edgeFields, "to_node");
  const size_t edgeSize = record.edgeFields->size();
  if (toNodeOffset >= 0) {
    std::vector<uint32_t>& edges = *record.edges;
    for (size_t word = static_cast<size_t>(toNodeOffset); word < edges.size(); word += edgeSize) {
      edges[word] = movedNodeIndex(edges[word], oldSize, newSize);
    }
  }
  moveLocationNodeIndexes(record, oldSize, newSize);
  moveScopeNodeIndexes(record, oldSize, newSize);
  fields.insert(fields.begin() + kTraceNodeIdPosition, copyText(kTraceNodeId, sizeof(kTraceNodeId) - 1));
  record.textBytes += heapBlockBytes(sizeof(kTraceNodeId));
  return true;
}

// The swap empties the record's list, so a second call finds nothing to sort. On failure, numbers
// sorted before the offending one stay in the record.
std::optional<std::string> resolveWideNodeNumbers(Snapshot& record) {
  std::vector<WideNumber> numbers;
  numbers.swap(record.wideNodeNumbers);
  const StringList& fields = *record.nodeFields;
  // Without node fields the model refuses the layout before it reads a node.
  if (numbers.empty() || fields.empty()) return std::nullopt;
  const int32_t selfSizeOffset = indexOf(fields, "self_size");
  const int32_t idOffset = indexOf(fields, "id");
  for (const WideNumber& number : numbers) {
    // With 6 fields, position 15 is field 3 of node 2.
    const uint64_t field = number.position % fields.size();
    const auto ordinal = static_cast<uint32_t>(std::min<uint64_t>(number.position / fields.size(), UINT32_MAX));
    // A missing field's offset of -1 turns into the largest 64-bit value, which no remainder can
    // equal.
    if (field == static_cast<uint64_t>(selfSizeOffset)) {
      record.wideSelfSizes.push_back({ordinal, number.value});
    } else if (field == static_cast<uint64_t>(idOffset)) {
      record.wideIds.push_back({ordinal, number.value});
    } else {
      return std::string("Snapshot JSON parser: encountered a number of 2^32 or more in the node field ") +
             fields[field];
    }
  }
  return std::nullopt;
}

}  // namespace parser
}  // namespace ovrelin
