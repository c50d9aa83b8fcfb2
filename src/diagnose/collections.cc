// The collections detector: Maps, Sets and arrays by their entries and what
// they retain; across snapshots of one process, matched by node id, those
// whose entries grow in every step.
//
// Entries are counted from the edges, which exist for entries that are
// objects: an array's element edges; a Map's or Set's table slots, numbered
// edges of its OrderedHashMap (three slots per entry: key, value, chain)
// or OrderedHashSet (two: key, chain). An entry whose key and value are
// both small integers has no edge and is not counted.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// A collection this large is listed on one snapshot.
constexpr uint64_t kManyEntries = 1000;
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

std::vector<Collection> collectionsById(snapshot::JSHeapSnapshot& model) {
  HeapFacts facts(model);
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

std::string entriesText(uint64_t entries) { return std::to_string(entries) + (entries == 1 ? " entry" : " entries"); }

}  // namespace

void findCollections(HeapFacts& facts, const std::vector<snapshot::JSHeapSnapshot*>& earlier, uint32_t limit,
                     std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  std::vector<std::vector<Collection>> before;
  for (snapshot::JSHeapSnapshot* snapshot : earlier) before.push_back(collectionsById(*snapshot));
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
    for (const std::vector<Collection>& collections : before) {
      const Collection wanted{model.nodeId(nodeIndex), 0, 0};
      const auto found = std::lower_bound(collections.begin(), collections.end(), wanted);
      if (found == collections.end() || found->id != wanted.id) {
        grows = false;
        break;
      }
      if (!steps.empty() && found->entries <= steps.back().entries) grows = false;
      steps.push_back({found->retainedSize, found->entries});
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
