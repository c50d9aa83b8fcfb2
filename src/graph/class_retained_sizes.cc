#include "class_retained_sizes.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "../platform.h"
#include "../util.h"
#include "parallel.h"

namespace ovrelin {
namespace graph {

namespace {

// That far down, the dominator trees of real snapshots are cut into many
// small subtrees.
constexpr uint32_t kSplitDepth = 3;
// Subtrees a thread takes at once.
constexpr size_t kSubtreesTaken = 64;

// A class marked on the walk's path.
struct Mark {
  uint32_t slot;
  uint32_t classKey;  // for kOtherClass
};

// A subtree left to the threads, and the marks of the path above it.
struct Subtree {
  uint32_t nodeIndex;
  uint32_t markCount;
  Mark marks[kSplitDepth];
};

// One walk's marks of the classes on its current path, by dense slot (other
// keys in a set), and the retained sizes it adds up, per class.
struct Walker {
  explicit Walker(size_t slotCount) : seenSlots(slotCount, 0), sums{std::vector<uint64_t>(slotCount, 0), {}} {}

  void setSeen(const Mark& mark, bool seen) {
    if (mark.slot != CountedNode::kOtherClass) {
      seenSlots[mark.slot] = seen;
    } else if (seen) {
      seenOthers.insert(mark.classKey);
    } else {
      seenOthers.erase(mark.classKey);
    }
  }

  std::vector<uint8_t> seenSlots;
  std::unordered_set<uint32_t> seenOthers;
  ClassRetainedSizes sums;
};

class ClassWalk {
 public:
  ClassWalk(const snapshot::HeapSnapshot& model, const std::vector<CountedNode>& counted,
            const std::function<uint32_t(uint32_t)>& classKeyOf)
      : model_(model), ordinalOf_(model.nodeFieldCount), counted_(counted), classKeyOf_(classKeyOf) {}

  // Depth first from `start`, below the marks of its path; the subtrees at
  // kSplitDepth go to `split` when there is one.
  void walk(Walker& walker, uint32_t start, const Mark* pathMarks, uint32_t pathMarkCount,
            std::vector<Subtree>* split) const;

 private:
  const snapshot::HeapSnapshot& model_;
  const FastDivider ordinalOf_;
  const std::vector<CountedNode>& counted_;
  const std::function<uint32_t(uint32_t)>& classKeyOf_;
};

void ClassWalk::walk(Walker& walker, uint32_t start, const Mark* pathMarks, uint32_t pathMarkCount,
                     std::vector<Subtree>* split) const {
  const std::vector<uint32_t>& firstDominated = model_.firstDominatedNodeIndex;
  const std::vector<uint32_t>& dominated = model_.dominatedNodes;
  for (uint32_t i = 0; i < pathMarkCount; ++i) walker.setSeen(pathMarks[i], true);
  struct Pending {
    uint32_t nodeIndex;
    uint32_t depth;
  };
  std::vector<Pending> list{{start, 0}};
  std::vector<int32_t> sizes{-1};  // never matches, so the stack is never empty
  std::vector<Mark> classes;
  while (!list.empty()) {
    const Pending pending = list.back();
    list.pop_back();
    const uint32_t nodeIndex = pending.nodeIndex;
    if (split != nullptr && pending.depth == kSplitDepth) {
      Subtree subtree{nodeIndex, static_cast<uint32_t>(classes.size()), {}};
      std::copy(classes.begin(), classes.end(), subtree.marks);
      split->push_back(subtree);
    } else {
      const uint32_t ordinal = ordinalOf_.quotient(nodeIndex);
      const uint32_t from = firstDominated[ordinal];
      const uint32_t to = firstDominated[ordinal + 1];
      const CountedNode here = counted_[ordinal];
      if (here.slot != CountedNode::kNotCounted) {
        Mark mark{here.slot, 0};
        bool seen;
        if (here.slot != CountedNode::kOtherClass) {
          seen = walker.seenSlots[here.slot] != 0;
        } else {
          mark.classKey = classKeyOf_(ordinal);
          seen = walker.seenOthers.count(mark.classKey) != 0;
        }
        if (!seen) {
          const uint64_t retainedSize = model_.retainedSizes[ordinal];
          if (here.slot != CountedNode::kOtherClass) {
            walker.sums.bySlot[here.slot] += retainedSize;
          } else {
            walker.sums.byOtherKey[mark.classKey] += retainedSize;
          }
          if (from != to) {
            walker.setSeen(mark, true);
            sizes.push_back(checked_static_cast<int32_t>(list.size()));
            classes.push_back(mark);
          }
        }
      }
      for (uint32_t position = from; position < to; ++position) {
        const uint32_t child = dominated[position];
        const uint32_t childOrdinal = ordinalOf_.quotient(child);
        platform::prefetch(&counted_[childOrdinal]);
        platform::prefetch(&model_.retainedSizes[childOrdinal]);
        platform::prefetch(&firstDominated[childOrdinal]);
        list.push_back({child, pending.depth + 1});
      }
    }
    // The length recorded when a class was marked comes back exactly when
    // the whole subtree below the marking node has been walked.
    const int32_t listLength = checked_static_cast<int32_t>(list.size());
    while (sizes.back() == listLength) {
      sizes.pop_back();
      walker.setSeen(classes.back(), false);
      classes.pop_back();
    }
  }
  for (uint32_t i = 0; i < pathMarkCount; ++i) walker.setSeen(pathMarks[i], false);
}

}  // namespace

uint64_t classWalkBytesPerThread(uint64_t slotCount) { return slotCount * (sizeof(uint8_t) + sizeof(uint64_t)); }

ClassRetainedSizes sumClassRetainedSizes(const snapshot::HeapSnapshot& model, const std::vector<CountedNode>& counted,
                                         size_t slotCount, const std::function<uint32_t(uint32_t)>& classKeyOf,
                                         unsigned threads) {
  const ClassWalk classWalk(model, counted, classKeyOf);
  const unsigned parts = chunkedThreads(threads);
  std::vector<Walker> walkers;
  walkers.emplace_back(slotCount);
  std::vector<Subtree> subtrees;
  classWalk.walk(walkers[0], model.rootNodeIndex, nullptr, 0, parts > 1 ? &subtrees : nullptr);
  if (!subtrees.empty()) {
    while (walkers.size() < parts) walkers.emplace_back(slotCount);
    std::atomic<size_t> nextSubtree{0};
    runParts(parts, [&](unsigned part) {
      for (size_t first; (first = nextSubtree.fetch_add(kSubtreesTaken)) < subtrees.size();) {
        const size_t last = std::min(first + kSubtreesTaken, subtrees.size());
        for (size_t i = first; i < last; ++i) {
          classWalk.walk(walkers[part], subtrees[i].nodeIndex, subtrees[i].marks, subtrees[i].markCount, nullptr);
        }
      }
    });
  }
  ClassRetainedSizes total = std::move(walkers[0].sums);
  for (size_t part = 1; part < walkers.size(); ++part) {
    const ClassRetainedSizes& sums = walkers[part].sums;
    for (size_t slot = 0; slot < slotCount; ++slot) total.bySlot[slot] += sums.bySlot[slot];
    for (const auto& [classKey, sum] : sums.byOtherKey) total.byOtherKey[classKey] += sum;
    releaseScratch(walkers[part].sums.bySlot);
    releaseScratch(walkers[part].seenSlots);
  }
  return total;
}

}  // namespace graph
}  // namespace ovrelin
