#include "node_id_index.h"

#include <algorithm>

namespace ovrelin {
namespace queries {

namespace {

// Ids below four a node get a bucket of this many ids each.
constexpr uint64_t kIdsPerBucket = 4;
// A bucket of more than this many nodes is sorted by std::sort, a smaller one by insertion.
constexpr uint32_t kMostInsertionSorted = 16;

// The buckets of `model`'s ids: dense ones, then one for every id above.
class Buckets {
 public:
  explicit Buckets(const snapshot::HeapSnapshot& model)
      : denseIds_(std::min<uint64_t>(kIdsPerBucket * model.nodeCount, uint64_t{1} << 32)),
        last_(static_cast<uint32_t>((denseIds_ + kIdsPerBucket - 1) / kIdsPerBucket)) {}

  uint32_t count() const { return last_ + 1; }
  uint32_t of(uint64_t id) const { return id < denseIds_ ? static_cast<uint32_t>(id / kIdsPerBucket) : last_; }

 private:
  uint64_t denseIds_;
  uint32_t last_;
};

}  // namespace

uint64_t NodeIdIndex::buildBytes(uint64_t nodeCount) { return (2 * nodeCount + 2) * sizeof(uint32_t); }

NodeIdIndex::NodeIdIndex(const snapshot::HeapSnapshot& model, Lookup lookup) : model_(model) {
  if (lookup == Lookup::Walk || model.nodeCount == 0) return;
  const uint32_t length = model.nodesLength();
  const uint32_t fields = model.nodeFieldCount;
  const Buckets buckets(model);
  // Each bucket's first position, from the sizes of those before it.
  std::vector<uint32_t> ends(buckets.count() + 1, 0);
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += fields) ++ends[buckets.of(model.nodeId(nodeIndex)) + 1];
  for (size_t bucket = 1; bucket < ends.size(); ++bucket) ends[bucket] += ends[bucket - 1];
  // In node order, so that each bucket lists its nodes by node index; each
  // start moves on to its bucket's end.
  byId_.resize(model.nodeCount);
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += fields) {
    byId_[ends[buckets.of(model.nodeId(nodeIndex))]++] = nodeIndex;
  }
  const auto byIdThenIndex = [&model](uint32_t a, uint32_t b) {
    const uint64_t idA = model.nodeId(a);
    const uint64_t idB = model.nodeId(b);
    return idA != idB ? idA < idB : a < b;
  };
  for (uint32_t bucket = 0; bucket < buckets.count(); ++bucket) {
    const auto first = byId_.begin() + (bucket == 0 ? 0 : ends[bucket - 1]);
    const auto last = byId_.begin() + ends[bucket];
    if (last - first < 2) continue;
    if (last - first > kMostInsertionSorted) {
      std::sort(first, last, byIdThenIndex);
      continue;
    }
    // Stable, and the bucket is in node order: equal ids keep it.
    for (auto at = first + 1; at != last; ++at) {
      const uint32_t nodeIndex = *at;
      const uint64_t id = model.nodeId(nodeIndex);
      auto to = at;
      for (; to != first && model.nodeId(*(to - 1)) > id; --to) *to = *(to - 1);
      *to = nodeIndex;
    }
  }
}

uint32_t NodeIdIndex::find(uint64_t id) const {
  if (byId_.empty()) {
    const uint32_t length = model_.nodesLength();
    for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model_.nodeFieldCount) {
      if (model_.nodeId(nodeIndex) == id) return nodeIndex;
    }
    return kNotFound;
  }
  const auto found = std::lower_bound(byId_.begin(), byId_.end(), id, [this](uint32_t nodeIndex, uint64_t wanted) {
    return model_.nodeId(nodeIndex) < wanted;
  });
  return found != byId_.end() && model_.nodeId(*found) == id ? *found : kNotFound;
}

}  // namespace queries
}  // namespace ovrelin
