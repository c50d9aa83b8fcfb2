/*
 * Advances a caller's node view record by record, starting wherever it stands and stopping at the
 * node length read at construction.
 */
#include "heap_snapshot_node_iterator.h"

#include "heap_snapshot.h"
#include "heap_snapshot_node.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotNodeIterator::HeapSnapshotNodeIterator(HeapSnapshotNode* node)
    : node(node), nodesLength(node->snapshot->nodesLength()) {}

bool HeapSnapshotNodeIterator::hasNext() { return node->nodeIndex < nodesLength; }

HeapSnapshotItem* HeapSnapshotNodeIterator::item() { return node; }

// With 7 words per node and nodesLength 21, a view starting at 0 shows 0, 7 and 14.
void HeapSnapshotNodeIterator::next() { node->nodeIndex = node->nextNodeIndex_(); }

}  // namespace snapshot
}  // namespace ovrelin
