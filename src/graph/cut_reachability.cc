#include "cut_reachability.h"

#include <algorithm>

#include "weak_map_entries.h"

namespace ovrelin {
namespace graph {

namespace {

// Rounds of WeakMap entries let go (freedBy()).
constexpr uint32_t kMostWeakMapRounds = 8;

snapshot::UserObjectsView userObjectsOf(const snapshot::HeapSnapshot& model) {
  snapshot::UserObjectsView view;
  if (!model.flags.empty()) view.map = model.flags.data();
  view.flag = snapshot::nodeFlagPageObject;
  return view;
}

}  // namespace

CutReachability::CutReachability(const snapshot::HeapSnapshot& model, uint64_t leastBudget)
    : model_(model),
      userObjects_(userObjectsOf(model)),
      rootOrdinal_(model.rootNodeIndex / model.nodeFieldCount),
      weakType_(static_cast<uint32_t>(model.edgeWeakType)),
      shortcutType_(static_cast<uint32_t>(model.edgeShortcutType)),
      leastBudget_(leastBudget) {
  const uint32_t nodeCount = model.nodeCount;
  cutBits_.assign(model.containmentEdges.size() / 64 + 1, 0);
  enter_.assign(nodeCount, 0);
  leave_.assign(nodeCount, 0);
  inR_.assign(nodeCount, 0);
  alive_.assign(nodeCount, 0);
  markReached_();
  // Preorder numbers of the dominator tree, with an explicit stack: the
  // tree of a long list is as deep as the list. An entry with the top bit
  // set closes a subtree.
  constexpr uint32_t kLeave = 0x80000000u;
  uint32_t number = 0;
  std::vector<uint32_t> stack{rootOrdinal_};
  while (!stack.empty()) {
    const uint32_t entry = stack.back();
    stack.pop_back();
    if (entry & kLeave) {
      leave_[entry & ~kLeave] = number;
      continue;
    }
    enter_[entry] = number++;
    stack.push_back(entry | kLeave);
    for (uint32_t position = model.firstDominatedNodeIndex[entry]; position < model.firstDominatedNodeIndex[entry + 1];
         ++position) {
      stack.push_back(model.dominatedNodes[position] / model.nodeFieldCount);
    }
  }
}

// The edges of the retention graph (retention_graph.h): not weak, no
// shortcut but the root's, and not into a page-owned node from a node the
// page does not own, but the root.
bool CutReachability::isRetentionEdge_(uint32_t sourceOrdinal, uint32_t edgeIndex) const {
  const uint32_t type = model_.containmentEdges[edgeIndex + model_.edgeTypeOffset];
  if (type == weakType_ || (type == shortcutType_ && sourceOrdinal != rootOrdinal_)) return false;
  if (!userObjects_.hasMap() || sourceOrdinal == rootOrdinal_ || userObjects_.isUserObject(sourceOrdinal)) return true;
  const uint32_t target = model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / model_.nodeFieldCount;
  return !userObjects_.isUserObject(target);
}

// What the root reaches over the retention graph: a node that only nodes it
// does not reach hold (the page rule can leave one so) is no holder, and is
// never freed, being garbage already.
void CutReachability::markReached_() {
  const uint32_t nodeCount = model_.nodeCount;
  const uint32_t fieldCount = model_.nodeFieldCount;
  const uint32_t edgeFieldsCount = model_.edgeFieldsCount;
  const uint32_t* const edges = model_.containmentEdges.data();
  reached_.assign(nodeCount / 64 + 1, 0);
  std::vector<uint32_t> queue;
  queue.reserve(nodeCount);
  auto mark = [&](uint32_t ordinal) {
    if (isReached_(ordinal)) return;
    reached_[ordinal >> 6] |= uint64_t{1} << (ordinal & 63);
    queue.push_back(ordinal);
  };
  size_t next = 0;
  auto spread = [&]() {
    for (; next < queue.size(); ++next) {
      const uint32_t ordinal = queue[next];
      const uint32_t end = model_.firstEdgeIndexes[ordinal + 1];
      for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < end; edgeIndex += edgeFieldsCount) {
        if (isRetentionEdge_(ordinal, edgeIndex)) mark(edges[edgeIndex + model_.edgeToNodeOffset] / fieldCount);
      }
    }
  };
  mark(rootOrdinal_);
  spread();
  // The nodes without an essential retainer hang from the root too.
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (isReached_(ordinal)) continue;
    bool held = false;
    for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1] && !held;
         ++slot) {
      const uint32_t type = edges[model_.retainingEdges[slot] + model_.edgeTypeOffset];
      held = type != weakType_ && (type != shortcutType_ || model_.retainingNodes[slot] == model_.rootNodeIndex);
    }
    if (!held) mark(ordinal);
  }
  spread();
}

