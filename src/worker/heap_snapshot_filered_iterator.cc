/*
 * Keeps the wrapped iterator resting on an accepted item or at its end, which is why hasNext() and
 * item() can simply forward.
 */
#include "heap_snapshot_filered_iterator.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotFilteredIterator::HeapSnapshotFilteredIterator(HeapSnapshotItemIterator* iterator,
                                                           HeapSnapshotItemFilter& filter)
    : iterator(iterator), filter(filter) {
  // Without this a rejected first item would be shown.
  skipFilteredItems_();
}

bool HeapSnapshotFilteredIterator::hasNext() { return iterator->hasNext(); }

HeapSnapshotItem* HeapSnapshotFilteredIterator::item() { return iterator->item(); }

void HeapSnapshotFilteredIterator::next() {
  iterator->next();
  skipFilteredItems_();
}

// hasNext() is tested first so that the filter is not run on an item past the end.
void HeapSnapshotFilteredIterator::skipFilteredItems_() {
  while (iterator->hasNext() && !filter(iterator->item())) iterator->next();
}

}  // namespace snapshot
}  // namespace ovrelin
