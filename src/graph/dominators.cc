#include "dominators.h"

#include <algorithm>
#include <utility>

#include "../util.h"
#include "parallel.h"

namespace ovrelin {
namespace graph {

namespace {

// By preorder number, the immediate dominator's number; uses up the
// search's parents.
std::vector<uint32_t> immediateDominators(const snapshot::HeapSnapshot& model, const RetentionGraph& retention,
                                          RetentionDfs& search) {
  const uint32_t reached = static_cast<uint32_t>(search.preorder.size());
  std::vector<uint32_t> idom(std::move(search.parents));
  // By number, together since eval reads them together at random. Only the
  // semidominators of the labels are ever read, so the forest keeps those
  // and not the labels.
  struct Link {
    uint32_t ancestor;      // in the link-eval forest, path-compressed
    uint32_t smallestSemi;  // smallest semidominator on the compressed path; a node's own until it is processed
  };
  std::vector<Link> forest;
  const unsigned threads = model.threads();
  assignLargeOnThreads<Link>(forest, reached, Link{0, 0}, threads);
  for (uint32_t number = 0; number < reached; ++number) forest[number] = {idom[number], number};
  std::vector<uint32_t> semis;
  assignLargeOnThreads<uint32_t>(semis, reached, 0, threads);

  // The smallest semidominator on the forest path from v up to, not
  // including, its tree's root; nodes numbered from firstLinked on are linked.
  std::vector<uint32_t> path;
  auto eval = [&](uint32_t v, uint32_t firstLinked) {
    if (forest[v].ancestor < firstLinked) return forest[v].smallestSemi;
    path.clear();
    do {
      path.push_back(v);
      v = forest[v].ancestor;
    } while (forest[v].ancestor >= firstLinked);
    const uint32_t top = forest[v].ancestor;
    uint32_t smallest = forest[v].smallestSemi;
    while (!path.empty()) {
      Link& below = forest[path.back()];
      path.pop_back();
      below.ancestor = top;
      if (smallest < below.smallestSemi) {
        below.smallestSemi = smallest;
      } else {
        smallest = below.smallestSemi;
      }
    }
    return smallest;
  };

  const FastDivider ordinalOf(model.nodeFieldCount);
  const FastDivider edgeOrdinalOf(model.edgeFieldsCount);
  const std::vector<uint32_t>& firstRetainerIndex = model.firstRetainerIndex;
  for (uint32_t w = reached; w-- > 1;) {
    uint32_t best = idom[w];  // the DFS parent is a predecessor
    const uint32_t ordinal = search.preorder[w];
    const uint32_t slotsBegin = firstRetainerIndex[ordinal];
    const uint32_t slotsEnd = firstRetainerIndex[ordinal + 1];
    // A single retainer is the edge from the DFS parent.
    if (slotsEnd - slotsBegin > 1) {
      for (uint32_t slot = slotsBegin; slot < slotsEnd && best != 0; ++slot) {
        if (!retention.contains(edgeOrdinalOf.quotient(model.retainingEdges[slot]))) continue;
        const uint32_t v = search.numbers[ordinalOf.quotient(model.retainingNodes[slot])];
        if (v == RetentionDfs::kNotReached) continue;
        // A node not processed yet is its own semidominator.
        best = std::min(best, v <= w ? v : eval(v, w + 1));
      }
    }
    forest[w].smallestSemi = best;
    semis[w] = best;
  }
  emptyVector(forest);
  for (uint32_t w = 1; w < reached; ++w) {
    const uint32_t semi = semis[w];
    uint32_t candidate = idom[w];
    while (candidate > semi) candidate = idom[candidate];
    idom[w] = candidate;
  }
  return idom;
}

}  // namespace

DominatorTree buildDominatorTree(const snapshot::HeapSnapshot& model, const RetentionGraph& retention,
                                 RetentionDfs&& search) {
  const uint32_t nodeCount = model.nodeCount;
  const uint32_t rootOrdinal = model.rootNodeIndex / model.nodeFieldCount;
  DominatorTree tree;
  {
    const std::vector<uint32_t> idom = immediateDominators(model, retention, search);
    assignLargeOnThreads<uint32_t>(tree.dominatorOf, nodeCount, rootOrdinal, model.threads());
    const uint32_t reached = static_cast<uint32_t>(search.preorder.size());
    for (uint32_t number = 1; number < reached; ++number) {
      tree.dominatorOf[search.preorder[number]] = search.preorder[idom[number]];
    }
  }
  // Preorder puts every reached node after its dominator, so reversed it
  // puts each before, the root last; the nodes not reached hang off the
  // root and dominate nothing, so they may come just before it. In the
  // preorder's own storage, reserved for every node.
  std::vector<uint32_t>& order = search.preorder;
  std::reverse(order.begin(), order.end());
  order.pop_back();
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (search.numbers[ordinal] == RetentionDfs::kNotReached) order.push_back(ordinal);
  }
  order.push_back(rootOrdinal);
  tree.postOrder = std::move(order);
  return tree;
}

}  // namespace graph
}  // namespace ovrelin
