// Walks one node's retainer slots with one view.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_RETAINER_EDGE_ITERATOR_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_RETAINER_EDGE_ITERATOR_H_

#include <cstdint>
#include <memory>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotNode;
class HeapSnapshotRetainerEdge;

class HeapSnapshotRetainerEdgeIterator : public HeapSnapshotItemIterator {
 public:
  explicit HeapSnapshotRetainerEdgeIterator(HeapSnapshotNode& node);
  ~HeapSnapshotRetainerEdgeIterator() override;
  bool hasNext() override;
  HeapSnapshotItem* item() override;
  void next() override;

  // Declared before `snapshot` and so initialized before it, which is why the constructor reads
  // node.snapshot here and not the member.
  std::unique_ptr<HeapSnapshotRetainerEdge> retainer;
  HeapSnapshot* snapshot;
  // One past the node's last slot. That slot may belong to another node, so ask hasNext() before
  // reading item().
  uint32_t retainersEnd;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_RETAINER_EDGE_ITERATOR_H_
