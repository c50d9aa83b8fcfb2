// Checks of an initialised model against the definitions of its graph
// results: brute-force dominators and the shape of the dominator tree.
#ifndef OVRELIN_TEST_GRAPH_PROPERTIES_H_
#define OVRELIN_TEST_GRAPH_PROPERTIES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "snapshot_builder.h"

namespace ovrelin {
namespace testing {

// One edge of the model as plain ordinals.
struct PlainEdge {
  static constexpr uint32_t kNoEdge = 0xFFFFFFFFu;
  uint32_t from;
  uint32_t to;
  uint32_t type;
  uint32_t edgeIndex = kNoEdge;  // the model's edge; kNoEdge for one the definitions add
};

inline std::vector<PlainEdge> plainEdges(const snapshot::JSHeapSnapshot& model) {
  std::vector<PlainEdge> edges;
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
    for (uint32_t edgeIndex = model.firstEdgeIndexes[ordinal]; edgeIndex < model.firstEdgeIndexes[ordinal + 1];
         edgeIndex += model.edgeFieldsCount) {
      edges.push_back({ordinal, model.containmentEdges[edgeIndex + model.edgeToNodeOffset] / model.nodeFieldCount,
                       model.containmentEdges[edgeIndex + model.edgeTypeOffset], edgeIndex});
    }
  }
  return edges;
}

// Weak edges never retain; shortcut edges retain only when they leave the root.
inline bool retainsByDefinition(const snapshot::JSHeapSnapshot& model, const PlainEdge& edge) {
  if (edge.type == static_cast<uint32_t>(model.edgeWeakType)) return false;
  if (edge.type == static_cast<uint32_t>(model.edgeShortcutType)) return edge.from == 0;
  return true;
}

// The graph dominators are defined on: the retaining edges with the
// user-object rule applied (a page-owned node is entered only from the root
// or from another page-owned node), plus an edge from the root to every
// other node that no retaining edge enters.
inline std::vector<PlainEdge> retainingGraph(const snapshot::JSHeapSnapshot& model) {
  const std::vector<uint32_t>& flags = model.flags;
  auto pageOwned = [&](uint32_t ordinal) { return (flags[ordinal] & snapshot::nodeFlagPageObject) != 0; };
  std::vector<bool> retained(model.nodeCount, false);
  std::vector<PlainEdge> result;
  for (const PlainEdge& edge : plainEdges(model)) {
    if (!retainsByDefinition(model, edge)) continue;
    retained[edge.to] = true;
    if (pageOwned(edge.to) && edge.from != 0 && !pageOwned(edge.from)) continue;
    result.push_back(edge);
  }
  for (uint32_t v = 1; v < model.nodeCount; ++v) {
    if (!retained[v]) result.push_back({0, v, static_cast<uint32_t>(model.edgeShortcutType)});
  }
  return result;
}

// Nodes reachable from node 0 without passing through `removed`.
inline std::vector<bool> reachableAvoiding(uint32_t nodeCount, const std::vector<PlainEdge>& edges, int64_t removed) {
  std::vector<std::vector<uint32_t>> successors(nodeCount);
  for (const PlainEdge& edge : edges) successors[edge.from].push_back(edge.to);
  std::vector<bool> seen(nodeCount, false);
  if (removed == 0) return seen;
  std::vector<uint32_t> queue{0};
  seen[0] = true;
  for (size_t head = 0; head < queue.size(); ++head) {
    for (uint32_t to : successors[queue[head]]) {
      if (seen[to] || static_cast<int64_t>(to) == removed) continue;
      seen[to] = true;
      queue.push_back(to);
    }
  }
  return seen;
}

// Nodes reachable from node 0 over the edges but those of `cut` (edge indexes).
inline std::vector<bool> reachableWithout(uint32_t nodeCount, const std::vector<PlainEdge>& edges,
                                          const std::vector<uint32_t>& cut) {
  std::vector<PlainEdge> kept;
  for (const PlainEdge& edge : edges) {
    if (std::find(cut.begin(), cut.end(), edge.edgeIndex) == cut.end()) kept.push_back(edge);
  }
  return reachableAvoiding(nodeCount, kept, -1);
}

// dominates[d][v]: v is reachable from node 0, and no longer once d is
// removed (so every reachable node dominates itself).
inline std::vector<std::vector<bool>> bruteForceDominance(uint32_t nodeCount, const std::vector<PlainEdge>& edges) {
  const std::vector<bool> reachable = reachableAvoiding(nodeCount, edges, -1);
  std::vector<std::vector<bool>> dominates(nodeCount, std::vector<bool>(nodeCount, false));
  for (uint32_t d = 0; d < nodeCount; ++d) {
    const std::vector<bool> without = reachableAvoiding(nodeCount, edges, d);
    for (uint32_t v = 0; v < nodeCount; ++v) dominates[d][v] = reachable[v] && !without[v];
  }
  return dominates;
}

// Immediate dominators by definition: the strict dominator that all the
// others dominate. -1 for node 0 and for unreachable nodes.
inline std::vector<int64_t> bruteForceImmediateDominators(uint32_t nodeCount, const std::vector<PlainEdge>& edges) {
  const std::vector<std::vector<bool>> dominates = bruteForceDominance(nodeCount, edges);
  std::vector<int64_t> idom(nodeCount, -1);
  for (uint32_t v = 1; v < nodeCount; ++v) {
    for (uint32_t d = 0; d < nodeCount; ++d) {
      if (d == v || !dominates[d][v]) continue;
      bool dominatedByAllOthers = true;
      for (uint32_t other = 0; other < nodeCount; ++other) {
        if (other != v && other != d && dominates[other][v] && !dominates[other][d]) dominatedByAllOthers = false;
      }
      if (dominatedByAllOthers) idom[v] = d;
    }
  }
  return idom;
}

// Retained sizes by definition: the (wrapping) sum of the self sizes of the
// nodes a node dominates. An unreachable node counts for itself and the root.
inline std::vector<uint64_t> bruteForceRetainedSizes(const snapshot::JSHeapSnapshot& model,
                                                     const std::vector<PlainEdge>& edges) {
  const uint32_t n = model.nodeCount;
  const std::vector<std::vector<bool>> dominates = bruteForceDominance(n, edges);
  std::vector<uint64_t> retained(n, 0);
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t self = model.nodes[v * model.nodeFieldCount + model.nodeSelfSizeOffset];
    if (!dominates[0][v]) {
      retained[v] += self;
      retained[0] += self;
      continue;
    }
    for (uint32_t d = 0; d < n; ++d) {
      if (dominates[d][v]) retained[d] += self;
    }
  }
  return retained;
}

