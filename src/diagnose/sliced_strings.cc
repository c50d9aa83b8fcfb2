// The sliced-strings detector: a slice keeps its whole parent alive; the
// slices of large parents that nothing else holds, grouped by the object
// that holds the slices.
#include <algorithm>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// A parent this large is kept for slices far smaller than itself: V8
// slices only strings of 13 characters or more.
constexpr uint64_t kLargeParent = 4096;

// Whether only sliced strings hold the parent: else it stays without them.
bool isPinnedBySlices(const HeapFacts& facts, uint32_t parent) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t ordinal = parent / model.nodeFieldCount;
  for (uint32_t slot = model.firstRetainerIndex[ordinal]; slot < model.firstRetainerIndex[ordinal + 1]; ++slot) {
    if (facts.isEdgeType(model.retainingEdges[slot], model.edgeWeakType)) continue;
    if (!facts.isType(model.retainingNodes[slot], model.nodeSlicedStringType)) return false;
  }
  return true;
}

struct HeldSlice {
  uint32_t owner;
  uint32_t slice;
  uint32_t parent;
};

}  // namespace

void findSlicedStrings(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  if (model.nodeSlicedStringType < 0) return;
  // (parent, slice) of the large parents, so that each parent is judged once:
  // one parent may have thousands of slices.
  std::vector<std::pair<uint32_t, uint32_t>> ofLargeParents;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!facts.isType(nodeIndex, model.nodeSlicedStringType)) continue;
    const uint32_t parent = facts.namedTarget(nodeIndex, model.edgeInternalType, "parent");
    if (parent != kNone && facts.reader().selfSize(parent) >= kLargeParent)
      ofLargeParents.emplace_back(parent, nodeIndex);
  }
  std::sort(ofLargeParents.begin(), ofLargeParents.end());
  std::vector<HeldSlice> slices;
  for (size_t start = 0; start < ofLargeParents.size();) {
    const uint32_t parent = ofLargeParents[start].first;
    size_t end = start;
    while (end < ofLargeParents.size() && ofLargeParents[end].first == parent) ++end;
    if (isPinnedBySlices(facts, parent)) {
      for (size_t at = start; at < end; ++at) {
        const uint32_t holder = facts.closestHolder(ofLargeParents[at].second);
        if (holder != kNone) slices.push_back({facts.ownerOf(holder), ofLargeParents[at].second, parent});
      }
    }
    start = end;
  }
  std::sort(slices.begin(), slices.end(), [](const HeldSlice& a, const HeldSlice& b) {
    return a.owner != b.owner ? a.owner < b.owner : a.parent < b.parent;
  });
  std::vector<Candidate> found;
  for (size_t start = 0; start < slices.size();) {
    size_t end = start;
    uint64_t parentBytes = 0;
    uint64_t parents = 0;
    Candidate candidate;
    std::vector<uint32_t> held;
    for (; end < slices.size() && slices[end].owner == slices[start].owner; ++end) {
      if (end == start || slices[end].parent != slices[end - 1].parent) {
        parentBytes += facts.reader().selfSize(slices[end].parent);
        ++parents;
      }
      held.push_back(slices[end].slice);
    }
    if (parentBytes >= kLeastBytes) {
      std::sort(held.begin(), held.end());
      facts.appendEdgesToAll(slices[start].owner, held, candidate.cutEdges);
      candidate.kind = "sliced-strings";
      candidate.culprit = slices[start].owner;
      candidate.count = end - start;
      candidate.estimate = parentBytes;
      candidate.why = std::to_string(end - start) + " sliced strings keep " + std::to_string(parents) +
                      " parent strings of " + sizeText(parentBytes) +
                      " alive; a copy of each slice (as a new string) would let them go";
      found.push_back(std::move(candidate));
    }
    start = end;
  }
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
