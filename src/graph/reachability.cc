#include "reachability.h"

#include "../worker/heap_snapshot_edge.h"
#include "../worker/heap_snapshot_node.h"

namespace ovrelin {
namespace graph {

// Breadth first: a queue meets the nodes in an order kinder to the caches
// than a stack's, and what is marked is all that is reached either way.
void markReached(const HeapGraph& graph, const std::vector<uint32_t>& startOrdinals, uint32_t bit,
                 std::vector<uint32_t>& flags) {
  std::vector<uint32_t> queue;
  queue.reserve(graph.nodeCount());
  auto mark = [&](uint32_t ordinal) {
    if (flags[ordinal] & bit) return;
    flags[ordinal] |= bit;
    queue.push_back(ordinal);
  };
  for (uint32_t ordinal : startOrdinals) mark(ordinal);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t ordinal = queue[head];
    const uint32_t edgesEnd = graph.firstEdge(ordinal + 1);
    for (uint32_t edge = graph.firstEdge(ordinal); edge < edgesEnd; ++edge) {
      if (!graph.isWeak(graph.type(edge))) mark(graph.target(edge));
    }
  }
}

bool spreadDistances(const HeapGraph& graph, snapshot::HeapSnapshotNodeEdgeFilter& filter,
                     snapshot::HeapSnapshotNode& node, snapshot::HeapSnapshotEdge& edge,
                     std::vector<uint32_t>& queue, uint32_t queueLength, std::vector<int32_t>& distances) {
  const snapshot::HeapSnapshot& model = graph.model();
  const int32_t noDistance = model.noDistance;
  const uint32_t nodeFieldCount = model.nodeFieldCount;
  const uint32_t edgeFieldsCount = model.edgeFieldsCount;
  for (uint32_t index = 0; index < queueLength; ++index) {
    const uint32_t nodeIndex = queue[index];
    const uint32_t ordinal = graph.ordinalOf(nodeIndex);
    const int32_t newDistance = distances[ordinal] + 1;
    node.nodeIndex = nodeIndex;
    const uint32_t edgesEnd = graph.firstEdge(ordinal + 1);
    for (uint32_t edgeOrdinal = graph.firstEdge(ordinal); edgeOrdinal < edgesEnd; ++edgeOrdinal) {
      if (graph.isWeak(graph.type(edgeOrdinal))) continue;
      const uint32_t targetOrdinal = graph.target(edgeOrdinal);
      if (distances[targetOrdinal] != noDistance) continue;
      edge.edgeIndex = edgeOrdinal * edgeFieldsCount;
      if (!filter(&node, &edge)) continue;
      if (queueLength >= queue.size()) return false;
      distances[targetOrdinal] = newDistance;
      queue[queueLength++] = targetOrdinal * nodeFieldCount;
    }
  }
  return queueLength <= model.nodeCount;
}

}  // namespace graph
}  // namespace ovrelin
