#include "id_set.h"

#include <algorithm>

namespace ovrelin {
namespace findings {

IdSet::IdSet(const snapshot::HeapSnapshot& model)
    : bitLimit_(static_cast<uint32_t>(std::min<uint64_t>(64ull * model.nodeCount, UINT32_MAX))) {
  bits_.assign(bitLimit_ / 64 + 1, 0);
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    const uint32_t id = model.nodes[nodeIndex + model.nodeIdOffset];
    if (id < bitLimit_) {
      bits_[id / 64] |= uint64_t{1} << (id % 64);
    } else {
      sorted_.push_back(id);
    }
  }
  std::sort(sorted_.begin(), sorted_.end());
}

IdIndex::IdIndex(const snapshot::HeapSnapshot& model) {
  byId_.reserve(model.nodeCount);
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    byId_.emplace_back(model.nodes[nodeIndex + model.nodeIdOffset], nodeIndex);
  }
  std::sort(byId_.begin(), byId_.end());
}

uint32_t IdIndex::nodeIndexOf(uint32_t id) const {
  const auto found = std::lower_bound(byId_.begin(), byId_.end(), std::make_pair(id, 0u));
  return found != byId_.end() && found->first == id ? found->second : kNotFound;
}

}  // namespace findings
}  // namespace ovrelin
