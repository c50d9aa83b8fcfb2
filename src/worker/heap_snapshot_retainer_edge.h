// The view of one retainer slot: the retaining node and the retaining edge.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_RETAINER_EDGE_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_RETAINER_EDGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotNode;
class HeapSnapshotEdge;

class HeapSnapshotRetainerEdge : public HeapSnapshotItem {
 public:
  HeapSnapshotRetainerEdge(HeapSnapshot& snapshot, uint32_t retainerIndex);
  uint32_t itemIndex() const override;
  std::unique_ptr<SerializedItem> serialize() override;
  ~HeapSnapshotRetainerEdge() override;

  uint32_t retainerIndex() const { return retainerIndex_; }
  // Moves to slot `r`, dropping the cached views; the same slot keeps them.
  void setRetainerIndex(uint32_t r);
  void setEdgeIndex(uint32_t r) { setRetainerIndex(r); }
  // The cached views, made on first use and owned by this view.
  HeapSnapshotNode* node();
  HeapSnapshotNode* node_() { return node(); }
  HeapSnapshotEdge* edge_();
  bool hasStringName();
  std::string name();
  const char* type();
  // Caller owns the result.
  std::unique_ptr<HeapSnapshotRetainerEdge> clone();

  HeapSnapshot& snapshot;
  uint32_t globalEdgeIndex = 0;
  uint32_t retainingNodeIndex = 0;
  std::unique_ptr<HeapSnapshotNode> nodeInstance;
  std::unique_ptr<HeapSnapshotEdge> edgeInstance;
  bool nodeInstanceMade = false;
  bool edgeInstanceMade = false;

 private:
  void loadSlot_();

  uint32_t retainerIndex_;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_RETAINER_EDGE_H_
