// The normalised path of an owner, so that the owners of one class reached
// the same way (a context per request, a row per page) make one finding.
//
// The path is the shortest retainer path from the root, each step its
// holder's class (DOM elements by tag) and its edge with the numbers in its
// name abstracted (indexes, slots, the ids and positions in a WeakMap entry's
// name). A step from an object to another of its own class is left out
// whatever its edge (a list's .next, a tree's .left and .right), and a step
// seen before on the path takes the path back to where it was first seen:
// chains of any period (a context's closure's context...) read as their
// first round. O(path length × retainers) an owner.
#ifndef OVRELIN_FINDINGS_OWNER_PATHS_H_
#define OVRELIN_FINDINGS_OWNER_PATHS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "../queries/node_reader.h"

namespace ovrelin {
namespace findings {

// The hash of an edge name with each run of digits read as one digit.
uint64_t hashWithoutNumbers(std::string_view text);

class OwnerPaths {
 public:
  explicit OwnerPaths(queries::NodeReader& reader) : reader_(reader) {}

  // The key of the node's normalised path; every node no root reaches
  // strongly has the same key.
  uint64_t keyOf(uint32_t nodeIndex);

 private:
  uint64_t classOf_(uint32_t nodeIndex) const;
  uint64_t edgeOf_(uint32_t edgeIndex) const;

  queries::NodeReader& reader_;
  std::vector<uint64_t> steps_;  // scratch, bottom-up
};

}  // namespace findings
}  // namespace ovrelin

#endif  // OVRELIN_FINDINGS_OWNER_PATHS_H_
