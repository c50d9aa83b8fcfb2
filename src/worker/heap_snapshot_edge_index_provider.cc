/*
 * Moves a single edge view to each requested index, so a pointer returned earlier shows the newest
 * edge; finish reading it before the next lookup.
 */
#include "heap_snapshot_edge_index_provider.h"

#include "heap_snapshot.h"
#include "heap_snapshot_edge.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotEdgeIndexProvider::HeapSnapshotEdgeIndexProvider(HeapSnapshot* snapshot) : edge(snapshot->createEdge(0)) {}

HeapSnapshotEdgeIndexProvider::~HeapSnapshotEdgeIndexProvider() = default;

HeapSnapshotItem* HeapSnapshotEdgeIndexProvider::itemForIndex(uint32_t index) {
  edge->edgeIndex = index;
  return edge.get();
}

}  // namespace snapshot
}  // namespace ovrelin
