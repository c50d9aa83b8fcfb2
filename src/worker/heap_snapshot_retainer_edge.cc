/*
 * Resolves one retainer slot into two indexes, the retaining edge and the retaining node, and
 * builds a view of each only when asked. Questions about name and type go to the edge view, while
 * serialize() joins both. Moving to another slot reloads the indexes and drops both views, so a
 * pointer taken earlier from node() or edge_() dangles after the move.
 */
#include "heap_snapshot_retainer_edge.h"

#include "heap_snapshot.h"
#include "heap_snapshot_edge.h"
#include "heap_snapshot_node.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotRetainerEdge::HeapSnapshotRetainerEdge(HeapSnapshot& snapshot, uint32_t retainerIndex)
    : snapshot(snapshot), retainerIndex_(retainerIndex) {
  loadSlot_();
}

HeapSnapshotRetainerEdge::~HeapSnapshotRetainerEdge() = default;

// The slot one past the last is where an iterator over a node that nobody
// retains starts and where every iterator ends; it names nothing.
void HeapSnapshotRetainerEdge::loadSlot_() {
  if (retainerIndex_ < snapshot.retainingEdges.size()) {
    globalEdgeIndex = snapshot.retainingEdges[retainerIndex_];
    retainingNodeIndex = snapshot.retainingNodes[retainerIndex_];
  } else {
    globalEdgeIndex = 0;
    retainingNodeIndex = 0;
  }
}

// Stands for the node, not the slot: two slots held by the same node give the same index.
uint32_t HeapSnapshotRetainerEdge::itemIndex() const { return retainingNodeIndex; }

void HeapSnapshotRetainerEdge::setRetainerIndex(uint32_t r) {
  if (r == retainerIndex_) return;
  retainerIndex_ = r;
  loadSlot_();
  edgeInstance.reset();
  nodeInstance.reset();
  // The flags must fall with the views, or node() and edge_() would hand out the null that reset()
  // left.
  edgeInstanceMade = false;
  nodeInstanceMade = false;
}

HeapSnapshotNode* HeapSnapshotRetainerEdge::node() {
  if (!nodeInstanceMade) {
    nodeInstance = snapshot.createNode(retainingNodeIndex);
    nodeInstanceMade = true;
  }
  return nodeInstance.get();
}

HeapSnapshotEdge* HeapSnapshotRetainerEdge::edge_() {
  if (!edgeInstanceMade) {
    edgeInstance = snapshot.createEdge(globalEdgeIndex);
    edgeInstanceMade = true;
  }
  return edgeInstance.get();
}

bool HeapSnapshotRetainerEdge::hasStringName() { return edge_()->hasStringName(); }

std::string HeapSnapshotRetainerEdge::name() { return edge_()->name(); }

const char* HeapSnapshotRetainerEdge::type() { return edge_()->type(); }

std::unique_ptr<HeapSnapshotRetainerEdge> HeapSnapshotRetainerEdge::clone() {
  return std::make_unique<HeapSnapshotRetainerEdge>(snapshot, retainerIndex_);
}

std::unique_ptr<SerializedItem> HeapSnapshotRetainerEdge::serialize() {
  auto record = std::make_unique<SerializedEdge>();
  record->name = name();
  std::unique_ptr<SerializedItem> retainer = node()->serialize();
  // The cast is unchecked and relies on the node serializing to a SerializedNode; release() passes
  // ownership to the record.
  record->node.reset(static_cast<SerializedNode*>(retainer.release()));
  record->type = type();
  record->edgeIndex = globalEdgeIndex;
  return record;
}

}  // namespace snapshot
}  // namespace ovrelin
