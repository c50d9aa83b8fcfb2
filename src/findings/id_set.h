// The node ids of a snapshot, for the question the three-snapshot method
// asks of them: which ids an earlier snapshot had. V8 numbers a process's
// objects once and keeps the numbers across its snapshots.
#ifndef OVRELIN_FINDINGS_ID_SET_H_
#define OVRELIN_FINDINGS_ID_SET_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace findings {

// Membership: a bit per id for the dense ids V8 gives the objects of the
// heap (up to 8 bytes a node), and sorted the few above them (natives
// named by their address).
class IdSet {
 public:
  explicit IdSet(const snapshot::HeapSnapshot& model);

  bool contains(uint64_t id) const {
    if (id < bitLimit_) return (bits_[id / 64] >> (id % 64) & 1) != 0;
    return std::binary_search(sorted_.begin(), sorted_.end(), id);
  }

 private:
  const uint64_t bitLimit_;
  std::vector<uint64_t> bits_;
  std::vector<uint64_t> sorted_;
};

}  // namespace findings
}  // namespace ovrelin

#endif  // OVRELIN_FINDINGS_ID_SET_H_
