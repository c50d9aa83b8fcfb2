/*
 * Reads one node's properties from the model's flat arrays. nodeIndex is the position where the
 * node's fields begin in `nodes`, while the per-node arrays are indexed by the ordinal derived
 * from it. These getters cache nothing, so overwriting nodeIndex moves them all to another node.
 */
#include "heap_snapshot_node.h"

#include "heap_snapshot.h"
#include "heap_snapshot_edge_iterator.h"
#include "heap_snapshot_retainer_edge_iterator.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotNode::HeapSnapshotNode(HeapSnapshot& snapshot, uint32_t nodeIndex)
    : nodeIndex(nodeIndex), snapshot(&snapshot) {}

HeapSnapshotNode::~HeapSnapshotNode() = default;

uint32_t HeapSnapshotNode::itemIndex() const { return nodeIndex; }

// canBeQueried and detachedDOMTreeNode keep their false defaults here.
std::unique_ptr<SerializedItem> HeapSnapshotNode::serialize() {
  auto record = std::make_unique<SerializedNode>();
  record->id = id();
  record->name = name();
  record->distance = distance();
  record->nodeIndex = nodeIndex;
  record->retainedSize = retainedSize();
  record->selfSize = selfSize();
  record->type = type();
  return record;
}

// With 7 fields per node, index 21 gives ordinal 3; nodeIndex must be a multiple of the field
// count.
uint32_t HeapSnapshotNode::ordinal() const { return nodeIndex / snapshot->nodeFieldCount; }

uint32_t HeapSnapshotNode::nextNodeIndex_() const { return nodeIndex + snapshot->nodeFieldCount; }

bool HeapSnapshotNode::isRoot() const { return nodeIndex == snapshot->rootNodeIndex; }

uint32_t HeapSnapshotNode::rawType() const { return snapshot->nodes[nodeIndex + snapshot->nodeTypeOffset]; }

std::string HeapSnapshotNode::type() const {
  const uint32_t typeWord = rawType();
  if (typeWord >= snapshot->nodeTypes.size()) return "N/A";
  return snapshot->nodeTypes[typeWord];
}

uint32_t HeapSnapshotNode::name_() const { return snapshot->nodes[nodeIndex + snapshot->nodeNameOffset]; }

std::string HeapSnapshotNode::name() const { return snapshot->strings[name_()]; }

uint64_t HeapSnapshotNode::selfSize() const { return snapshot->nodeSelfSize(nodeIndex); }

int32_t HeapSnapshotNode::distance() const { return snapshot->nodeDistances[ordinal()]; }

uint64_t HeapSnapshotNode::retainedSize() const { return snapshot->retainedSizes[ordinal()]; }

// The dominator tree stores ordinals, so scaling turns one back into a node index: ordinal 3 with
// 7 fields becomes 21.
uint32_t HeapSnapshotNode::dominatorIndex() const {
  return snapshot->nodeFieldCount * (*snapshot->dominatorsTree)[ordinal()];
}

uint32_t HeapSnapshotNode::edgeIndexesStart() const { return snapshot->firstEdgeIndexes[ordinal()]; }

// A node's edges end where the next node's begin, so the last node needs one extra entry in
// firstEdgeIndexes.
uint32_t HeapSnapshotNode::edgeIndexesEnd() const { return snapshot->firstEdgeIndexes[ordinal() + 1]; }

// The bounds count array words, not edges: 12 to 21 with 3 fields per edge makes 3 edges.
uint32_t HeapSnapshotNode::edgesCount() const {
  return (edgeIndexesEnd() - edgeIndexesStart()) / snapshot->edgeFieldsCount;
}

// Unlike edgesCount(), this needs no division, as firstRetainerIndex advances by one per retainer.
uint32_t HeapSnapshotNode::retainersCount() const {
  const uint32_t nodeOrdinal = ordinal();
  return snapshot->firstRetainerIndex[nodeOrdinal + 1] - snapshot->firstRetainerIndex[nodeOrdinal];
}

std::unique_ptr<HeapSnapshotEdgeIterator> HeapSnapshotNode::edges() {
  return std::make_unique<HeapSnapshotEdgeIterator>(this);
}

std::unique_ptr<HeapSnapshotRetainerEdgeIterator> HeapSnapshotNode::retainers() {
  return std::make_unique<HeapSnapshotRetainerEdgeIterator>(*this);
}

}  // namespace snapshot
}  // namespace ovrelin
