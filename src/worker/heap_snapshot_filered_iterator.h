// Wraps an iterator and shows only the items a filter accepts.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_FILERED_ITERATOR_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_FILERED_ITERATOR_H_

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshotFilteredIterator : public HeapSnapshotItemIterator {
 public:
  // Both must outlive the iterator; the first item shown is already accepted.
  HeapSnapshotFilteredIterator(HeapSnapshotItemIterator* iterator, HeapSnapshotItemFilter& filter);
  bool hasNext() override;
  HeapSnapshotItem* item() override;
  void next() override;

  HeapSnapshotItemIterator* iterator;
  HeapSnapshotItemFilter& filter;

 private:
  void skipFilteredItems_();
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_FILERED_ITERATOR_H_
