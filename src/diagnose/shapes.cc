// The shapes detector: plain objects (class Object) grouped by their
// property set, as their hidden class (the `map` edge) names it in its
// descriptors; hidden classes with one property set are one group.
#include <algorithm>
#include <cctype>
#include <map>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// A shape of this many plain objects is a finding (with kLeastBytes).
constexpr uint64_t kManyInstances = 1000;
// The property names a reason lists.
constexpr size_t kNamesShown = 8;

bool isDigits(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// "{id, kind, score}": the names in a hidden class's descriptors, in order.
std::string propertySet(const HeapFacts& facts, uint32_t shape) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t descriptors = facts.namedTarget(shape, model.edgeInternalType, "descriptors");
  std::string names;
  size_t count = 0;
  if (descriptors != kNone) {
    for (uint32_t edgeIndex = facts.firstEdge(descriptors); edgeIndex < facts.edgesEnd(descriptors);
         edgeIndex += facts.edgeStep()) {
      const uint32_t name = facts.target(edgeIndex);
      if (!facts.isEdgeType(edgeIndex, model.edgeInternalType) || !isDigits(facts.edgeName(edgeIndex)) ||
          !facts.isType(name, facts.stringType)) {
        continue;
      }
      if (count++ < kNamesShown) names += std::string(names.empty() ? "" : ", ") + facts.nameOf(name);
    }
  }
  if (count > kNamesShown) names += ", \xE2\x80\xA6";
  return "{" + names + "}";
}

struct Shape {
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::vector<std::pair<size_t, size_t>> runs;  // of the sorted instances
};

}  // namespace

void findShapes(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  // (hidden class, instance) of every plain object.
  std::vector<std::pair<uint32_t, uint32_t>> instances;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!facts.isType(nodeIndex, model.nodeObjectType) || !facts.isNamed(nodeIndex, "Object")) continue;
    const uint32_t shape = facts.namedTarget(nodeIndex, model.edgeInternalType, "map");
    if (shape != kNone) instances.emplace_back(shape, nodeIndex);
  }
  std::sort(instances.begin(), instances.end());
  std::map<std::string, Shape> shapes;
  for (size_t start = 0; start < instances.size();) {
    size_t end = start;
    uint64_t bytes = 0;
    for (; end < instances.size() && instances[end].first == instances[start].first; ++end) {
      bytes += facts.reader().selfSize(instances[end].second);
    }
    Shape& shape = shapes[propertySet(facts, instances[start].first)];
    shape.count += end - start;
    shape.bytes += bytes;
    shape.runs.emplace_back(start, end);
    start = end;
  }
  std::vector<Candidate> found;
  std::vector<std::pair<uint32_t, uint32_t>> owned;  // (owner, instance)
  for (const auto& [names, shape] : shapes) {
    if (shape.count < kManyInstances || shape.bytes < kLeastBytes) continue;
    owned.clear();
    for (const auto& [start, end] : shape.runs) {
      for (size_t at = start; at < end; ++at) {
        const uint32_t holder = facts.closestHolder(instances[at].second);
        if (holder != kNone) owned.emplace_back(facts.ownerOf(holder), instances[at].second);
      }
    }
    if (owned.empty()) continue;
    std::sort(owned.begin(), owned.end());
    // The owner of the most instances.
    const auto [best, held] = longestRun(owned.begin(), owned.end(), [](const auto& each) { return each.first; });
    Candidate candidate;
    candidate.kind = "shapes";
    cutHeld(
        facts, best->first, best, best + static_cast<std::ptrdiff_t>(held),
        [](const auto& each) { return each.second; }, candidate);
    candidate.count = shape.count;
    candidate.estimate = shape.bytes;
    candidate.why = std::to_string(shape.count) + " plain objects of one shape " + names + ", " +
                    sizeText(shape.bytes) + "; " + std::to_string(held) + " held here";
    found.push_back(std::move(candidate));
  }
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
