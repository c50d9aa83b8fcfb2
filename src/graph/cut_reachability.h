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
// at all are found once, on first need (O(nodes + edges)). R is small
// when the cut leads into what its holder dominates (a Map's table, a
// context's slot). Where it would not be (targets that reach much of the
// heap below a common dominator near the root), the pass stops once R is
// past four times what the targets dominate and peels instead: a target
// that only the cut and freed nodes hold goes, with all it dominates. That
// misses only what two freed targets hold and neither dominates, and costs
// what it frees.
//
// Taking nodes away (freedWithout()) is exact: one node alone frees its
// dominator subtree, O(what it frees); more, or nodes with edges, take one
// walk of the graph from the root, O(nodes + edges), which goes on from
// where the exclusions stopped it for what they free; edges alone take the
// pass above, and where it would peel, that walk.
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

// What a question takes away: nodes, which go with what only they hold, and edges.
struct Exclusions {
  std::vector<uint32_t> nodes;  // ordinals
  std::vector<uint32_t> edges;  // edge indexes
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

  // What taking `excluded` away frees, exactly: the excluded nodes that the
  // root reaches, and what only they and the excluded edges hold. The root
  // is never taken away; WeakMap values go with their keys, as for freedBy().
  Freed freedWithout(Exclusions excluded);

  // The bytes this holds, and about what one over `model` holds once it has walked.
  uint64_t bytes() const;
  static uint64_t bytesFor(const snapshot::HeapSnapshot& model);

  // Whether `ordinal` is `dominator` or below it in the dominator tree. O(1).
  bool isDominatedBy(uint32_t ordinal, uint32_t dominator) const {
    if (enter_.empty()) numberDominatorTree_();
    return enter_[dominator] <= enter_[ordinal] && enter_[ordinal] < leave_[dominator];
  }

 private:
  void markReached_();
  void numberDominatorTree_() const;
  bool isReached_(uint32_t ordinal) const { return (reached_[ordinal >> 6] >> (ordinal & 63) & 1) != 0; }
  // `exact`: walk the graph where the pass would peel.
  Freed freeOnce_(bool exact);
  Freed peel_(const std::vector<uint32_t>& targets);
  bool isReachedAlone_(uint32_t ordinal);
  Freed freeDominated_(uint32_t ordinal);
  Freed freeWalking_(const std::vector<uint32_t>& nodes);
  void markCut_(bool cut);
  bool cutWeakMapEntries_(const Freed& freed);
  void findEntryNames_();
  void findKeyEdges_();
  bool isEntryName_(uint32_t nameWord) const;
  void cutEntry_(uint32_t edgeIndex);
  bool retainsByRule_(uint32_t sourceOrdinal, uint32_t edgeIndex) const;
  // Whether the edge of the node `sourceOrdinal` is one of the retention graph's.
  bool isRetentionEdge_(uint32_t /*sourceOrdinal*/, uint32_t edgeIndex) const {
    return (retains_[edgeIndex >> 6] >> (edgeIndex & 63) & 1) != 0;
  }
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
  // enter_[o] up to leave_[o]. Numbered on first use.
  mutable std::vector<uint32_t> enter_;
  mutable std::vector<uint32_t> leave_;
  // WeakMap entries, found on first use: a bit per text that names an
  // entry's edge, and for large freed sets the keys' own edges of the entries.
  struct KeyEdge {
    uint32_t key;
    uint32_t edgeIndex;
  };
  bool anyEntryName_ = false;
  bool keyEdgesFound_ = false;
  std::vector<uint64_t> entryNames_;
  std::vector<KeyEdge> keyEdges_;
  std::vector<uint64_t> retains_;  // a bit per edge index: the retention graph's edges
  std::vector<uint64_t> reached_;  // a bit per ordinal: what the root reaches, on first use
  // The nodes that hang from the root for want of an essential retainer, ascending.
  std::vector<uint32_t> rootOnlyHeld_;
  std::vector<uint32_t> queue_;    // the walk's, kept between walks
  std::vector<uint64_t> walked_;   // a bit per ordinal: what the walk reached, and the nodes taken away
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
