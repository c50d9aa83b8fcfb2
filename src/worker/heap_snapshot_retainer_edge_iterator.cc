/*
 * Visits the slots from firstRetainerIndex[ordinal] up to, but not including, the next ordinal's
 * entry: entries 5 and 8 give slots 5, 6 and 7, and equal entries give none.
 */
#include "heap_snapshot_retainer_edge_iterator.h"

#include "heap_snapshot.h"
#include "heap_snapshot_node.h"
#include "heap_snapshot_retainer_edge.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotRetainerEdgeIterator::HeapSnapshotRetainerEdgeIterator(HeapSnapshotNode& node)
    : retainer(node.snapshot->createRetainingEdge(node.snapshot->firstRetainerIndex[node.ordinal()])),
      snapshot(node.snapshot),
      retainersEnd(node.snapshot->firstRetainerIndex[node.ordinal() + 1]) {}

HeapSnapshotRetainerEdgeIterator::~HeapSnapshotRetainerEdgeIterator() = default;

bool HeapSnapshotRetainerEdgeIterator::hasNext() { return retainer->retainerIndex() < retainersEnd; }

// The same object at each step; next() changes what it shows.
HeapSnapshotItem* HeapSnapshotRetainerEdgeIterator::item() { return retainer.get(); }

void HeapSnapshotRetainerEdgeIterator::next() { retainer->setRetainerIndex(retainer->retainerIndex() + 1); }

}  // namespace snapshot
}  // namespace ovrelin
