// What every view, iterator, index provider and item filter shares.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_ITEM_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_ITEM_H_

#include <cstdint>
#include <memory>
#include <string>

namespace ovrelin {
namespace snapshot {

struct SerializedItem {
  virtual ~SerializedItem() = default;
};

struct SerializedNode : SerializedItem {
  uint64_t id = 0;
  std::string name;
  int32_t distance = 0;
  uint32_t nodeIndex = 0;
  uint64_t retainedSize = 0;
  uint64_t selfSize = 0;
  std::string type;
  bool canBeQueried = false;
  bool detachedDOMTreeNode = false;
};

struct SerializedEdge : SerializedItem {
  std::string name;
  std::unique_ptr<SerializedNode> node;  // the target's or retainer's record, if any
  const char* type = nullptr;
  uint32_t edgeIndex = 0;
};

// A view: names one item of a model by index and reads its properties from
// the model's arrays on demand. It must not outlive its model.
class HeapSnapshotItem {
 public:
  virtual uint32_t itemIndex() const = 0;
  // Caller owns the result; null when the item has no record.
  virtual std::unique_ptr<SerializedItem> serialize() = 0;
  virtual ~HeapSnapshotItem() = default;
};

// Moves one view through the graph: item() is the same object every time and
// shows the next item after next().
class HeapSnapshotItemIterator {
 public:
  virtual bool hasNext() = 0;
  virtual HeapSnapshotItem* item() = 0;
  virtual void next() = 0;
  virtual ~HeapSnapshotItemIterator() = default;
};

// Turns an item index into a view; the view returned is reused.
class HeapSnapshotItemIndexProvider {
 public:
  virtual HeapSnapshotItem* itemForIndex(uint32_t index) = 0;
  virtual ~HeapSnapshotItemIndexProvider() = default;
};

// Accepts every item; subclasses narrow it.
class HeapSnapshotItemFilter {
 public:
  virtual bool operator()(HeapSnapshotItem* item);
  virtual ~HeapSnapshotItemFilter() = default;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_ITEM_H_