void CutReachability::setCut_(uint32_t edgeIndex, bool cut) {
  const uint64_t bit = uint64_t{1} << (edgeIndex & 63);
  cutBits_[edgeIndex >> 6] = cut ? (cutBits_[edgeIndex >> 6] | bit) : (cutBits_[edgeIndex >> 6] & ~bit);
}

// The node whose edges include `edgeIndex`: the last whose first edge is not past it.
uint32_t CutReachability::holderOf_(uint32_t edgeIndex) const {
  const auto after =
      std::upper_bound(model_.firstEdgeIndexes.begin(), model_.firstEdgeIndexes.begin() + model_.nodeCount, edgeIndex);
  return static_cast<uint32_t>(after - model_.firstEdgeIndexes.begin()) - 1;
}

uint32_t CutReachability::commonDominator_(const std::vector<uint32_t>& ordinals) const {
  const std::vector<uint32_t>& dominatorOf = *model_.dominatorsTree;
  uint32_t common = ordinals.front();
  for (const uint32_t ordinal : ordinals) {
    // Each step goes one up the tree, which ends at the root.
    while (!isDominatedBy(ordinal, common) && common != rootOrdinal_) common = dominatorOf[common];
  }
  return common;
}

Freed CutReachability::freedBy(std::vector<uint32_t> cutEdges) {
  cut_ = std::move(cutEdges);
  Freed freed;
  // Each round lets the WeakMaps go of the values of the keys the last one
  // freed; a chain of keys and values takes a round a link.
  for (uint32_t round = 0; round < kMostWeakMapRounds; ++round) {
    std::sort(cut_.begin(), cut_.end());
    cut_.erase(std::unique(cut_.begin(), cut_.end()), cut_.end());
    freed = freeOnce_();
    if (!cutWeakMapEntries_(freed)) break;
  }
  return freed;
}

// The table's edges to the values of the freed keys that are still alive,
// added to the cut; false when there are none.
bool CutReachability::cutWeakMapEntries_(const Freed& freed) {
  const uint32_t fieldCount = model_.nodeFieldCount;
  const size_t before = cut_.size();
  for (const uint32_t key : freed.ordinals) {
    const uint64_t keyId = model_.nodeId(key * fieldCount);
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[key]; edgeIndex < model_.firstEdgeIndexes[key + 1];
         edgeIndex += model_.edgeFieldsCount) {
      if (model_.containmentEdges[edgeIndex + model_.edgeTypeOffset] !=
          static_cast<uint32_t>(model_.edgeInternalType)) {
        continue;
      }
      const uint32_t nameWord = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
      if (weakMapKeyId(model_.strings[nameWord]) != keyId) continue;
      const uint32_t value = model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / fieldCount;
      if (inR_[value] == pass_ && alive_[value] != pass_) continue;
      for (uint32_t slot = model_.firstRetainerIndex[value]; slot < model_.firstRetainerIndex[value + 1]; ++slot) {
        const uint32_t other = model_.retainingEdges[slot];
        const uint32_t otherType = model_.containmentEdges[other + model_.edgeTypeOffset];
        if (other != edgeIndex && otherType == static_cast<uint32_t>(model_.edgeInternalType) &&
            isSameWeakMapEntry(model_.strings[model_.containmentEdges[other + model_.edgeNameOffset]],
                               model_.strings[nameWord])) {
          cut_.push_back(other);
        }
      }
    }
  }
  return cut_.size() != before;
}

