#include "ownership.h"

#include <cstring>

#include "../graph/weak_map_entries.h"
#include "../util.h"

namespace ovrelin {
namespace findings {

namespace {

constexpr uint32_t kResolving = 0xFFFFFFFEu;
// A search's step that joins another unit: that unit's head with this bit.
constexpr uint32_t kJoins = 0x80000000u;

}  // namespace

Ownership::Ownership(queries::NodeReader& reader, const NodeKinds& kinds, const IdSet& old)
    : reader_(reader),
      model_(reader.model()),
      kinds_(kinds),
      old_(old),
      propertyType_(static_cast<uint32_t>(indexOf(model_.edgeTypes, "property"))) {
  walkDominatorTree_();
  owner_.assign(model_.nodeCount, kNone);
}

bool Ownership::isNew(uint32_t ordinal) const { return !old_.contains(reader_.id(ordinal * model_.nodeFieldCount)); }

uint32_t Ownership::unitOf(uint32_t ordinal) const { return unit_[ordinal]; }

// Top-down, so that a node's holder in the tree is done before it.
void Ownership::walkDominatorTree_() {
  const uint32_t nodeCount = model_.nodeCount;
  const uint32_t root = reader_.ordinal(model_.rootNodeIndex);
  unit_.assign(nodeCount, kNone);
  candidate_.assign(nodeCount, root);
  // A root with a new id (ids a process never gave) is a unit of its own.
  if (isNew(root)) unit_[root] = root;
  std::vector<uint32_t> stack{root};
  while (!stack.empty()) {
    const uint32_t ordinal = stack.back();
    stack.pop_back();
    const bool isNewNode = isNew(ordinal);
    // What this node gives the nodes it dominates.
    const uint32_t unit = unit_[ordinal];
    const bool captures = unit != kNone && kinds_.of(unit) == NodeKind::User;
    const bool owns = !isNewNode && !kinds_.isPart(ordinal);
    const uint32_t candidate = owns ? ordinal : candidate_[ordinal];
    for (uint32_t position = model_.firstDominatedNodeIndex[ordinal];
         position < model_.firstDominatedNodeIndex[ordinal + 1]; ++position) {
      const uint32_t child = reader_.ordinal(model_.dominatedNodes[position]);
      candidate_[child] = candidate;
      if (captures) {
        unit_[child] = unit;
      } else if (isNew(child)) {
        unit_[child] = child;
      }
      stack.push_back(child);
    }
  }
}

uint32_t Ownership::keyOfWeakMapValue_(uint32_t ordinal) const {
  for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1]; ++slot) {
    const uint32_t edgeIndex = model_.retainingEdges[slot];
    if (reader_.edgeTypeWord(edgeIndex) != static_cast<uint32_t>(model_.edgeInternalType)) continue;
    const uint32_t holderIndex = model_.retainingNodes[slot];
    const uint64_t keyId =
        graph::weakMapKeyId(model_.strings[model_.containmentEdges[edgeIndex + model_.edgeNameOffset]]);
    if (keyId != 0 && keyId == reader_.id(holderIndex)) return reader_.ordinal(holderIndex);
  }
  return kNone;
}

uint32_t Ownership::firstOwnerOnPath_(uint32_t unit) {
  uint32_t current = unit * model_.nodeFieldCount;
  // Each step lowers the distance by one.
  for (uint32_t steps = 0; steps < model_.nodeCount; ++steps) {
    queries::Link link{};
    if (!reader_.closestHolder(current, link)) break;
    const uint32_t holder = reader_.ordinal(link.holderIndex);
    if (isNew(holder)) {
      if (unit_[holder] != unit) return unit_[holder] | kJoins;
    } else if (!kinds_.isPart(holder)) {
      return holder;
    }
    current = link.holderIndex;
  }
  return candidate_[unit];
}

bool Ownership::isProperty_(uint32_t edgeIndex) const { return reader_.edgeTypeWord(edgeIndex) == propertyType_; }

uint32_t Ownership::holderByProperty_(uint32_t ordinal, const char* property) const {
  for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1]; ++slot) {
    const uint32_t edgeIndex = model_.retainingEdges[slot];
    if (!isProperty_(edgeIndex)) continue;
    if (std::strcmp(model_.strings[model_.containmentEdges[edgeIndex + model_.edgeNameOffset]], property) != 0)
      continue;
    return reader_.ordinal(model_.retainingNodes[slot]);
  }
  return kNone;
}

// The emitter whose `_events` object, or one of whose listener arrays, is
// `ordinal`; kNone otherwise.
uint32_t Ownership::emitterOf_(uint32_t ordinal) const {
  auto emitterHolding = [&](uint32_t events) {
    const uint32_t emitter = holderByProperty_(events, "_events");
    return emitter != kNone && !isNew(emitter) && kinds_.of(emitter) == NodeKind::User ? emitter : kNone;
  };
  const uint32_t direct = emitterHolding(ordinal);
  if (direct != kNone) return direct;
  if (std::strcmp(model_.strings[reader_.nameWord(ordinal * model_.nodeFieldCount)], "Array") != 0) return kNone;
  for (uint32_t slot = model_.firstRetainerIndex[ordinal]; slot < model_.firstRetainerIndex[ordinal + 1]; ++slot) {
    if (!isProperty_(model_.retainingEdges[slot])) continue;
    const uint32_t emitter = emitterHolding(reader_.ordinal(model_.retainingNodes[slot]));
    if (emitter != kNone) return emitter;
  }
  return kNone;
}

// One step of the owner's search for `unit`: its owner, or the unit it
// joins (with kJoins).
uint32_t Ownership::resolve_(uint32_t unit) {
  if (kinds_.of(unit) == NodeKind::User) {
    const uint32_t key = keyOfWeakMapValue_(unit);
    if (key != kNone && isNew(key) && unit_[key] != unit) return unit_[key] | kJoins;
  }
  const uint32_t candidate = candidate_[unit];
  if (kinds_.of(candidate) != NodeKind::Root) return candidate;
  return firstOwnerOnPath_(unit);
}

uint32_t Ownership::ownerOf(uint32_t unit) {
  if (owner_[unit] != kNone && owner_[unit] != kResolving) return owner_[unit];
  // Units that join others, followed without recursion: joins can be long.
  std::vector<uint32_t> joined;
  uint32_t current = unit;
  uint32_t owner = kNone;
  while (owner == kNone) {
    if (owner_[current] == kResolving) {
      owner = candidate_[current];  // a cycle of joins: the tree's answer
      break;
    }
    if (owner_[current] != kNone) {
      owner = owner_[current];
      break;
    }
    owner_[current] = kResolving;
    joined.push_back(current);
    const uint32_t step = resolve_(current);
    if (step & kJoins) {
      current = step & ~kJoins;
    } else {
      const uint32_t emitter = emitterOf_(step);
      owner = emitter != kNone ? emitter : step;
    }
  }
  for (const uint32_t each : joined) owner_[each] = owner;
  return owner;
}

}  // namespace findings
}  // namespace ovrelin
