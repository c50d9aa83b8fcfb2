// The view of one edge: a model and an edge index.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

class HeapSnapshot;
class HeapSnapshotNode;

// Shown for an edge whose type word names no edge type.
extern const char* const kUnknownEdgeType;

class HeapSnapshotEdge : public HeapSnapshotItem {
 public:
  HeapSnapshotEdge(HeapSnapshot* snapshot, uint32_t edgeIndex);
  uint32_t itemIndex() const override;
  std::unique_ptr<SerializedItem> serialize() override;
  ~HeapSnapshotEdge() override;

  // Caller owns the result.
  virtual std::unique_ptr<HeapSnapshotEdge> clone() = 0;
  virtual bool hasStringName() = 0;
  virtual bool isHidden() = 0;
  virtual bool isInternal() = 0;
  virtual bool isInvisible() = 0;
  virtual bool isShortcut() = 0;
  virtual bool isWeak() = 0;
  virtual std::string name() = 0;
  virtual int32_t nameNumber_() = 0;

  uint32_t rawType() const;
  // The model's text for the edge type, or kUnknownEdgeType.
  const char* type() const;
  uint32_t nodeIndex() const;
  // Caller owns the result.
  std::unique_ptr<HeapSnapshotNode> node();
  std::string toString();

  uint32_t edgeIndex;  // the edge iterator advances it
  HeapSnapshot* snapshot;
  const std::vector<uint32_t>* edges;
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_EDGE_H_
