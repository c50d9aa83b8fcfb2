#include "snapshot_relation.h"

#include <algorithm>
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

// (id, node index) of every node, by id.
std::vector<std::pair<uint32_t, uint32_t>> nodesById(const snapshot::HeapSnapshot& model) {
  std::vector<std::pair<uint32_t, uint32_t>> byId;
  byId.reserve(model.nodeCount);
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    byId.emplace_back(model.nodes[nodeIndex + model.nodeIdOffset], nodeIndex);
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
  const uint32_t id = at->first;
  while (at != end && at->first == id) ++at;
  return at;
}

}  // namespace

SnapshotRelation relateSnapshots(const snapshot::HeapSnapshot& oldModel, const snapshot::HeapSnapshot& newModel) {
  const auto oldNodes = nodesById(oldModel);
  const auto newNodes = nodesById(newModel);
  SnapshotRelation relation;
  auto o = oldNodes.begin();
  auto n = newNodes.begin();
  // A merge of the two sorted lists; an id listed twice counts once.
  while (o != oldNodes.end()) {
    ++relation.oldIds;
    while (n != newNodes.end() && n->first < o->first) n = nextId(n, newNodes.end());
    if (n != newNodes.end() && n->first == o->first) {
      ++relation.sharedIds;
      if (!(kindOf(oldModel, o->second) == kindOf(newModel, n->second))) ++relation.mismatchingIds;
    }
    o = nextId(o, oldNodes.end());
  }
  relation.unrelated = relation.mismatchFraction() > kMaxMismatchFraction ||
                       relation.sharedFraction() < kMinSharedFraction;
  return relation;
}

}  // namespace queries
}  // namespace ovrelin
