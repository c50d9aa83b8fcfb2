// The graph that decides retention, and a depth-first search of it from
// the root: the input of the dominators (dominators.h) and of the reports
// on the nodes the root does not reach (unreachable_reports.h).
//
// Over node ordinals, the retention graph has every containment edge that
// is essential (weak edges never are, shortcuts only from the root) and
// that does not enter a page-owned node from a node other than the root
// that is not page-owned; plus an edge from the root to every other node
// that no essential edge enters. Its edges stay where they are, marked.
#ifndef OVRELIN_GRAPH_RETENTION_GRAPH_H_
#define OVRELIN_GRAPH_RETENTION_GRAPH_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "heap_graph.h"

namespace ovrelin {
namespace graph {

struct RetentionGraph {
  bool contains(uint32_t edgeOrdinal) const { return edgeInGraph[edgeOrdinal >> 6] >> (edgeOrdinal & 63) & 1; }

  std::vector<uint64_t> edgeInGraph;   // one bit per edge ordinal
  std::vector<uint32_t> rootOnlyHeld;  // the root's extra successors, ascending
};

// A depth-first search of a RetentionGraph from the root, whose successors
// are its edges in edge order, then its extra ones.
struct RetentionDfs {
  static constexpr uint32_t kNotReached = 0xFFFFFFFFu;

  std::vector<uint32_t> preorder;  // ordinals by preorder number; the root is number 0
  std::vector<uint32_t> parents;   // by preorder number, the DFS parent's number (the root's is 0)
  std::vector<uint32_t> numbers;   // by ordinal, the preorder number or kNotReached
  // Numbered from the root's own edges, the root included; the rest came
  // through its extra ones.
  uint32_t reachedFromRoot = 0;
};

// With up to `threads` threads, whose scratch is one bit per node each
// (retentionGraphBytesPerThread). `userObjects` says which nodes the page
// owns; without a map every node counts as its own. O(nodes + edges).
RetentionGraph buildRetentionGraph(const HeapGraph& graph, const snapshot::UserObjectsView& userObjects,
                                   unsigned threads);
uint64_t retentionGraphBytesPerThread(uint64_t nodeCount);

// Iterative, with an explicit stack: heap graphs are deep. O(nodes + edges).
RetentionDfs searchRetentionGraph(const HeapGraph& graph, const RetentionGraph& retention);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_RETENTION_GRAPH_H_
