#include "owner_paths.h"

#include <algorithm>

#include "../queries/dom_class.h"

namespace ovrelin {
namespace findings {

namespace {

uint64_t mix(uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

uint64_t combine(uint64_t seed, uint64_t value) { return mix(seed ^ mix(value)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr uint64_t kIndexStep = 0x1DE7;

}  // namespace

uint64_t hashWithoutNumbers(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t at = 0; at < text.size(); ++at) {
    if (isDigit(text[at])) {
      while (at + 1 < text.size() && isDigit(text[at + 1])) ++at;
      hash = (hash ^ '#') * 0x100000001B3ull;
    } else {
      hash = (hash ^ static_cast<unsigned char>(text[at])) * 0x100000001B3ull;
    }
  }
  return hash;
}

// The holder's class: DOM elements by tag, other objects and natives by
// name, any other node by its type.
uint64_t OwnerPaths::classOf_(uint32_t nodeIndex) const {
  const snapshot::JSHeapSnapshot& model = reader_.model();
  const uint32_t type = reader_.typeWord(nodeIndex);
  if (type != static_cast<uint32_t>(model.nodeObjectType) && type != static_cast<uint32_t>(model.nodeNativeType)) {
    return mix(type);
  }
  const std::string_view name = model.strings[reader_.nameWord(nodeIndex)];
  const std::string_view tag = queries::domElementTag(type < model.nodeTypes.size() ? model.nodeTypes[type] : "", name);
  return hashWithoutNumbers(tag.empty() ? name : tag);
}

// An edge as its label reads, numbers abstracted: a shortcut as the
// property it reads as, element and hidden indexes as one index step.
uint64_t OwnerPaths::edgeOf_(uint32_t edgeIndex) const {
  const snapshot::JSHeapSnapshot& model = reader_.model();
  uint32_t type = reader_.edgeTypeWord(edgeIndex);
  if (type == static_cast<uint32_t>(model.edgeElementType) || type == static_cast<uint32_t>(model.edgeHiddenType)) {
    return combine(type, kIndexStep);
  }
  if (type == static_cast<uint32_t>(model.edgeShortcutType)) type = indexOf(model.edgeTypes, "property");
  return combine(type, hashWithoutNumbers(model.strings[model.containmentEdges[edgeIndex + model.edgeNameOffset]]));
}

uint64_t OwnerPaths::keyOf(uint32_t nodeIndex) {
  const snapshot::JSHeapSnapshot& model = reader_.model();
  steps_.clear();
  uint32_t current = nodeIndex;
  uint64_t below = classOf_(current);
  for (uint32_t count = 0; current != model.rootNodeIndex; ++count) {
    queries::Link link{};
    if (count > model.nodeCount || !reader_.hasDistance(current)) return 0;
    if (!reader_.closestHolder(current, link)) {
      // A root of the distance walk: the path starts there.
      const int32_t distance = reader_.distance(current);
      if (distance != queries::kUserRootsDistance && distance != queries::kOtherRootsDistance) return 0;
      break;
    }
    const uint64_t holder = classOf_(link.holderIndex);
    if (holder != below) steps_.push_back(combine(holder, edgeOf_(link.edgeIndex)));
    current = link.holderIndex;
    below = holder;
  }
  // From the root down, each step seen before taking the path back to it.
  std::vector<uint64_t> path;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    const auto seen = std::find(path.begin(), path.end(), *step);
    if (seen != path.end()) {
      path.erase(seen + 1, path.end());
    } else {
      path.push_back(*step);
    }
  }
  uint64_t key = mix(0x0A7E);
  for (const uint64_t step : path) key = combine(key, step);
  return key == 0 ? 1 : key;
}

}  // namespace findings
}  // namespace ovrelin
