// The collections detector: Maps, Sets and arrays by their entries and what
// they retain; across snapshots of one process, matched by node id (or,
// where the ids change, by the path from the root), those whose entries
// grow in every step.
//
// Entries are counted from the edges, which exist for entries that are
// objects: an array's element edges; a Map's or Set's table slots, numbered
// edges of its OrderedHashMap (three slots per entry: key, value, chain)
// or OrderedHashSet (two: key, chain). An entry whose key and value are
// both small integers has no edge and is not counted.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// A collection this large is listed on one snapshot.
constexpr uint64_t kManyEntries = 1000;
// A collection whose id an earlier snapshot lacks is looked for there by
// its path from the root when it has this many entries.
constexpr uint64_t kPathMatchEntries = 100;
// Growing in every step by fewer entries than this is no finding.
constexpr uint64_t kLeastGrowth = 10;

// A table slot's number, or -1 for an edge not named by digits.
int64_t slotNumber(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  int64_t number = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c)) || number > (int64_t{1} << 40)) return -1;
    number = number * 10 + (*c - '0');
  }
  return number;
}

// The entries of a collection node, or -1 when it is none.
int64_t entriesOf(const HeapFacts& facts, uint32_t nodeIndex) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  if (!facts.isType(nodeIndex, model.nodeObjectType)) return -1;
  const char* name = facts.nameOf(nodeIndex);
  if (std::strcmp(name, "Array") == 0) {
    int64_t elements = 0;
    for (uint32_t edgeIndex = facts.firstEdge(nodeIndex); edgeIndex < facts.edgesEnd(nodeIndex);
         edgeIndex += facts.edgeStep()) {
      elements += facts.isEdgeType(edgeIndex, model.edgeElementType);
    }
    return elements;
  }
  const int64_t stride = std::strcmp(name, "Map") == 0 ? 3 : std::strcmp(name, "Set") == 0 ? 2 : 0;
  if (stride == 0) return -1;
  const uint32_t table = facts.namedTarget(nodeIndex, model.edgeInternalType, "table");
  if (table == kNone) return -1;
  int64_t first = -1;
  for (uint32_t edgeIndex = facts.firstEdge(table); edgeIndex < facts.edgesEnd(table); edgeIndex += facts.edgeStep()) {
    const int64_t slot =
        facts.isEdgeType(edgeIndex, model.edgeInternalType) ? slotNumber(facts.edgeName(edgeIndex)) : -1;
    if (slot >= 0 && (first < 0 || slot < first)) first = slot;
  }
  if (first < 0) return 0;
  // The slots of one entry are one run of `stride` numbers from the first;
  // the edges come in slot order.
  int64_t entries = 0;
  int64_t lastEntry = -1;
  for (uint32_t edgeIndex = facts.firstEdge(table); edgeIndex < facts.edgesEnd(table); edgeIndex += facts.edgeStep()) {
    const int64_t slot =
        facts.isEdgeType(edgeIndex, model.edgeInternalType) ? slotNumber(facts.edgeName(edgeIndex)) : -1;
    if (slot < 0) continue;
    const int64_t entry = (slot - first) / stride;
    if (entry != lastEntry) ++entries;
    lastEntry = entry;
  }
  return entries;
}

// An earlier snapshot's collections by node id.
struct Collection {
  uint64_t id;
  uint64_t entries;
  uint64_t retainedSize;

  bool operator<(const Collection& other) const { return id < other.id; }
};

std::vector<Collection> collectionsById(const HeapFacts& facts) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  std::vector<Collection> collections;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    const int64_t entries = entriesOf(facts, nodeIndex);
    if (entries < 0) continue;
    collections.push_back(
        {model.nodeId(nodeIndex), static_cast<uint64_t>(entries), facts.reader().retainedSize(nodeIndex)});
  }
  std::sort(collections.begin(), collections.end());
  return collections;
}

// A step of a path: the holder's edge, as its type and name (or number) read.
struct Step {
  const char* type;
  const char* name;  // null for a numbered edge
  uint32_t number;
};

// The steps from the root to `nodeIndex` over shortest-path holders;
// empty when they do not lead back to the root.
std::vector<Step> pathOf(HeapFacts& facts, uint32_t nodeIndex) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  std::vector<Step> steps;
  queries::Link link{};
  while (nodeIndex != model.rootNodeIndex) {
    // Each step is one closer to the roots, so no walk is longer than the nodes.
    if (steps.size() > model.nodeCount) return {};
    // A root that the distances start from hangs off the root itself.
    if (!facts.reader().closestHolder(nodeIndex, link)) {
      link = {model.rootNodeIndex, facts.reader().firstEdgeTo(model.rootNodeIndex, nodeIndex)};
      if (link.edgeIndex == queries::NodeReader::kNotFound) return {};
    }
    const uint32_t edgeIndex = link.edgeIndex;
    const char* name = facts.edgeName(edgeIndex);
    const uint32_t number = model.containmentEdges[edgeIndex + model.edgeNameOffset];
    steps.push_back({model.edgeTypes[facts.reader().edgeTypeWord(edgeIndex)], name, number});
    nodeIndex = link.holderIndex;
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// The node that `steps` lead to from the root of another snapshot's model,
// or kNone where one has no such edge.
uint32_t follow(const HeapFacts& facts, const std::vector<Step>& steps) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  uint32_t nodeIndex = model.rootNodeIndex;
  for (const Step& step : steps) {
    uint32_t next = kNone;
    for (uint32_t edgeIndex = facts.firstEdge(nodeIndex); edgeIndex < facts.edgesEnd(nodeIndex) && next == kNone;
         edgeIndex += facts.edgeStep()) {
      if (std::strcmp(model.edgeTypes[facts.reader().edgeTypeWord(edgeIndex)], step.type) != 0) continue;
      const char* name = facts.edgeName(edgeIndex);
      const bool same =
          step.name != nullptr
              ? name != nullptr && std::strcmp(name, step.name) == 0
              : name == nullptr && model.containmentEdges[edgeIndex + model.edgeNameOffset] == step.number;
      if (same) next = facts.target(edgeIndex);
    }
    if (next == kNone) return kNone;
    nodeIndex = next;
  }
  return nodeIndex;
}