Freed CutReachability::freeOnce_() {
  Freed freed;
  if (cut_.empty()) return freed;
  const uint32_t fieldCount = model_.nodeFieldCount;
  std::vector<uint32_t> targets;
  for (const uint32_t edgeIndex : cut_) {
    const uint32_t target = model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / fieldCount;
    // The root is never freed, and an edge outside the graph holds nothing.
    const uint32_t holder = holderOf_(edgeIndex);
    if (target == rootOrdinal_ || !isReached_(holder) || !isReached_(target) || !isRetentionEdge_(holder, edgeIndex)) {
      continue;
    }
    targets.push_back(target);
    setCut_(edgeIndex, true);
  }
  if (targets.empty()) return freed;
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  const uint32_t below = commonDominator_(targets);
  ++pass_;
  // The pass may look at this many nodes below `below` before it peels instead.
  uint64_t budget = leastBudget_;
  for (const uint32_t target : targets) budget += 4ull * (leave_[target] - enter_[target]);

  // R: what the targets reach below `below` over the graph without the cut.
  std::vector<uint32_t> reached;
  auto reach = [&](uint32_t ordinal) {
    if (inR_[ordinal] == pass_ || !isDominatedBy(ordinal, below) || !isReached_(ordinal)) return;
    inR_[ordinal] = pass_;
    reached.push_back(ordinal);
  };
  for (const uint32_t target : targets) reach(target);
  for (size_t next = 0; next < reached.size(); ++next) {
    if (reached.size() > budget) {
      freed = peel_(targets);
      for (const uint32_t edgeIndex : cut_) setCut_(edgeIndex, false);
      return freed;
    }
    const uint32_t ordinal = reached[next];
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < model_.firstEdgeIndexes[ordinal + 1];
         edgeIndex += model_.edgeFieldsCount) {
      if (isCut_(edgeIndex) || !isRetentionEdge_(ordinal, edgeIndex)) continue;
      reach(model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / fieldCount);
    }
  }

  // R's live part: the nodes a node outside R still holds, and what they reach within R.
  std::vector<uint32_t> live;
  auto keep = [&](uint32_t ordinal) {
    if (alive_[ordinal] == pass_ || inR_[ordinal] != pass_) return;
    alive_[ordinal] = pass_;
    live.push_back(ordinal);
  };
  keep(rootOrdinal_);
  for (const uint32_t ordinal : reached) {
    for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1]; ++slot) {
      const uint32_t holder = model_.retainingNodes[slot] / fieldCount;
      const uint32_t edgeIndex = model_.retainingEdges[slot];
      if (inR_[holder] == pass_ || !isReached_(holder) || isCut_(edgeIndex) || !isRetentionEdge_(holder, edgeIndex)) {
        continue;
      }
      keep(ordinal);
      break;
    }
  }
  for (size_t next = 0; next < live.size(); ++next) {
    const uint32_t ordinal = live[next];
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < model_.firstEdgeIndexes[ordinal + 1];
         edgeIndex += model_.edgeFieldsCount) {
      if (isCut_(edgeIndex) || !isRetentionEdge_(ordinal, edgeIndex)) continue;
      keep(model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / fieldCount);
    }
  }
  for (const uint32_t edgeIndex : cut_) setCut_(edgeIndex, false);

  for (const uint32_t ordinal : reached) {
    if (alive_[ordinal] == pass_) continue;
    freed.bytes += model_.nodeSelfSize(ordinal * fieldCount);
    freed.ordinals.push_back(ordinal);
  }
  return freed;
}

// The targets that only the cut and one another hold, with all they
// dominate: what the pass finds but for the nodes that two freed targets
// hold and neither dominates. For cuts whose targets reach much of the
// heap below their common dominator, at the cost of what it frees.
Freed CutReachability::peel_(const std::vector<uint32_t>& targets) {
  ++pass_;  // R's marks of the abandoned pass mean nothing now
  const uint32_t fieldCount = model_.nodeFieldCount;
  Freed freed;
  std::vector<uint32_t> left = targets;
  std::vector<uint32_t> stack;
  for (bool peeled = true; peeled;) {
    peeled = false;
    std::vector<uint32_t> still;
    for (const uint32_t target : left) {
      bool held = false;
      for (uint32_t slot = model_.firstRetainerIndex[target]; slot < model_.firstRetainerIndex[target + 1] && !held;
           ++slot) {
        const uint32_t holder = model_.retainingNodes[slot] / fieldCount;
        const uint32_t edgeIndex = model_.retainingEdges[slot];
        if (isCut_(edgeIndex) || !isRetentionEdge_(holder, edgeIndex)) continue;
        held = inR_[holder] != pass_ && isReached_(holder) && !isDominatedBy(holder, target);
      }
      if (held) {
        still.push_back(target);
        continue;
      }
      peeled = true;
      // The target and its dominator subtree, marked as freed.
      stack.push_back(target);
      while (!stack.empty()) {
        const uint32_t ordinal = stack.back();
        stack.pop_back();
        if (inR_[ordinal] == pass_) continue;
        inR_[ordinal] = pass_;
        freed.bytes += model_.nodeSelfSize(ordinal * fieldCount);
        freed.ordinals.push_back(ordinal);
        for (uint32_t position = model_.firstDominatedNodeIndex[ordinal];
             position < model_.firstDominatedNodeIndex[ordinal + 1]; ++position) {
          stack.push_back(model_.dominatedNodes[position] / fieldCount);
        }
      }
    }
    left.swap(still);
  }
  return freed;
}

}  // namespace graph
}  // namespace ovrelin
