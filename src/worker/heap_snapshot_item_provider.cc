/*
 * Serves pages of a list whose order is settled piece by piece. The first page request drains the
 * iterator into iterationOrder; a page not yet settled then makes sort() work on the span between
 * the finished prefix and suffix. Call sortAndRewind() before asking for a page in a new order, as
 * it clears both finished lengths.
 */
#include "heap_snapshot_item_provider.h"

#include <algorithm>

namespace ovrelin {
namespace snapshot {

HeapSnapshotItemProvider::HeapSnapshotItemProvider(HeapSnapshotItemIterator* iterator,
                                                   HeapSnapshotItemIndexProvider* indexProvider)
    : iterator(iterator), indexProvider(indexProvider), isEmpty(!iterator->hasNext()) {}

HeapSnapshotItemProvider::~HeapSnapshotItemProvider() = default;

void HeapSnapshotItemProvider::createIterationOrder_() {
  if (!iterationOrder.empty()) return;
  for (; iterator->hasNext(); iterator->next()) iterationOrder.push_back(iterator->item()->itemIndex());
}

void HeapSnapshotItemProvider::sortAndRewind(ComparatorConfig* comparator) {
  currentComparator = comparator;
  sortedPrefixLength = 0;
  sortedSuffixLength = 0;
}

std::unique_ptr<ItemsRange> HeapSnapshotItemProvider::serializeItemsRange(uint64_t begin, uint64_t end) {
  createIterationOrder_();
  uint64_t length = iterationOrder.size();
  end = std::min(end, length);
  if (begin > end) begin = end;
  // Skips pages lying wholly in the finished prefix or suffix; end > 0 keeps end - 1 from
  // wrapping.
  if (sortedPrefixLength < end && length - sortedSuffixLength > begin && end > 0) {
    sort(currentComparator, sortedPrefixLength, length - 1 - sortedSuffixLength, begin, end - 1);
    // With 100 items and a prefix of 10, page 5..20 extends it to 20, but page 50..60 leaves it at
    // 10 because the gap is still unordered.
    if (begin <= sortedPrefixLength) sortedPrefixLength = end;
    length = iterationOrder.size();
    // Page 90..100 of 100 items makes a finished suffix of 10.
    if (end >= length - sortedSuffixLength) sortedSuffixLength = length - begin;
  }
  auto range = std::make_unique<ItemsRange>();
  range->startPosition = begin;
  range->endPosition = end;
  range->totalLength = length;
  for (uint64_t position = begin; position < end; ++position) {
    range->items.push_back(indexProvider->itemForIndex(iterationOrder[position])->serialize());
  }
  return range;
}

}  // namespace snapshot
}  // namespace ovrelin
