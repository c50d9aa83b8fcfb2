// The node view with the JavaScript heap's meaning of types and names.
#ifndef OVRELIN_WORKER_JS_HEAP_SNAPSHOT_NODE_H_
#define OVRELIN_WORKER_JS_HEAP_SNAPSHOT_NODE_H_

#include "heap_snapshot_node.h"

namespace ovrelin {
namespace snapshot {

class JSHeapSnapshot;

class JSHeapSnapshotNode : public HeapSnapshotNode {
 public:
  JSHeapSnapshotNode(JSHeapSnapshot& snapshot, uint32_t nodeIndex);
  ~JSHeapSnapshotNode() override;

  std::unique_ptr<SerializedItem> serialize() override;  // none for a JavaScript node
  std::string className() override;
  int32_t classIndex() override;
  uint64_t id() override;
  bool isUserRoot() override;
  bool isHidden() override;
  bool isArray() override;
  std::string rawName() override;

  std::string name() { return rawName(); }
  bool isSynthetic();
  bool isDocumentDOMTreesRoot();
  bool canBeQueried();
  // Always null: concatenated string names are not assembled.
  const char* consStringName_();
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_JS_HEAP_SNAPSHOT_NODE_H_
