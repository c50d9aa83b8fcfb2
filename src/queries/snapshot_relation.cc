#include "snapshot_relation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "dom_class.h"

namespace ovrelin {
namespace queries {

namespace {

constexpr double kMaxMismatchFraction = 0.01;
constexpr double kMinSharedFraction = 0.10;

// (id, node index) of every node whose id is `from` or more, by id.
std::vector<std::pair<uint64_t, uint32_t>> nodesById(const snapshot::HeapSnapshot& model, uint32_t from) {
  std::vector<std::pair<uint64_t, uint32_t>> byId;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    const uint64_t id = model.nodeId(nodeIndex);
    if (id >= from) byId.emplace_back(id, nodeIndex);
  }
  std::sort(byId.begin(), byId.end());
  return byId;
}

// What a node is, as far as its class tells: the type's name, and for
// objects and native nodes the name (a DOM element's tag).
struct NodeKind {
  std::string_view type;
  std::string_view name;

  bool operator==(const NodeKind& other) const { return type == other.type && name == other.name; }
};

const char* textOrEmpty(const std::vector<const char*>& texts, uint32_t index) {
  return index < texts.size() ? texts[index] : "";
}

NodeKind kindOf(const snapshot::HeapSnapshot& model, uint32_t nodeIndex) {
  const uint32_t typeWord = model.nodes[nodeIndex + model.nodeTypeOffset];
  NodeKind kind{textOrEmpty(model.nodeTypes, typeWord), {}};
  if (typeWord == static_cast<uint32_t>(model.nodeObjectType) ||
      typeWord == static_cast<uint32_t>(model.nodeNativeType)) {
    kind.name = textOrEmpty(model.strings, model.nodes[nodeIndex + model.nodeNameOffset]);
    const std::string_view tag = domElementTag(kind.type, kind.name);
    if (!tag.empty()) kind.name = tag;
  }
  return kind;
}

// The end of the run of entries sharing the id at `at`.
template <typename It>
It nextId(It at, It end) {
  const uint64_t id = at->first;
  while (at != end && at->first == id) ++at;
  return at;
}

// By id below `limit`, the node index + 1 of the first node with that id
// (0: none). V8 numbers the objects of the heap densely; the few ids above
// (natives named by their address) go to the sorted lists instead.
std::vector<uint32_t> firstNodeById(const snapshot::HeapSnapshot& model, uint32_t limit) {
  std::vector<uint32_t> byId(limit, 0);
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    const uint32_t id = model.nodes[nodeIndex + model.nodeIdOffset];
    if (id < limit && byId[id] == 0) byId[id] = nodeIndex + 1;
  }
  return byId;
}

void compare(const snapshot::HeapSnapshot& oldModel, uint32_t oldIndex, const snapshot::HeapSnapshot& newModel,
             uint32_t newIndex, SnapshotRelation& relation) {
  ++relation.sharedIds;
  if (!(kindOf(oldModel, oldIndex) == kindOf(newModel, newIndex))) ++relation.mismatchingIds;
}

}  // namespace

SnapshotRelation relateSnapshots(const snapshot::HeapSnapshot& oldModel, const snapshot::HeapSnapshot& newModel) {
  SnapshotRelation relation;
  // The tables take 4 bytes an id: 16 bytes a node of the larger model at most.
  const uint32_t limit =
      static_cast<uint32_t>(std::min<uint64_t>(4ull * std::max(oldModel.nodeCount, newModel.nodeCount), UINT32_MAX));
  const std::vector<uint32_t> oldFirst = firstNodeById(oldModel, limit);
  const std::vector<uint32_t> newFirst = firstNodeById(newModel, limit);
  for (uint32_t id = 0; id < limit; ++id) {
    if (oldFirst[id] == 0) continue;
    ++relation.oldIds;
    if (newFirst[id] != 0) compare(oldModel, oldFirst[id] - 1, newModel, newFirst[id] - 1, relation);
  }
  const auto oldNodes = nodesById(oldModel, limit);
  const auto newNodes = nodesById(newModel, limit);
  auto o = oldNodes.begin();
  auto n = newNodes.begin();
  // A merge of the two sorted lists; an id listed twice counts once.
  while (o != oldNodes.end()) {
    ++relation.oldIds;
    while (n != newNodes.end() && n->first < o->first) n = nextId(n, newNodes.end());
    if (n != newNodes.end() && n->first == o->first) compare(oldModel, o->second, newModel, n->second, relation);
    o = nextId(o, oldNodes.end());
  }
  relation.unrelated =
      relation.mismatchFraction() > kMaxMismatchFraction || relation.sharedFraction() < kMinSharedFraction;
  return relation;
}

}  // namespace queries
}  // namespace ovrelin
