#include "cut_reachability.h"

#include <algorithm>

#include "../platform.h"
#include "weak_map_entries.h"

namespace ovrelin {
namespace graph {

namespace {

// How far ahead of its queue a walk asks for what it reads: a node's
// first edge index, and at half the distance its edges.
constexpr size_t kAhead = 16;

// Asks for what the walk will read of the node kAhead places on in its queue.
inline void prefetchAhead(const snapshot::HeapSnapshot& model, const std::vector<uint32_t>& queue, size_t next) {
  if (next + kAhead < queue.size()) platform::prefetch(&model.firstEdgeIndexes[queue[next + kAhead]]);
  if (next + kAhead / 2 < queue.size()) {
    platform::prefetch(&model.containmentEdges[model.firstEdgeIndexes[queue[next + kAhead / 2]]]);
  }
}

// A freed set past which the WeakMap entries are found by their keys' edges.
constexpr size_t kManyFreed = 65536;

// Rounds of WeakMap entries let go (freedBy()).
constexpr uint32_t kMostWeakMapRounds = 8;

// Without a page-owned node the page rule keeps every edge: no map, so
// that the edges' test reads no flags.
snapshot::UserObjectsView userObjectsOf(const snapshot::HeapSnapshot& model) {
  snapshot::UserObjectsView view;
  const bool anyPageOwned = std::any_of(model.flags.begin(), model.flags.end(),
                                        [](uint32_t flags) { return (flags & snapshot::nodeFlagPageObject) != 0; });
  if (anyPageOwned) view.map = model.flags.data();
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
  inR_.assign(nodeCount, 0);
  alive_.assign(nodeCount, 0);
  // Which edges retain, once: the walks then read a bit, not the flags of both ends.
  retains_.assign(model.containmentEdges.size() / 64 + 1, 0);
  // And the nodes that no essential edge enters, which hang from the root:
  // the walk's bits serve as scratch, being a bit a node either way.
  std::vector<uint64_t>& held = walked_;
  held.assign(nodeCount / 64 + 1, 0);
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    for (uint32_t edgeIndex = model.firstEdgeIndexes[ordinal]; edgeIndex < model.firstEdgeIndexes[ordinal + 1];
         edgeIndex += model.edgeFieldsCount) {
      const uint32_t type = model.containmentEdges[edgeIndex + model.edgeTypeOffset];
      if (type == weakType_ || (type == shortcutType_ && ordinal != rootOrdinal_)) continue;
      const uint32_t target = model.containmentEdges[edgeIndex + model.edgeToNodeOffset] / model.nodeFieldCount;
      held[target >> 6] |= uint64_t{1} << (target & 63);
      if (retainsByRule_(ordinal, edgeIndex)) retains_[edgeIndex >> 6] |= uint64_t{1} << (edgeIndex & 63);
    }
  }
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if ((held[ordinal >> 6] >> (ordinal & 63) & 1) == 0 && ordinal != rootOrdinal_) rootOnlyHeld_.push_back(ordinal);
  }
}

// Preorder numbers of the dominator tree, with an explicit stack: the tree
// of a long list is as deep as the list. An entry with the top bit set
// closes a subtree. On first use: taking nodes away needs none.
void CutReachability::numberDominatorTree_() const {
  const uint32_t nodeCount = model_.nodeCount;
  enter_.assign(nodeCount, 0);
  leave_.assign(nodeCount, 0);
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
    for (uint32_t position = model_.firstDominatedNodeIndex[entry];
         position < model_.firstDominatedNodeIndex[entry + 1]; ++position) {
      stack.push_back(model_.dominatedNodes[position] / model_.nodeFieldCount);
    }
  }
}

uint64_t CutReachability::bytes() const {
  uint64_t words = enter_.capacity() + leave_.capacity() + inR_.capacity() + alive_.capacity() + queue_.capacity() +
                   rootOnlyHeld_.capacity() + cut_.capacity();
  uint64_t wide =
      reached_.capacity() + walked_.capacity() + cutBits_.capacity() + retains_.capacity() + entryNames_.capacity();
  return words * sizeof(uint32_t) + wide * sizeof(uint64_t) + keyEdges_.capacity() * sizeof(KeyEdge);
}

