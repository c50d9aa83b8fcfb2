// Charges each new object of a snapshot to its owner: the nearest object on
// its dominator chain that is not new, not a container's inner part and
// not a root. The owner holds new objects through one step of its own or of
// its internal parts (a Map's table, an array's elements, a context's
// slots, an emitter's listener list).
//
// Units: a new object of the program and everything below it in the
// dominator tree, old objects too, is one unit with one owner (a new list
// of nodes, a chain of closures through their contexts, a tree), so that
// an old object moved into a new one stays with it. A new inner part or
// engine object outside such a unit is a unit of its own.
//
// A unit whose nearest candidate is a root (the root, a synthetic root,
// the global object) is held from more than one place: its owner is then
// the first object that is not new, not an inner part, on its shortest
// retainer path; a new object on that path puts it into that object's unit.
// A WeakMap value goes with the unit of its key. An emitter's `_events`
// object and its listener arrays are the emitter's inner parts.
//
// One top-down walk of the dominator tree, O(nodes); then per unit a walk
// up its shortest path where its candidate is a root.
#ifndef OVRELIN_FINDINGS_OWNERSHIP_H_
#define OVRELIN_FINDINGS_OWNERSHIP_H_

#include <cstdint>
#include <vector>

#include "../queries/node_reader.h"
#include "id_set.h"
#include "node_kinds.h"

namespace ovrelin {
namespace findings {

class Ownership {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // `old`: the ids that were already alive (BASE's). Borrows everything.
  Ownership(queries::NodeReader& reader, const NodeKinds& kinds, const IdSet& old);

  bool isNew(uint32_t ordinal) const;
  // The head of the unit of a new node (kNone for an old node outside units).
  uint32_t unitOf(uint32_t ordinal) const;
  // The owner's ordinal of the unit with head `unit`.
  uint32_t ownerOf(uint32_t unit);

 private:
  void walkDominatorTree_();
  uint32_t resolve_(uint32_t unit);
  uint32_t keyOfWeakMapValue_(uint32_t ordinal) const;
  uint32_t firstOwnerOnPath_(uint32_t unit);
  uint32_t emitterOf_(uint32_t ordinal) const;
  bool isProperty_(uint32_t edgeIndex) const;
  uint32_t holderByProperty_(uint32_t ordinal, const char* property) const;

  queries::NodeReader& reader_;
  const snapshot::JSHeapSnapshot& model_;
  const NodeKinds& kinds_;
  const IdSet& old_;
  const uint32_t propertyType_;
  // By ordinal: the head of the unit the node is in, or kNone.
  std::vector<uint32_t> unit_;
  // By ordinal: the owner the dominator tree gives the node's children.
  std::vector<uint32_t> candidate_;
  // By unit head: the owner once resolved, kResolving while it is.
  std::vector<uint32_t> owner_;
};

}  // namespace findings
}  // namespace ovrelin

#endif  // OVRELIN_FINDINGS_OWNERSHIP_H_
