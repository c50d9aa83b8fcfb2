/*
 * Steps one edge view through a node's stretch of the edge array, from its first edge index up to
 * its end index.
 */
#include "heap_snapshot_edge_iterator.h"

#include "heap_snapshot.h"
#include "heap_snapshot_edge.h"
#include "heap_snapshot_node.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotEdgeIterator::HeapSnapshotEdgeIterator(HeapSnapshotNode* node)
    : edge(node->snapshot->createEdge(node->edgeIndexesStart())), sourceNode(node) {}

HeapSnapshotEdgeIterator::~HeapSnapshotEdgeIterator() = default;

// The end is read from sourceNode each time, so moving that view during the walk changes where it
// stops.
bool HeapSnapshotEdgeIterator::hasNext() { return edge->edgeIndex < sourceNode->edgeIndexesEnd(); }

HeapSnapshotItem* HeapSnapshotEdgeIterator::item() { return edge.get(); }

// With 3 words per edge, a walk from 12 to 18 shows edges 12 and 15.
void HeapSnapshotEdgeIterator::next() { edge->edgeIndex += edge->snapshot->edgeFieldsCount; }

}  // namespace snapshot
}  // namespace ovrelin
