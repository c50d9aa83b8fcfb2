/*
 * Reads an edge's words from the model's flat edge array at edgeIndex plus a field offset, so a
 * new edgeIndex is enough to move the view. The target is reached through the node index stored in
 * the edge, for which node() makes a fresh view on each call.
 */
#include "heap_snapshot_edge.h"

#include "heap_snapshot.h"
#include "heap_snapshot_node.h"

namespace ovrelin {
namespace snapshot {

const char* const kUnknownEdgeType = "N/A";

HeapSnapshotEdge::HeapSnapshotEdge(HeapSnapshot* snapshot, uint32_t edgeIndex)
    : edgeIndex(edgeIndex), snapshot(snapshot), edges(&snapshot->containmentEdges) {}

HeapSnapshotEdge::~HeapSnapshotEdge() = default;

uint32_t HeapSnapshotEdge::itemIndex() const { return edgeIndex; }

std::unique_ptr<SerializedItem> HeapSnapshotEdge::serialize() {
  auto record = std::make_unique<SerializedEdge>();
  record->name = name();
  std::unique_ptr<SerializedItem> target = node()->serialize();
  // The cast relies on the target's serialize() making a SerializedNode, as HeapSnapshotNode's
  // does.
  record->node.reset(static_cast<SerializedNode*>(target.release()));
  // Kept as a pointer; the text is not copied into the record.
  record->type = type();
  record->edgeIndex = edgeIndex;
  return record;
}

uint32_t HeapSnapshotEdge::rawType() const { return (*edges)[edgeIndex + snapshot->edgeTypeOffset]; }

const char* HeapSnapshotEdge::type() const {
  const uint32_t typeWord = rawType();
  return typeWord < snapshot->edgeTypes.size() ? snapshot->edgeTypes[typeWord] : kUnknownEdgeType;
}

uint32_t HeapSnapshotEdge::nodeIndex() const { return (*edges)[edgeIndex + snapshot->edgeToNodeOffset]; }

std::unique_ptr<HeapSnapshotNode> HeapSnapshotEdge::node() { return snapshot->createNode(nodeIndex()); }

std::string HeapSnapshotEdge::toString() { return "HeapSnapshotEdge: " + name(); }

}  // namespace snapshot
}  // namespace ovrelin
