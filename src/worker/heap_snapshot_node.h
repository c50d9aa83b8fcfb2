// The view of one node: a model and a node index.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotEdgeIterator;
class HeapSnapshotRetainerEdgeIterator;

class HeapSnapshotNode : public HeapSnapshotItem {
 public:
  HeapSnapshotNode(HeapSnapshot& snapshot, uint32_t nodeIndex);
  uint32_t itemIndex() const override;
  std::unique_ptr<SerializedItem> serialize() override;
  ~HeapSnapshotNode() override;

  virtual std::string className() = 0;
  virtual int32_t classIndex() = 0;
  virtual uint64_t id() = 0;
  virtual bool isUserRoot() = 0;
  virtual bool isHidden() = 0;
  virtual bool isArray() = 0;
  virtual std::string rawName() = 0;

  uint32_t ordinal() const;
  uint32_t nextNodeIndex_() const;
  bool isRoot() const;
  uint32_t rawType() const;
  // "N/A" when the type word names no node type.
  std::string type() const;
  uint32_t name_() const;
  std::string name() const;
  uint64_t selfSize() const;
  int32_t distance() const;
  uint64_t retainedSize() const;
  uint32_t dominatorIndex() const;
  uint32_t edgeIndexesStart() const;
  uint32_t edgeIndexesEnd() const;
  uint32_t edgesCount() const;
  uint32_t retainersCount() const;
  // Caller owns the results; they walk this view's node as it is positioned now.
  std::unique_ptr<HeapSnapshotEdgeIterator> edges();
  std::unique_ptr<HeapSnapshotRetainerEdgeIterator> retainers();

  uint32_t nodeIndex;  // iterators move the view by overwriting it
  HeapSnapshot* snapshot;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_NODE_H_