uint64_t CutReachability::bytesFor(const snapshot::HeapSnapshot& model) {
  // Five lists of a word a node; two bits a node, two an edge word.
  return uint64_t{model.nodeCount} * 5 * sizeof(uint32_t) + (uint64_t{model.nodeCount} / 64 + 1) * 2 * 8 +
         (model.containmentEdges.size() / 64 + 1) * 2 * 8;
}

// The edges of the retention graph (retention_graph.h): not weak, no
// shortcut but the root's, and not into a page-owned node from a node the
// page does not own, but the root.
bool CutReachability::retainsByRule_(uint32_t sourceOrdinal, uint32_t edgeIndex) const {
  const uint32_t type = model_.containmentEdges[edgeIndex + model_.edgeTypeOffset];
  if (type == weakType_ || (type == shortcutType_ && sourceOrdinal != rootOrdinal_)) return false;
  if (!userObjects_.hasMap() || sourceOrdinal == rootOrdinal_ || userObjects_.isUserObject(sourceOrdinal)) return true;
  const uint32_t target = model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / model_.nodeFieldCount;
  return !userObjects_.isUserObject(target);
}

// What the root reaches over the retention graph: a node that only nodes it
// does not reach hold (the page rule can leave one so) is no holder, and is
// never freed, being garbage already. On first use: the walk that takes
// nodes away finds what it frees without it.
void CutReachability::markReached_() {
  const uint32_t nodeCount = model_.nodeCount;
  const uint32_t fieldCount = model_.nodeFieldCount;
  const uint32_t edgeFieldsCount = model_.edgeFieldsCount;
  const uint32_t* const edges = model_.containmentEdges.data();
  reached_.assign(nodeCount / 64 + 1, 0);
  std::vector<uint32_t>& queue = queue_;
  queue.clear();
  queue.reserve(nodeCount);
  auto mark = [&](uint32_t ordinal) {
    if (isReached_(ordinal)) return;
    reached_[ordinal >> 6] |= uint64_t{1} << (ordinal & 63);
    queue.push_back(ordinal);
  };
  size_t next = 0;
  auto spread = [&]() {
    for (; next < queue.size(); ++next) {
      prefetchAhead(model_, queue, next);
      const uint32_t ordinal = queue[next];
      const uint32_t end = model_.firstEdgeIndexes[ordinal + 1];
      for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < end; edgeIndex += edgeFieldsCount) {
        if (isRetentionEdge_(ordinal, edgeIndex)) mark(edges[edgeIndex + model_.edgeToNodeOffset] / fieldCount);
      }
    }
  };
  mark(rootOrdinal_);
  for (const uint32_t ordinal : rootOnlyHeld_) mark(ordinal);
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
    freed = freeOnce_(false);
    if (!cutWeakMapEntries_(freed)) break;
  }
  return freed;
}

Freed CutReachability::freedWithout(Exclusions excluded) {
  std::vector<uint32_t>& nodes = excluded.nodes;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](uint32_t ordinal) { return ordinal >= model_.nodeCount || ordinal == rootOrdinal_; }),
              nodes.end());
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  cut_ = std::move(excluded.edges);
  Freed freed;
  for (uint32_t round = 0; round < kMostWeakMapRounds; ++round) {
    std::sort(cut_.begin(), cut_.end());
    cut_.erase(std::unique(cut_.begin(), cut_.end()), cut_.end());
    if (nodes.empty()) {
      freed = freeOnce_(true);
    } else if (nodes.size() == 1 && cut_.empty()) {
      freed = freeDominated_(nodes.front());
    } else {
      freed = freeWalking_(nodes);
    }
    if (!cutWeakMapEntries_(freed)) break;
  }
  return freed;
}

void CutReachability::markCut_(bool cut) {
  for (const uint32_t edgeIndex : cut_) setCut_(edgeIndex, cut);
}

// Whether the root reaches `ordinal`, from the dominator tree where it
// tells: a node the root does not reach hangs from it and dominates
// nothing. Else the root's own edges, and at last the whole walk.
bool CutReachability::isReachedAlone_(uint32_t ordinal) {
  if (!reached_.empty()) return isReached_(ordinal);
  if (ordinal == rootOrdinal_ || (*model_.dominatorsTree)[ordinal] != rootOrdinal_ ||
      model_.firstDominatedNodeIndex[ordinal] != model_.firstDominatedNodeIndex[ordinal + 1] ||
      std::binary_search(rootOnlyHeld_.begin(), rootOnlyHeld_.end(), ordinal)) {
    return true;
  }
  for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1]; ++slot) {
    if (model_.retainingNodes[slot] == model_.rootNodeIndex &&
        isRetentionEdge_(rootOrdinal_, model_.retainingEdges[slot])) {
      return true;
    }
  }
  markReached_();
  return isReached_(ordinal);
}

