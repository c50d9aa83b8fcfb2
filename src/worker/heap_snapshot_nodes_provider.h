// Pages of a list of nodes, optionally filtered and sorted.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_NODES_PROVIDER_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_NODES_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "heap_snapshot_item_provider.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotNodeIndexProvider;
class HeapSnapshotIndexRangeIterator;
class HeapSnapshotFilteredIterator;

// Kept for its interface: it answers the same for every pair.
class HeapSnapshotNodesProviderCompareFunction {
 public:
  uint32_t operator()(uint32_t a, uint32_t b);
};

class HeapSnapshotNodesProvider : public HeapSnapshotItemProvider {
 public:
  // `filter` may be null (no filtering); it must outlive the provider.
  HeapSnapshotNodesProvider(HeapSnapshot* snapshot, HeapSnapshotItemFilter* filter, std::vector<uint32_t> nodeIndexes);
  ~HeapSnapshotNodesProvider() override;

  // Sorts by the comparator's fields (a partial sort of the window).
  void sort(ComparatorConfig* comparator, uint64_t leftBound, uint64_t rightBound, uint64_t windowLeft,
            uint64_t windowRight) override;
  // 0 when some node of the order has the id, 4294967295 when none has.
  uint32_t nodePosition(uint32_t snapshotObjectId);

  HeapSnapshot* snapshot;

 private:
  struct Sources;  // the iterators the provider reads, made before the base
  HeapSnapshotNodesProvider(HeapSnapshot* snapshot, std::unique_ptr<Sources> sources);
  static std::unique_ptr<Sources> makeSources_(HeapSnapshot* snapshot, HeapSnapshotItemFilter* filter,
                                               const std::vector<uint32_t>& nodeIndexes);
  std::unique_ptr<HeapSnapshotNodesProviderCompareFunction> buildCompareFunction_(ComparatorConfig* comparator);

  std::unique_ptr<Sources> sources_;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_NODES_PROVIDER_H_
