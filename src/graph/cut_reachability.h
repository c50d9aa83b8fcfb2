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
// the dominator tree's preorder intervals; these and what the root reaches
// at all are found once (O(nodes + edges)). R is small
// when the cut leads into what its holder dominates (a Map's table, a
// context's slot). Where it would not be (targets that reach much of the
// heap below a common dominator near the root), the pass stops once R is
// past four times what the targets dominate and peels instead: a target
// that only the cut and freed nodes hold goes, with all it dominates. That
// misses only what two freed targets hold and neither dominates, and costs
// what it frees.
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
  // The nodes a pass looks at below its targets' common dominator before
  // it peels, besides four times what the targets dominate.
  static constexpr uint64_t kLeastBudget = 65536;

  // Borrows the analysed model, which must outlive this and not change.
  // The tests lower `leastBudget` to make the pass peel.
  explicit CutReachability(const snapshot::HeapSnapshot& model, uint64_t leastBudget = kLeastBudget);

  // What leaving out `cutEdges` (edge indexes) frees. Edges outside the
  // retention graph, or of a node the root does not reach, change nothing. A WeakMap's values whose keys it frees go
  // too (weak_map_entries.h): a round more for each.
  Freed freedBy(std::vector<uint32_t> cutEdges);

  // Whether `ordinal` is `dominator` or below it in the dominator tree. O(1).
  bool isDominatedBy(uint32_t ordinal, uint32_t dominator) const {
    return enter_[dominator] <= enter_[ordinal] && enter_[ordinal] < leave_[dominator];
  }

 private:
  void markReached_();
  bool isReached_(uint32_t ordinal) const { return (reached_[ordinal >> 6] >> (ordinal & 63) & 1) != 0; }
  Freed freeOnce_();
  Freed peel_(const std::vector<uint32_t>& targets);
  bool cutWeakMapEntries_(const Freed& freed);
  bool isRetentionEdge_(uint32_t sourceOrdinal, uint32_t edgeIndex) const;
  bool isCut_(uint32_t edgeIndex) const { return (cutBits_[edgeIndex >> 6] >> (edgeIndex & 63) & 1) != 0; }
  void setCut_(uint32_t edgeIndex, bool cut);
  uint32_t holderOf_(uint32_t edgeIndex) const;
  uint32_t commonDominator_(const std::vector<uint32_t>& ordinals) const;

  const snapshot::HeapSnapshot& model_;
  const snapshot::UserObjectsView userObjects_;
  const uint32_t rootOrdinal_;
  const uint32_t weakType_;
  const uint32_t shortcutType_;
  const uint64_t leastBudget_;
  // The dominator tree's preorder: node o's subtree is the numbers from
  // enter_[o] up to leave_[o].
  std::vector<uint32_t> enter_;
  std::vector<uint32_t> leave_;
  std::vector<uint64_t> reached_;  // a bit per ordinal: what the root reaches
  std::vector<uint32_t> cut_;      // the current cut's edge indexes, sorted
  std::vector<uint64_t> cutBits_;  // the same, a bit per edge index while a pass runs
  // Per ordinal, the pass that last put the node in R, and in R's live part;
  // a new pass takes new numbers, so nothing is cleared between passes.
  std::vector<uint32_t> inR_;
  std::vector<uint32_t> alive_;
  uint32_t pass_ = 0;
};

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_CUT_REACHABILITY_H_
