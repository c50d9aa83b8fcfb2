// What cutting edges would free: the nodes that the root reaches over the
// retention graph (retention_graph.h) with the cut edges, and no longer
// without them. The passes that weigh a fix (a leak's edge to cut, later the
// diagnoses' own) ask this of the loaded model, which they leave as it was.
//
// A node that only the cut edges keep is dominated by L, the nearest common
// dominator of the cut edges' targets, and every path to a node below L
// passes L. So one pass looks below L only: R is what the cut targets reach
// below L without the cut edges; the nodes of R that a node outside R holds
// stay alive, and so does what they reach within R; the rest of R is freed.
// Cost: O(|R| plus its edges and retainers), the subtree test O(1) through
// the dominator tree's preorder intervals, built once (O(nodes)). R is small
// when the cut leads into what its holder dominates (a Map's table, a
// context's slot); it spans the heap only when L is near the root.
#ifndef OVRELIN_GRAPH_CUT_REACHABILITY_H_
#define OVRELIN_GRAPH_CUT_REACHABILITY_H_

#include <cstdint>
#include <vector>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace graph {

struct Freed {
  uint64_t bytes = 0;
  std::vector<uint32_t> ordinals;  // the freed nodes, in no order
};

class CutReachability {
 public:
  // Borrows the analysed model, which must outlive this and not change.
  explicit CutReachability(const snapshot::HeapSnapshot& model);

  // What leaving out `cutEdges` (edge indexes; edges outside the retention
  // graph change nothing) frees. A WeakMap's values whose keys it frees go
  // too (weak_map_entries.h): a round more for each.
  Freed freedBy(std::vector<uint32_t> cutEdges);

  // Whether `ordinal` is `dominator` or below it in the dominator tree. O(1).
  bool isDominatedBy(uint32_t ordinal, uint32_t dominator) const {
    return enter_[dominator] <= enter_[ordinal] && enter_[ordinal] < leave_[dominator];
  }

 private:
  Freed freeOnce_();
  bool cutWeakMapEntries_(const Freed& freed);
  bool isRetentionEdge_(uint32_t sourceOrdinal, uint32_t edgeIndex) const;
  bool isCut_(uint32_t edgeIndex) const;
  uint32_t commonDominator_(const std::vector<uint32_t>& ordinals) const;

  const snapshot::HeapSnapshot& model_;
  const snapshot::UserObjectsView userObjects_;
  const uint32_t rootOrdinal_;
  // The dominator tree's preorder: node o's subtree is the numbers from
  // enter_[o] up to leave_[o].
  std::vector<uint32_t> enter_;
  std::vector<uint32_t> leave_;
  std::vector<uint32_t> cut_;  // the current cut's edge indexes, sorted
  // Per ordinal, the pass that last put the node in R, and in R's live part;
  // a new pass takes new numbers, so nothing is cleared between passes.
  std::vector<uint32_t> inR_;
  std::vector<uint32_t> alive_;
  uint32_t pass_ = 0;
};

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_CUT_REACHABILITY_H_