// Every path to a node below `ordinal` passes it: without it they all go.
// The nodes the root does not reach hang from it and dominate nothing, so
// below a reached node all are reached.
Freed CutReachability::freeDominated_(uint32_t ordinal) {
  ++pass_;
  const uint32_t fieldCount = model_.nodeFieldCount;
  Freed freed;
  if (!isReachedAlone_(ordinal)) return freed;
  std::vector<uint32_t> stack{ordinal};
  while (!stack.empty()) {
    const uint32_t next = stack.back();
    stack.pop_back();
    inR_[next] = pass_;
    freed.bytes += model_.nodeSelfSize(next * fieldCount);
    freed.ordinals.push_back(next);
    for (uint32_t position = model_.firstDominatedNodeIndex[next]; position < model_.firstDominatedNodeIndex[next + 1];
         ++position) {
      stack.push_back(model_.dominatedNodes[position] / fieldCount);
    }
  }
  return freed;
}

// What the root still reaches without `nodes` and the cut, walked again;
// then the walk goes on from where they stopped it, over every edge, and
// what it reaches only so goes. The freed nodes are marked as in R and not
// alive, as the pass marks its own. The walk's marks are a bit per node,
// which the cache holds better than a pass number.
Freed CutReachability::freeWalking_(const std::vector<uint32_t>& nodes) {
  ++pass_;
  markCut_(true);
  const uint32_t fieldCount = model_.nodeFieldCount;
  const uint32_t* const edges = model_.containmentEdges.data();
  std::vector<uint64_t>& seen = walked_;
  seen.assign(model_.nodeCount / 64 + 1, 0);
  const auto isSeen = [&](uint32_t ordinal) { return (seen[ordinal >> 6] >> (ordinal & 63) & 1) != 0; };
  const auto see = [&](uint32_t ordinal) { seen[ordinal >> 6] |= uint64_t{1} << (ordinal & 63); };
  for (const uint32_t ordinal : nodes) see(ordinal);
  queue_.clear();
  queue_.reserve(model_.nodeCount);
  auto reach = [&](uint32_t ordinal) {
    if (isSeen(ordinal)) return;
    see(ordinal);
    queue_.push_back(ordinal);
  };
  auto spread = [&](size_t next, bool cutHolds) {
    for (; next < queue_.size(); ++next) {
      prefetchAhead(model_, queue_, next);
      const uint32_t ordinal = queue_[next];
      const uint32_t end = model_.firstEdgeIndexes[ordinal + 1];
      for (uint32_t edgeIndex = model_.firstEdgeIndexes[ordinal]; edgeIndex < end;
           edgeIndex += model_.edgeFieldsCount) {
        if ((!cutHolds && isCut_(edgeIndex)) || !isRetentionEdge_(ordinal, edgeIndex)) continue;
        reach(edges[edgeIndex + model_.edgeToNodeOffset] / fieldCount);
      }
    }
  };
  reach(rootOrdinal_);
  for (const uint32_t ordinal : rootOnlyHeld_) reach(ordinal);
  spread(0, false);
  // The excluded nodes were seen but not reached.
  for (const uint32_t ordinal : nodes) seen[ordinal >> 6] &= ~(uint64_t{1} << (ordinal & 63));
  // Where the walk stopped: the cut edges of the nodes it reached, and the
  // excluded nodes that those, or the root, hold.
  const size_t stopped = queue_.size();
  for (const uint32_t edgeIndex : cut_) {
    const uint32_t holder = holderOf_(edgeIndex);
    if (isSeen(holder) && isRetentionEdge_(holder, edgeIndex)) {
      reach(edges[edgeIndex + model_.edgeToNodeOffset] / fieldCount);
    }
  }
  for (const uint32_t ordinal : nodes) {
    bool held = std::binary_search(rootOnlyHeld_.begin(), rootOnlyHeld_.end(), ordinal);
    for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1] && !held;
         ++slot) {
      const uint32_t holder = model_.retainingNodes[slot] / fieldCount;
      held = isSeen(holder) && isRetentionEdge_(holder, model_.retainingEdges[slot]);
    }
    if (held) reach(ordinal);
  }
  spread(stopped, true);
  markCut_(false);
  Freed freed;
  for (size_t next = stopped; next < queue_.size(); ++next) {
    const uint32_t ordinal = queue_[next];
    inR_[ordinal] = pass_;
    freed.bytes += model_.nodeSelfSize(ordinal * fieldCount);
    freed.ordinals.push_back(ordinal);
  }
  return freed;
}

