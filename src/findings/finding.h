// A finding: one culprit in a heap, the object that holds what should have
// gone, the step of its to cut, and what cutting it frees. The leak finder
// (leak_finder.h) makes one per leak; other detectors make the same record
// with their own kind and reason, and the JSON writer writes them all alike.
#ifndef OVRELIN_FINDINGS_FINDING_H_
#define OVRELIN_FINDINGS_FINDING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../queries/query_types.h"

namespace ovrelin {
namespace findings {

// The objects of one class that a finding holds.
struct HeldClass {
  std::string className;
  uint64_t count = 0;
  uint64_t selfSize = 0;
  // The bytes of the class's objects that no other object of the finding
  // retains: over the classes, each byte is counted once.
  uint64_t retainedSize = 0;
  queries::ObjectInfo largest;  // the object retaining the most, for its location
};

// What the owner held through the cut in one snapshot.
struct Holding {
  uint64_t retainedSize = 0;  // the bytes that cutting frees there
  uint64_t entries = 0;       // the objects it frees, the engine's own kinds left out
};

struct Growth {
  // Absent where the snapshot has no owner, or no cut edge left it.
  std::optional<Holding> base;
  std::optional<Holding> target;
  std::optional<Holding> final;
};

struct Finding {
  std::string kind;  // "leak", or a diagnosis: "strings", "closures", ...
  std::string why;   // one line: what makes it a finding
  queries::ObjectInfo owner;
  uint32_t owners = 1;  // owners of one class reached by one path share a finding
  // The step into the owner on its path, as a user reads it; absent for an owner the root holds.
  std::optional<queries::EdgeInfo> holderEdge;
  // The step to cut: of the owner, or of one of its internal parts (a
  // context's slot), which `cutHolder` names.
  queries::EdgeInfo cutEdge;
  queries::ObjectInfo cutHolder;
  // How many edges the cut leaves out (an array's elements are many), not
  // counting the same objects' edges from the holder's storage, which go too.
  uint32_t cutEdges = 1;
  uint64_t freedBytes = 0;
  uint64_t count = 0;  // the objects found, over the classes
  uint64_t retainedSize = 0;
  std::vector<HeldClass> classes;  // the largest retained size first
  queries::RetainerPath path;      // the owner's, from the root
  Growth growth;
  // A diagnosis of several snapshots: what the culprit held in each, the
  // oldest first (a collection's entries); empty otherwise.
  std::vector<Holding> perSnapshot;
  bool overThreshold = false;
};

}  // namespace findings
}  // namespace ovrelin

#endif  // OVRELIN_FINDINGS_FINDING_H_
