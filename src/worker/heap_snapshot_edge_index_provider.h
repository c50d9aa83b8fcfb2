// Turns edge indexes into one reused edge view.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_INDEX_PROVIDER_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_INDEX_PROVIDER_H_

#include <memory>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotEdge;

class HeapSnapshotEdgeIndexProvider : public HeapSnapshotItemIndexProvider {
 public:
  explicit HeapSnapshotEdgeIndexProvider(HeapSnapshot* snapshot);
  ~HeapSnapshotEdgeIndexProvider() override;
  HeapSnapshotItem* itemForIndex(uint32_t index) override;

  std::unique_ptr<HeapSnapshotEdge> edge;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_INDEX_PROVIDER_H_
