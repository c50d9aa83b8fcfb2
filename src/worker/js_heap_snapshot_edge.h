// The edge view with the JavaScript heap's edge types and names.
#ifndef OVRELIN_WORKER_JS_HEAP_SNAPSHOT_EDGE_H_
#define OVRELIN_WORKER_JS_HEAP_SNAPSHOT_EDGE_H_

#include "heap_snapshot_edge.h"

namespace ovrelin {
namespace snapshot {

class JSHeapSnapshot;

class JSHeapSnapshotEdge : public HeapSnapshotEdge {
 public:
  JSHeapSnapshotEdge(JSHeapSnapshot* snapshot, uint32_t edgeIndex);
  ~JSHeapSnapshotEdge() override;

  std::unique_ptr<HeapSnapshotEdge> clone() override;
  // A shortcut edge whose name is a whole base-10 integer has no string name.
  bool hasStringName() override;
  bool isHidden() override;
  bool isInternal() override;
  bool isInvisible() override;
  bool isShortcut() override;
  bool isWeak() override;
  std::string name() override;
  // The leading integer of the name (saturated to 32 bits), else the raw word.
  int32_t nameNumber_() override;

  bool isElement();
  uint32_t nameOrIndex_();
  bool hasStringName_();
  std::string name_();
  // The edge as it reads in a retaining path: ".name", "[3]", "->x", ...
  std::string toString();
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_JS_HEAP_SNAPSHOT_EDGE_H_