std::string entriesText(uint64_t entries) { return std::to_string(entries) + (entries == 1 ? " entry" : " entries"); }

}  // namespace

void findCollections(HeapFacts& facts, const std::vector<snapshot::JSHeapSnapshot*>& earlier, uint32_t limit,
                     std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  std::vector<std::vector<Collection>> before;
  std::vector<std::unique_ptr<HeapFacts>> earlierFacts;
  for (snapshot::JSHeapSnapshot* snapshot : earlier) {
    earlierFacts.push_back(std::make_unique<HeapFacts>(*snapshot));
    before.push_back(collectionsById(*earlierFacts.back()));
  }
  std::vector<Candidate> unbounded;
  std::vector<Candidate> large;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    const int64_t counted = entriesOf(facts, nodeIndex);
    if (counted <= 0) continue;
    const auto entries = static_cast<uint64_t>(counted);
    const uint64_t retained = facts.reader().retainedSize(nodeIndex);
    std::vector<findings::Holding> steps;
    bool grows = !before.empty();
    std::optional<std::vector<Step>> path;  // found once, when an id is not matched
    for (size_t at = 0; at < before.size() && grows; ++at) {
      const Collection wanted{model.nodeId(nodeIndex), 0, 0};
      const auto found = std::lower_bound(before[at].begin(), before[at].end(), wanted);
      std::optional<findings::Holding> step;
      if (found != before[at].end() && found->id == wanted.id) {
        step = findings::Holding{found->retainedSize, found->entries};
      } else if (entries >= kPathMatchEntries) {
        // Ids change between processes: the collection at the same path, of the same class.
        if (!path) path = pathOf(facts, nodeIndex);
        const HeapFacts& then = *earlierFacts[at];
        const uint32_t same = path->empty() ? kNone : follow(then, *path);
        const int64_t thenEntries = same == kNone ? -1 : entriesOf(then, same);
        if (thenEntries >= 0 && std::strcmp(then.nameOf(same), facts.nameOf(nodeIndex)) == 0) {
          step = findings::Holding{then.reader().retainedSize(same), static_cast<uint64_t>(thenEntries)};
        }
      }
      if (!step || (!steps.empty() && step->entries <= steps.back().entries)) grows = false;
      if (step) steps.push_back(*step);
    }
    grows = grows && steps.size() == before.size() && entries > steps.back().entries &&
            entries - steps.front().entries >= kLeastGrowth;
    if (!grows && (entries < kManyEntries || retained < kLeastBytes)) continue;
    const uint32_t holder = facts.closestHolder(nodeIndex);
    if (holder == kNone) continue;
    Candidate candidate;
    candidate.kind = "collections";
    candidate.culprit = nodeIndex;
    facts.appendEdgesTo(facts.ownerOf(holder), nodeIndex, candidate.cutEdges);
    if (candidate.cutEdges.empty()) facts.appendEdgesTo(holder, nodeIndex, candidate.cutEdges);
    candidate.count = entries;
    candidate.estimate = retained;
    std::string why =
        std::string(facts.nameOf(nodeIndex)) + " of " + entriesText(entries) + ", " + sizeText(retained) + " retained";
    if (grows) {
      why += "; entries ";
      for (const findings::Holding& step : steps) why += std::to_string(step.entries) + " \xE2\x86\x92 ";
      why += std::to_string(entries) + ": grows in every step (unbounded)";
      steps.push_back({retained, entries});
      candidate.perSnapshot = std::move(steps);
    }
    candidate.why = std::move(why);
    (grows ? unbounded : large).push_back(std::move(candidate));
  }
  // The unbounded ones first: they are what the snapshots were taken for.
  keepLargest(unbounded, limit);
  keepLargest(large, limit == 0 ? 0 : limit - std::min<uint32_t>(limit, static_cast<uint32_t>(unbounded.size())));
  if (limit != 0 && unbounded.size() >= limit) large.clear();
  for (Candidate& candidate : unbounded) into.push_back(std::move(candidate));
  for (Candidate& candidate : large) into.push_back(std::move(candidate));
}

}  // namespace diagnose
}  // namespace ovrelin
