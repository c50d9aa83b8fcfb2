// Reads the facts of nodes and edges that the queries report, straight from
// the model's flat arrays; one node view is kept for the class name, so that
// names stay those of the class table.
#ifndef OVRELIN_QUERIES_NODE_READER_H_
#define OVRELIN_QUERIES_NODE_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../api/result.h"
#include "../worker/js_heap_snapshot.h"
#include "node_id_index.h"
#include "query_types.h"
#include "source_locations.h"

namespace ovrelin {
namespace queries {

// Whether the model's pipeline ran to its end; a query over one that did
// not fails with NotAnalysed.
bool isAnalysed(const snapshot::HeapSnapshot& model);

// The base distances of the two passes of the distance step.
constexpr int32_t kUserRootsDistance = 1;
constexpr int32_t kOtherRootsDistance = 100000000;

// A holder and the edge of its by which it holds the next node.
struct Link {
  uint32_t holderIndex;
  uint32_t edgeIndex;
};

class NodeReader {
 public:
  // Borrows the model, which must be initialised and outlive the reader,
  // and the snapshot's locations when given, which the objects then carry.
  explicit NodeReader(snapshot::JSHeapSnapshot& model, const SourceLocations* locations = nullptr);
  ~NodeReader();

  snapshot::JSHeapSnapshot& model() { return model_; }
  // The locations the objects carry; null: none.
  const SourceLocations* locations() const { return locations_; }
  const snapshot::JSHeapSnapshot& model() const { return model_; }

  static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

  ObjectInfo object(uint32_t nodeIndex);
  EdgeInfo edge(uint32_t edgeIndex) const;
  Retainer retainer(uint32_t holderIndex, uint32_t edgeIndex);
  // About the bytes of text that object() and retainer() copy from the
  // snapshot: the node's name twice (an object's class is its name), its
  // location's script, the edge's name twice (as itself and in the step's
  // label), short names.
  uint64_t objectTextBytes(uint32_t nodeIndex) const;
  uint64_t retainerTextBytes(uint32_t holderIndex, uint32_t edgeIndex) const;
  std::string className(uint32_t nodeIndex);

  uint32_t ordinal(uint32_t nodeIndex) const { return nodeIndex / model_.nodeFieldCount; }
  uint64_t id(uint32_t nodeIndex) const { return model_.nodeId(nodeIndex); }
  uint32_t typeWord(uint32_t nodeIndex) const { return model_.nodes[nodeIndex + model_.nodeTypeOffset]; }
  uint32_t nameWord(uint32_t nodeIndex) const { return model_.nodes[nodeIndex + model_.nodeNameOffset]; }
  uint64_t selfSize(uint32_t nodeIndex) const { return model_.nodeSelfSize(nodeIndex); }
  uint64_t retainedSize(uint32_t nodeIndex) const { return model_.retainedSizes[ordinal(nodeIndex)]; }
  int32_t distance(uint32_t nodeIndex) const { return (*distances_)[ordinal(nodeIndex)]; }
  // Reads `distances` (by ordinal, as the model's, which it outlives) instead of the model's own.
  void readDistances(const std::vector<int32_t>& distances) { distances_ = &distances; }
  bool hasDistance(uint32_t nodeIndex) const { return distance(nodeIndex) != model_.noDistance; }
  uint32_t edgeTarget(uint32_t edgeIndex) const { return model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset]; }
  uint32_t edgeTypeWord(uint32_t edgeIndex) const { return model_.containmentEdges[edgeIndex + model_.edgeTypeOffset]; }
  bool isWeakEdge(uint32_t edgeIndex) const {
    return edgeTypeWord(edgeIndex) == static_cast<uint32_t>(model_.edgeWeakType);
  }
  // Whether the distance step follows the edge: not weak, and accepted by the
  // model's own distance filter.
  bool isDistanceEdge(uint32_t holderIndex, uint32_t edgeIndex);

  // The holder one closer to the roots over an edge the distance step
  // follows, the smallest node index and then edge index: the step every
  // shortest path takes. False for a node without a distance or such a holder.
  bool closestHolder(uint32_t nodeIndex, Link& best);
  // The first edge of the holder to the target, or kNotFound.
  uint32_t firstEdgeTo(uint32_t holderIndex, uint32_t targetIndex) const;

  // The first child of the root named "(GC roots)", or kNotFound.
  uint32_t gcRootsIndex() const;

 private:
  snapshot::JSHeapSnapshot& model_;
  std::unique_ptr<snapshot::HeapSnapshotNode> node_;
  std::unique_ptr<snapshot::HeapSnapshotEdge> edge_;
  snapshot::JSHeapSnapshotCalculateDistanceNodeEdgeFilter distanceFilter_;
  const std::vector<int32_t>* distances_;
  const SourceLocations* locations_;
  int32_t detachednessOffset_ = -1;
};

// The answer about the object `id`, found by `ids`, `answer(reader,
// nodeIndex)` of a reader whose objects carry `locations` (null: none), or
// why there is none: a model that has not been analysed, or an id that no
// node has.
template <typename T, typename Answer>
api::Result<T> aboutObject(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                           const SourceLocations* locations, Answer answer) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  const uint32_t nodeIndex = ids.find(id);
  if (nodeIndex == NodeIdIndex::kNotFound) return api::Failure::of(FailureKind::NoObject, {std::to_string(id)});
  NodeReader reader(model, locations);
  return answer(reader, nodeIndex);
}

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_NODE_READER_H_
