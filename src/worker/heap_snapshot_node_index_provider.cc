/*
 * Points its one node view at each requested index and keeps ownership, so the returned pointer
 * dies with the provider and changes on the next lookup.
 */
#include "heap_snapshot_node_index_provider.h"

#include "heap_snapshot.h"
#include "heap_snapshot_node.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotNodeIndexProvider::HeapSnapshotNodeIndexProvider(HeapSnapshot* snapshot) : node(snapshot->createNode(0)) {}

HeapSnapshotNodeIndexProvider::~HeapSnapshotNodeIndexProvider() = default;

HeapSnapshotItem* HeapSnapshotNodeIndexProvider::itemForIndex(uint32_t index) {
  node->nodeIndex = index;
  return node.get();
}

}  // namespace snapshot
}  // namespace ovrelin
