/*
 * Tells a node's class, id and kind from the snapshot's words at the current nodeIndex, so moving
 * the view changes each answer. The kind tests compare type codes, while className builds text and
 * classIndex gives a number for grouping.
 */
#include "js_heap_snapshot_node.h"

#include <cstring>

#include "js_heap_snapshot.h"

namespace ovrelin {
namespace snapshot {

JSHeapSnapshotNode::JSHeapSnapshotNode(JSHeapSnapshot& snapshot, uint32_t nodeIndex)
    : HeapSnapshotNode(snapshot, nodeIndex) {}

JSHeapSnapshotNode::~JSHeapSnapshotNode() = default;

std::unique_ptr<SerializedItem> JSHeapSnapshotNode::serialize() { return nullptr; }

std::string JSHeapSnapshotNode::className() {
  // Objects and native nodes go by their own name, the rest by type: "closure" gives "(closure)".
  const std::string typeName = type();
  if (typeName == "hidden") return "(system)";
  if (typeName == "object" || typeName == "native") return name();
  if (typeName == "code") return "(compiled code)";
  return "(" + typeName + ")";
}

int32_t JSHeapSnapshotNode::classIndex() {
  const uint32_t typeWord = rawType();
  if (typeWord == static_cast<uint32_t>(snapshot->nodeObjectType) ||
      typeWord == static_cast<uint32_t>(snapshot->nodeNativeType)) {
    return static_cast<int32_t>(snapshot->nodes[nodeIndex + snapshot->nodeNameOffset]);
  }
  // The complement is negative, type 3 giving -4, so it stays apart from the name indexes returned
  // above.
  return static_cast<int32_t>(~typeWord);
}

uint64_t JSHeapSnapshotNode::id() { return snapshot->nodeId(nodeIndex); }

bool JSHeapSnapshotNode::isUserRoot() { return !isSynthetic(); }

bool JSHeapSnapshotNode::isHidden() { return rawType() == static_cast<uint32_t>(snapshot->nodeHiddenType); }

bool JSHeapSnapshotNode::isArray() { return rawType() == static_cast<uint32_t>(snapshot->nodeArrayType); }

// The qualifier is needed: this class's name() calls rawName(), so a plain name() would recurse
// without end.
std::string JSHeapSnapshotNode::rawName() { return HeapSnapshotNode::name(); }

bool JSHeapSnapshotNode::isSynthetic() { return rawType() == static_cast<uint32_t>(snapshot->nodeSyntheticType); }

bool JSHeapSnapshotNode::isDocumentDOMTreesRoot() {
  // The type test keeps out an ordinary node that happens to have this name.
  return isSynthetic() && std::strcmp(snapshot->strings[name_()], "(Document DOM trees)") == 0;
}

bool JSHeapSnapshotNode::canBeQueried() { return false; }

const char* JSHeapSnapshotNode::consStringName_() { return nullptr; }

}  // namespace snapshot
}  // namespace ovrelin
