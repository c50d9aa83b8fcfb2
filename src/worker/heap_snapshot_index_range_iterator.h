// Walks an explicit list of item indexes through an index provider.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_INDEX_RANGE_ITERATOR_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_INDEX_RANGE_ITERATOR_H_

#include <cstdint>
#include <vector>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshotIndexRangeIterator : public HeapSnapshotItemIterator {
 public:
  // Copies `indexes`; `provider` must outlive the iterator.
  HeapSnapshotIndexRangeIterator(HeapSnapshotItemIndexProvider* provider, const std::vector<uint32_t>& indexes);
  bool hasNext() override;
  HeapSnapshotItem* item() override;
  void next() override;

  HeapSnapshotItemIndexProvider* indexProvider;
  std::vector<uint32_t> indexes;
  uint32_t position = 0;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_INDEX_RANGE_ITERATOR_H_
