// The retainer-edge view of a JavaScript heap snapshot.
#ifndef OVRELIN_WORKER_JS_HEAP_SNAPSHOT_RETAINER_EDGE_H_
#define OVRELIN_WORKER_JS_HEAP_SNAPSHOT_RETAINER_EDGE_H_

#include "heap_snapshot_retainer_edge.h"

namespace ovrelin {
namespace snapshot {

class JSHeapSnapshot;

class JSHeapSnapshotRetainerEdge : public HeapSnapshotRetainerEdge {
 public:
  JSHeapSnapshotRetainerEdge(JSHeapSnapshot& snapshot, uint32_t retainerIndex);
  ~JSHeapSnapshotRetainerEdge() override;

  // Caller owns the result.
  std::unique_ptr<JSHeapSnapshotRetainerEdge> clone();
  bool isHidden();
  bool isInternal();
  bool isInvisible();
  bool isShortcut();
  bool isWeak();
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_JS_HEAP_SNAPSHOT_RETAINER_EDGE_H_
