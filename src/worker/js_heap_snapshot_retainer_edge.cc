/*
 * Answers each question about an edge's kind by asking the forward edge that edge_() gives, so a
 * retainer and its forward edge agree.
 */
#include "js_heap_snapshot_retainer_edge.h"

#include "heap_snapshot_edge.h"
#include "js_heap_snapshot.h"

namespace ovrelin {
namespace snapshot {

JSHeapSnapshotRetainerEdge::JSHeapSnapshotRetainerEdge(JSHeapSnapshot& snapshot, uint32_t retainerIndex)
    : HeapSnapshotRetainerEdge(snapshot, retainerIndex) {}

JSHeapSnapshotRetainerEdge::~JSHeapSnapshotRetainerEdge() = default;

std::unique_ptr<JSHeapSnapshotRetainerEdge> JSHeapSnapshotRetainerEdge::clone() {
  // The constructor takes a JSHeapSnapshot and hands it to the base, so this cast back is valid.
  // The copy starts at the current retainer index.
  return std::make_unique<JSHeapSnapshotRetainerEdge>(static_cast<JSHeapSnapshot&>(snapshot), retainerIndex());
}

bool JSHeapSnapshotRetainerEdge::isHidden() { return edge_()->isHidden(); }
bool JSHeapSnapshotRetainerEdge::isInternal() { return edge_()->isInternal(); }
bool JSHeapSnapshotRetainerEdge::isInvisible() { return edge_()->isInvisible(); }
bool JSHeapSnapshotRetainerEdge::isShortcut() { return edge_()->isShortcut(); }
bool JSHeapSnapshotRetainerEdge::isWeak() { return edge_()->isWeak(); }

}  // namespace snapshot
}  // namespace ovrelin