// The dominator tree is a tree over valid ordinals rooted at node 0; each
// retained size is the (wrapping) sum of self sizes over its subtree; the
// dominated-node groups list each node's children by descending ordinal.
inline ::testing::AssertionResult dominatorTreeIsSane(const snapshot::JSHeapSnapshot& model) {
  const uint32_t n = model.nodeCount;
  if (!model.dominatorsTree || model.dominatorsTree->size() != n) {
    return ::testing::AssertionFailure() << "dominatorsTree missing or of the wrong size";
  }
  const std::vector<uint32_t>& tree = *model.dominatorsTree;
  if (tree[0] != 0) return ::testing::AssertionFailure() << "root entry is " << tree[0];
  std::vector<uint64_t> expectedRetained(n, 0);
  for (uint32_t v = 0; v < n; ++v) {
    if (tree[v] >= n) return ::testing::AssertionFailure() << "entry " << v << " is " << tree[v];
    const uint32_t self = model.nodes[v * model.nodeFieldCount + model.nodeSelfSizeOffset];
    uint32_t at = v;
    uint32_t steps = 0;
    expectedRetained[at] += self;
    while (at != 0) {
      at = tree[at];
      if (++steps > n) return ::testing::AssertionFailure() << "the chain of " << v << " never reaches the root";
      expectedRetained[at] += self;
    }
  }
  for (uint32_t v = 0; v < n; ++v) {
    if (model.retainedSizes[v] != expectedRetained[v]) {
      return ::testing::AssertionFailure() << "retained size of " << v << " is " << model.retainedSizes[v]
                                           << ", its subtree holds " << expectedRetained[v];
    }
  }
  if (model.dominatedNodes.size() != n - 1 || model.firstDominatedNodeIndex.size() != n + 1 ||
      model.firstDominatedNodeIndex[n] != n - 1) {
    return ::testing::AssertionFailure() << "dominated node lists have the wrong size";
  }
  for (uint32_t d = 0; d < n; ++d) {
    if (model.firstDominatedNodeIndex[d] > model.firstDominatedNodeIndex[d + 1]) {
      return ::testing::AssertionFailure() << "group starts decrease at " << d;
    }
    std::vector<uint32_t> expected;
    for (uint32_t v = n; v-- > 1;) {
      if (tree[v] == d) expected.push_back(v * model.nodeFieldCount);
    }
    std::vector<uint32_t> actual(model.dominatedNodes.begin() + model.firstDominatedNodeIndex[d],
                                 model.dominatedNodes.begin() + model.firstDominatedNodeIndex[d + 1]);
    if (actual != expected) return ::testing::AssertionFailure() << "group of " << d << " is out of order";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_GRAPH_PROPERTIES_H_
