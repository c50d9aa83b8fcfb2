/*
 * Splits a snapshot's node ids into a bitmap below a limit and a list sorted for contains()'s
 * binary search.
 */
#include "id_set.h"

#include <algorithm>

namespace ovrelin {
namespace findings {

IdSet::IdSet(const snapshot::HeapSnapshot& model) : bitLimit_(std::min<uint64_t>(64ull * model.nodeCount, UINT32_MAX)) {
  // The extra word holds the last 63 bits when the limit is UINT32_MAX, no multiple of 64.
  bits_.assign(bitLimit_ / 64 + 1, 0);
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    const uint64_t id = model.nodeId(nodeIndex);
    if (id < bitLimit_) {
      bits_[id / 64] |= uint64_t{1} << (id % 64);
    } else {
      sorted_.push_back(id);
    }
  }
  std::sort(sorted_.begin(), sorted_.end());
}

}  // namespace findings
}  // namespace ovrelin