// The table's edges to the values of the freed keys that are still alive,
// added to the cut; false when there are none.
bool CutReachability::isEntryName_(uint32_t nameWord) const {
  return nameWord < model_.strings.size() && (entryNames_[nameWord >> 6] >> (nameWord & 63) & 1) != 0;
}

// Which texts name an entry, found once.
void CutReachability::findEntryNames_() {
  entryNames_.assign(model_.strings.size() / 64 + 1, 0);
  for (size_t name = 0; name < model_.strings.size(); ++name) {
    if (weakMapKeyId(model_.strings[name]) != 0) {
      entryNames_[name >> 6] |= uint64_t{1} << (name & 63);
      anyEntryName_ = true;
    }
  }
}

// The keys' own entry edges, found once, for the first large freed set.
void CutReachability::findKeyEdges_() {
  const uint32_t internalType = static_cast<uint32_t>(model_.edgeInternalType);
  for (uint32_t key = 0; key < model_.nodeCount && anyEntryName_; ++key) {
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[key]; edgeIndex < model_.firstEdgeIndexes[key + 1];
         edgeIndex += model_.edgeFieldsCount) {
      const uint32_t nameWord = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
      if (model_.containmentEdges[edgeIndex + model_.edgeTypeOffset] != internalType || !isEntryName_(nameWord) ||
          weakMapKeyId(model_.strings[nameWord]) != model_.nodeId(key * model_.nodeFieldCount)) {
        continue;
      }
      keyEdges_.push_back({key, edgeIndex});
    }
  }
  keyEdgesFound_ = true;
}

// The table's edge of the entry whose key's edge is `edgeIndex`, added to
// the cut unless the value is freed already.
void CutReachability::cutEntry_(uint32_t edgeIndex) {
  const uint32_t nameWord = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
  const uint32_t value = model_.containmentEdges[edgeIndex + model_.edgeToNodeOffset] / model_.nodeFieldCount;
  if (inR_[value] == pass_ && alive_[value] != pass_) return;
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

// The tables' edges to the values of the freed keys that are still alive,
// added to the cut; false when there are none. By the freed nodes' edges,
// or for a large freed set by the keys' entry edges when they are fewer.
bool CutReachability::cutWeakMapEntries_(const Freed& freed) {
  if (entryNames_.empty()) findEntryNames_();
  if (!anyEntryName_) return false;
  const size_t before = cut_.size();
  if (freed.ordinals.size() >= kManyFreed && !keyEdgesFound_) findKeyEdges_();
  if (keyEdgesFound_ && keyEdges_.size() <= freed.ordinals.size()) {
    for (const KeyEdge& entry : keyEdges_) {
      if (inR_[entry.key] == pass_ && alive_[entry.key] != pass_) cutEntry_(entry.edgeIndex);
    }
    return cut_.size() != before;
  }
  for (const uint32_t key : freed.ordinals) {
    const uint64_t keyId = model_.nodeId(key * model_.nodeFieldCount);
    for (uint32_t edgeIndex = model_.firstEdgeIndexes[key]; edgeIndex < model_.firstEdgeIndexes[key + 1];
         edgeIndex += model_.edgeFieldsCount) {
      const uint32_t nameWord = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
      if (model_.containmentEdges[edgeIndex + model_.edgeTypeOffset] !=
              static_cast<uint32_t>(model_.edgeInternalType) ||
          !isEntryName_(nameWord) || weakMapKeyId(model_.strings[nameWord]) != keyId) {
        continue;
      }
      cutEntry_(edgeIndex);
    }
  }
  return cut_.size() != before;
}

Freed CutReachability::freeOnce_(bool exact) {
  Freed freed;
  if (cut_.empty()) return freed;
  if (reached_.empty()) markReached_();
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
  if (enter_.empty()) numberDominatorTree_();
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
      if (exact) {
        markCut_(false);
        return freeWalking_({});
      }
      freed = peel_(targets);
      markCut_(false);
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
  markCut_(false);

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
