// Keeps an iteration order of item indexes and serializes pages of it,
// sorting only what a requested page needs.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_ITEM_PROVIDER_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_ITEM_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

// How to order items: by a first field, ties broken by a second one.
// Fields of nodes: "id", "name", "selfSize", "retainedSize", "distance".
struct ComparatorConfig {
  std::string fieldName1;
  bool ascending1 = true;
  std::string fieldName2;
  bool ascending2 = true;
};

struct ItemsRange {
  uint64_t startPosition = 0;
  uint64_t endPosition = 0;
  uint64_t totalLength = 0;
  std::vector<std::unique_ptr<SerializedItem>> items;  // null where an item has no record
};

class HeapSnapshotItemProvider {
 public:
  // Walks `iterator`, which reads through `indexProvider`; both must outlive the provider.
  HeapSnapshotItemProvider(HeapSnapshotItemIterator* iterator, HeapSnapshotItemIndexProvider* indexProvider);
  virtual ~HeapSnapshotItemProvider();

  // Afterwards positions windowLeft..windowRight of iterationOrder hold their
  // final items; only positions leftBound..rightBound change.
  virtual void sort(ComparatorConfig* comparator, uint64_t leftBound, uint64_t rightBound, uint64_t windowLeft,
                    uint64_t windowRight) = 0;

  void sortAndRewind(ComparatorConfig* comparator);
  // Caller owns the result. `end` is clamped to the order's length.
  std::unique_ptr<ItemsRange> serializeItemsRange(uint64_t begin, uint64_t end);

  std::vector<uint32_t> iterationOrder;
  HeapSnapshotItemIterator* iterator;
  HeapSnapshotItemIndexProvider* indexProvider;
  bool isEmpty;
  ComparatorConfig* currentComparator = nullptr;
  uint64_t sortedPrefixLength = 0;
  uint64_t sortedSuffixLength = 0;

 protected:
  void createIterationOrder_();
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_ITEM_PROVIDER_H_
