#include "reachability.h"

#include "../platform.h"
#include "../worker/heap_snapshot_edge.h"
#include "../worker/heap_snapshot_node.h"

namespace ovrelin {
namespace graph {

namespace {

// A breadth-first queue's entries are read once, in order: the pages behind
// the head go back as it moves on, so that only the entries from the head
// to the end take memory.
class QueueBehind {
 public:
  explicit QueueBehind(uint32_t* entries) : entries_(entries) {}

  void passed(size_t head) {
    if (head - released_ < kEntries) return;
    platform::releasePages(entries_ + released_, (head - released_) * sizeof(uint32_t));
    released_ = head;
  }

 private:
  static constexpr size_t kEntries = size_t{1} << 20;
  uint32_t* const entries_;
  size_t released_ = 0;
};

}  // namespace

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
  QueueBehind behind(queue.data());  // reserved whole: push_back never moves it
  for (size_t head = 0; head < queue.size(); ++head) {
    behind.passed(head);
    const uint32_t ordinal = queue[head];
    const uint32_t edgesEnd = graph.firstEdge(ordinal + 1);
    for (uint32_t edge = graph.firstEdge(ordinal); edge < edgesEnd; ++edge) {
      if (!graph.isWeak(graph.type(edge))) mark(graph.target(edge));
    }
  }
}

bool spreadDistances(const HeapGraph& graph, snapshot::HeapSnapshotNodeEdgeFilter& filter,
                     snapshot::HeapSnapshotNode& node, snapshot::HeapSnapshotEdge& edge, std::vector<uint32_t>& queue,
                     uint32_t queueLength, std::vector<int32_t>& distances, const std::vector<uint64_t>* askedNodes) {
  const snapshot::HeapSnapshot& model = graph.model();
  const int32_t noDistance = model.noDistance;
  const uint32_t nodeFieldCount = model.nodeFieldCount;
  const uint32_t edgeFieldsCount = model.edgeFieldsCount;
  QueueBehind behind(queue.data());
  for (uint32_t index = 0; index < queueLength; ++index) {
    behind.passed(index);
    const uint32_t nodeIndex = queue[index];
    const uint32_t ordinal = graph.ordinalOf(nodeIndex);
    const int32_t newDistance = distances[ordinal] + 1;
    node.nodeIndex = nodeIndex;
    const bool ask = askedNodes == nullptr || ((*askedNodes)[ordinal >> 6] >> (ordinal & 63) & 1) != 0;
    const uint32_t edgesEnd = graph.firstEdge(ordinal + 1);
    for (uint32_t edgeOrdinal = graph.firstEdge(ordinal); edgeOrdinal < edgesEnd; ++edgeOrdinal) {
      if (graph.isWeak(graph.type(edgeOrdinal))) continue;
      const uint32_t targetOrdinal = graph.target(edgeOrdinal);
      if (distances[targetOrdinal] != noDistance) continue;
      if (ask) {
        edge.edgeIndex = edgeOrdinal * edgeFieldsCount;
        if (!filter(&node, &edge)) continue;
      }
      if (queueLength >= queue.size()) return false;
      distances[targetOrdinal] = newDistance;
      queue[queueLength++] = targetOrdinal * nodeFieldCount;
    }
  }
  return queueLength <= model.nodeCount;
}

}  // namespace graph
}  // namespace ovrelin
