/*
 * Walks positions in its own list of indexes and asks the provider for a view at each, so the
 * list's order and duplicates are kept.
 */
#include "heap_snapshot_index_range_iterator.h"

namespace ovrelin {
namespace snapshot {

HeapSnapshotIndexRangeIterator::HeapSnapshotIndexRangeIterator(HeapSnapshotItemIndexProvider* provider,
                                                               const std::vector<uint32_t>& indexes)
    : indexProvider(provider), indexes(indexes) {}

bool HeapSnapshotIndexRangeIterator::hasNext() { return position < indexes.size(); }

// Call only while hasNext() is true. The index is set again on each call, which matters if the
// shared view was moved in between.
HeapSnapshotItem* HeapSnapshotIndexRangeIterator::item() { return indexProvider->itemForIndex(indexes[position]); }

void HeapSnapshotIndexRangeIterator::next() { ++position; }

}  // namespace snapshot
}  // namespace ovrelin
