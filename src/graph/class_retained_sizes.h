// The retained size of each class of a class table, a step of the class
// aggregates: the sum of the retained sizes of its counted objects that no
// counted object of the same class dominates, directly or not, since the
// retained size of such an outer object already holds the nested ones.
//
// A depth-first walk of the dominator tree from the root, with explicit
// stacks (the tree can be as deep as the heap is long), marking each class
// on the path below a counted object of it. With threads the walk stops at
// kSplitDepth and leaves the subtrees there to the threads, each with the
// marks of its path; the sums add up to the one-thread sums exactly. O(nodes) and, per thread, a mark and a sum per
// class slot (classWalkBytesPerThread).
#ifndef OVRELIN_GRAPH_CLASS_RETAINED_SIZES_H_
#define OVRELIN_GRAPH_CLASS_RETAINED_SIZES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace graph {

// What the walk needs of one node, gathered in node order beforehand, so
// that the walk, which meets the nodes at random, reads one word for each;
// the retained size of a counted node comes from the model, 4 bytes a node
// less at the class table's peak.
struct CountedNode {
  static constexpr uint32_t kNotCounted = 0xFFFFFFFFu;  // not one of the table's objects
  static constexpr uint32_t kOtherClass = 0xFFFFFFFEu;  // a class key without a dense slot

  uint32_t slot;  // the class's dense slot, below the walk's slot count
};

struct ClassRetainedSizes {
  std::vector<uint64_t> bySlot;
  std::unordered_map<uint32_t, uint64_t> byOtherKey;
};

// Over the model's dominated-node lists. `counted` by ordinal; `classKeyOf`
// gives the class key of a node counted as kOtherClass, and may be called
// from several threads at once.
ClassRetainedSizes sumClassRetainedSizes(const snapshot::HeapSnapshot& model, const std::vector<CountedNode>& counted,
                                         size_t slotCount, const std::function<uint32_t(uint32_t)>& classKeyOf,
                                         unsigned threads);
uint64_t classWalkBytesPerThread(uint64_t slotCount);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_CLASS_RETAINED_SIZES_H_
