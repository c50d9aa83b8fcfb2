// Walks every whole node in node-index order with one view.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_ITERATOR_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_ITERATOR_H_

#include <cstdint>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshotNode;

class HeapSnapshotNodeIterator : public HeapSnapshotItemIterator {
 public:
  // Moves `node`, which its maker owns and which must outlive the iterator.
  explicit HeapSnapshotNodeIterator(HeapSnapshotNode* node);
  bool hasNext() override;
  HeapSnapshotItem* item() override;
  void next() override;

  HeapSnapshotNode* node;
  uint32_t nodesLength;  // words of whole nodes; trailing words are no node
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_ITERATOR_H_
