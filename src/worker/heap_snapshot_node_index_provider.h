// Turns node indexes into one reused node view.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_INDEX_PROVIDER_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_INDEX_PROVIDER_H_

#include <memory>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotNode;

class HeapSnapshotNodeIndexProvider : public HeapSnapshotItemIndexProvider {
 public:
  explicit HeapSnapshotNodeIndexProvider(HeapSnapshot* snapshot);
  ~HeapSnapshotNodeIndexProvider() override;
  HeapSnapshotItem* itemForIndex(uint32_t index) override;

  std::unique_ptr<HeapSnapshotNode> node;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_INDEX_PROVIDER_H_
