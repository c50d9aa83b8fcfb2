// Walks one node's outgoing edges with one view.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_ITERATOR_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_ITERATOR_H_

#include <memory>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshotNode;
class HeapSnapshotEdge;

class HeapSnapshotEdgeIterator : public HeapSnapshotItemIterator {
 public:
  // Walks the edges of the node that `node` shows; `node` must outlive it.
  explicit HeapSnapshotEdgeIterator(HeapSnapshotNode* node);
  ~HeapSnapshotEdgeIterator() override;
  bool hasNext() override;
  HeapSnapshotItem* item() override;
  void next() override;

  std::unique_ptr<HeapSnapshotEdge> edge;
  HeapSnapshotNode* sourceNode;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_ITERATOR_H_
