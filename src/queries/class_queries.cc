/*
 * Builds the class tables, the reports of detached nodes and allocation sites, and the diffs of
 * two snapshots. The queries take their class naming from classKeys, where null stands for the
 * model's own keys, and lend that pointer to the aggregation. allocationSites and grownObjects
 * then walk the node indexes of each class, the one to form groups, the other to pick a single
 * object. Queries that return api::Result fail when the snapshot lacks what they need, or when the
 * records or text bytes of the answer pass the snapshot's limits.
 */
#include "class_queries.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "../api/api.h"
#include "../worker/heap_snapshot_node.h"
#include "dom_class.h"
#include "node_reader.h"

namespace ovrelin {
namespace queries {

namespace {

// Accepts the nodes whose detachedness word says detached.
class DetachedNodeFilter : public snapshot::HeapSnapshotNodeFilter {
 public:
  // Keeps a reference to the node words, so the model must outlive the filter. The offset is
  // unsigned here, which is why detachedClasses asks hasDetachedness() before it casts one.
  DetachedNodeFilter(const std::vector<uint32_t>& nodes, uint32_t offset) : nodes_(nodes), offset_(offset) {}
  bool operator()(snapshot::HeapSnapshotNode* node) override { return nodes_[node->nodeIndex + offset_] == kDetached; }

 private:
  const std::vector<uint32_t>& nodes_;
  uint32_t offset_;
};

// A node's class key and name under `keys`, or the model's own without.
uint32_t classKeyOf(const snapshot::ClassKeys* keys, snapshot::HeapSnapshotNode& node) {
  // byOrdinal has one key per node and is indexed by ordinal, not by the node's word index.
  return keys != nullptr ? keys->byOrdinal[node.ordinal()] : static_cast<uint32_t>(node.classIndex());
}

std::string classNameOf(const snapshot::ClassKeys* keys, uint32_t key, snapshot::HeapSnapshotNode& node) {
  if (keys != nullptr) {
    // `names` need not hold every key; one that is absent falls back to the node's own class name.
    const auto named = keys->names.find(key);
    if (named != keys->names.end()) return named->second;
  }
  return node.className();
}

std::string locationText(const SourceLocation& location) {
  return location.script + ":" + std::to_string(location.line) + ":" + std::to_string(location.column);
}

// `keys` (the model's own when null) with each located object apart by its
// location: one new key per class key and location.
std::unique_ptr<snapshot::ClassKeys> splitByLocation(snapshot::JSHeapSnapshot& model, const SourceLocations& locations,
                                                     std::unique_ptr<snapshot::ClassKeys> keys) {
  const uint32_t objectType = static_cast<uint32_t>(model.nodeObjectType);
  // One node object serves for all nodes: setting its nodeIndex moves it.
  std::unique_ptr<snapshot::HeapSnapshotNode> node = model.createNode(0);
  auto splitKeys = std::make_unique<snapshot::ClassKeys>();
  // A copy, because the loop below still reads the old keys and may end by returning them.
  if (keys != nullptr) {
    *splitKeys = *keys;
  } else {
    // Every node starts with the model's key. These keys get no entry in `names`, so nodes that
    // are not split keep the model's names.
    splitKeys->byOrdinal.resize(model.nodeCount);
    for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
      node->nodeIndex = ordinal * model.nodeFieldCount;
      splitKeys->byOrdinal[ordinal] = static_cast<uint32_t>(node->classIndex());
    }
  }
  // The first key free: past the strings and the keys already named.
  uint32_t nextKey = static_cast<uint32_t>(model.strings.size());
  // With 500 strings and a highest named key of 520, the first new key is 521. A lower start could
  // merge a split class with an existing one.
  for (const auto& named : splitKeys->names) nextKey = std::max(nextKey, named.first + 1);
  // A class and a location make a key, named once: most objects share theirs.
  struct Place {
    // The script id takes part, so scripts that share a path are different places here; keyOfName
    // brings them together again.
    uint32_t key, scriptId, line, column;
    bool operator==(const Place& other) const {
      return key == other.key && scriptId == other.scriptId && line == other.line && column == other.column;
    }
  };
  struct PlaceHash {
    size_t operator()(const Place& place) const {
      // Packs the four 32-bit fields into two words. Without the multiplication below, all places
      // whose two words are equal would share one hash.
      const uint64_t high = static_cast<uint64_t>(place.key) << 32 | place.scriptId;
      const uint64_t low = static_cast<uint64_t>(place.line) << 32 | place.column;
      return std::hash<uint64_t>()(high * 0x9E3779B97F4A7C15ull ^ low);
    }
  };
  std::unordered_map<Place, uint32_t, PlaceHash> keyOfPlace;
  std::unordered_map<std::string, uint32_t> keyOfName;  // places of one name and script text share a key
  for (size_t record = 0; record < locations.size(); ++record) {
    const uint32_t ordinal = locations.nodeOrdinalAt(record);
    node->nodeIndex = ordinal * model.nodeFieldCount;
    // A location can also belong to a node of another type, such as a closure; those keep their
    // class.
    if (model.nodes[node->nodeIndex + model.nodeTypeOffset] != objectType) continue;
    // Read from the old keys, not from splitKeys, so a second record for the same node starts from
    // its original class and does not append a location to a name that has one.
    const uint32_t key = classKeyOf(keys.get(), *node);
    const SourceLocations::Place at = locations.placeAt(record);
    // The 0 only holds the slot until the key is known; it is replaced below before it is read.
    // The name is built just for the first object of a place, which saves the string work for the
    // others.
    const auto placed = keyOfPlace.try_emplace(Place{key, at.scriptId, at.line, at.column}, 0);
    if (placed.second) {
      std::string name = classNameOf(keys.get(), key, *node) + " (" + locationText(locations.locationAt(record)) + ")";
      // Scripts 3 and 4 with the same text give two places but one name, say `Foo (app.js:10:5)`.
      // The second insertion fails and returns the first one's key, so both places form one class.
      const auto named = keyOfName.emplace(std::move(name), nextKey);
      // nextKey advances only when the name is new. The text is taken from the map, since `name`
      // has been moved from.
      if (named.second) splitKeys->names.emplace(nextKey++, named.first->first);
      placed.first->second = named.first->second;
    }
    splitKeys->byOrdinal[ordinal] = placed.first->second;
  }
  // Nothing was split, so the caller gets its own keys back, null included.
  if (keyOfName.empty()) return keys;
  return splitKeys;
}

}  // namespace

std::unique_ptr<snapshot::ClassKeys> classKeys(api::AnalysedSnapshot& snapshot, ClassNaming naming) {
  std::unique_ptr<snapshot::ClassKeys> keys;
  if (naming.dom != ClassNaming::Model) {
    keys = std::make_unique<snapshot::ClassKeys>(
        domClassKeys(snapshot.model(), snapshot.detachednessOffset(), naming.dom == ClassNaming::DomMarkup));
    // No class renamed (no DOM element, as in Node.js snapshots): the model's own keys serve.
    if (keys->names.empty()) keys.reset();
  }
  // Runs after the DOM naming, so the location is appended to the DOM name where there is one.
  if (naming.byLocation) keys = splitByLocation(snapshot.model(), snapshot.locations(), std::move(keys));
  return keys;
}

ClassReport classes(api::AnalysedSnapshot& snapshot, Scope scope, ClassNaming naming) {
  ClassReport report;
  // The report carries the resolved scope, so its reader learns what Auto came to.
  report.scope = snapshot.resolve(scope);
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(snapshot, naming);
  report.classes = std::move(*api::extractAggregateInfo(snapshot.model(), report.scope, keys.get()));
  return report;
}

std::optional<api::Failure> classTablesRefusal(const api::AnalysedSnapshot& snapshot,
                                               std::initializer_list<const api::AggregateInfoTable*> tables,
                                               uint64_t moreRecords) {
  const AnswerSize size = classTablesSize(tables, moreRecords);
  return snapshot.answerLimits().refusal(size.records, size.textBytes);
}

AnswerSize classTablesSize(std::initializer_list<const api::AggregateInfoTable*> tables, uint64_t moreRecords) {
  AnswerSize size;
  size.records = moreRecords;
  for (const api::AggregateInfoTable* table : tables) {
    size.records += table->size();
    // Each name counts twice: one of 10 bytes adds 20.
    for (const auto& entry : *table) size.textBytes += 2 * entry.first.size();
  }
  return size;
}

api::Result<DetachedReport> detachedClasses(api::AnalysedSnapshot& snapshot, ClassNaming naming) {
  if (!snapshot.hasDetachedness()) return api::Failure::of(FailureKind::NoDetachedness);
  DetachedNodeFilter filter(snapshot.model().nodes, static_cast<uint32_t>(snapshot.detachednessOffset()));
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(snapshot, naming);
  // Detached nodes are owned by no page.
  std::unique_ptr<snapshot::Aggregates> classes =
      snapshot.model().aggregates(true, "detached", filter, Scope::All, keys.get());
  DetachedReport report;
  report.classes = std::move(*api::infoTable(*classes));
  // Checked once the table is built, as its size is not known earlier.
  if (std::optional<api::Failure> refused = classTablesRefusal(snapshot, {&report.classes})) return *refused;
  return report;
}

api::Result<AllocationSiteReport> allocationSites(api::AnalysedSnapshot& snapshot, Scope scope, ClassNaming naming) {
  // The frames put in the report point at the record's texts and not into this object, so they
  // outlive it but not the record.
  const AllocationStacks stacks(snapshot.record());
  if (!stacks.available()) return api::Failure::of(FailureKind::NoAllocationTraces);
  snapshot::JSHeapSnapshot& model = snapshot.model();
  AllocationSiteReport report;
  report.scope = snapshot.resolve(scope);
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(snapshot, naming);
  snapshot::PassThruNodeFilter allNodes;
  const std::unique_ptr<snapshot::Aggregates> classes =
      model.aggregates(false, "allocationSites", allNodes, report.scope, keys.get());
  const SourceLocations& locations = snapshot.locations();
  std::unordered_map<AllocationSite, size_t> groupOfSite;
  std::vector<uint32_t> firstNodeOfGroup;
  for (const auto& entry : classes->byClassName) {
    // Sites are told apart within one class only; a function that allocates two classes gets a
    // group in each.
    groupOfSite.clear();
    for (const uint32_t nodeIndex : entry.second->nodeIndexes) {
      const uint32_t traceNodeId = traceNodeIdOf(model, nodeIndex);
      // The size before the push is the index the new group will have: with 4 groups present, a
      // new site maps to 4. kNoAllocationSite is a key like the others, so the objects of a class
      // without a site share one group.
      const auto found = groupOfSite.emplace(stacks.siteOf(traceNodeId), report.groups.size());
      if (found.second) {
        // The stack is that of the group's first object; later ones share its top function but may
        // have other callers.
        report.groups.push_back({entry.first, 0, 0, locations.locationOf(nodeIndex), stacks.stackOf(traceNodeId)});
        firstNodeOfGroup.push_back(nodeIndex);
      }
      // Taken after the push, which may move the groups.
      AllocationSiteGroup& group = report.groups[found.first->second];
      ++group.count;
      group.shallowSize += model.nodeSelfSize(nodeIndex);
      // Code of several places is no one place.
      if (group.location && !locations.sameLocation(firstNodeOfGroup[found.first->second], nodeIndex)) {
        group.location.reset();
      }
    }
  }
  uint64_t records = 0;
  uint64_t textBytes = 0;
  for (const AllocationSiteGroup& group : report.groups) {
    // A group is one record and each of its frames another, so a stack of 3 makes 4.
    records += 1 + group.stack.size();
    textBytes += group.className.size() + (group.location ? group.location->script.size() : 0);
    for (const AllocationFrame& frame : group.stack) {
      textBytes += std::strlen(frame.functionName) + std::strlen(frame.scriptName);
    }
  }
  if (std::optional<api::Failure> refused = snapshot.answerLimits().refusal(records, textBytes)) return *refused;
  return report;
}

SnapshotDiffReport diffSnapshots(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer, Scope scope, bool objects,
                                 ClassNaming naming) {
  // Each snapshot needs its own keys: they are indexed by its ordinals, and new ones are numbered
  // from its string count.
  const std::unique_ptr<snapshot::ClassKeys> olderKeys = classKeys(older, naming);
  const std::unique_ptr<snapshot::ClassKeys> newerKeys = classKeys(newer, naming);
  SnapshotDiffReport report;
  // Not resolved here, unlike in classes(), so the caller must have settled Auto.
  report.scope = scope;
  report.classes = api::Ovrelin(older.model(), newer.model()).diff(scope, olderKeys.get(), newerKeys.get());
  if (objects) report.objects = std::make_unique<snapshot::OwnedSnapshotDiff>(objectDiff(older, newer, scope, naming));
  return report;
}

namespace {

// The retained size of each node of a snapshot by node id, for lookups by id.
class RetainedById {
 public:
  // The reader is used only during construction, so a temporary will do, as in grownObjects.
  explicit RetainedById(const NodeReader& reader) {
    const snapshot::JSHeapSnapshot& model = reader.model();
    entries_.reserve(model.nodeCount);
    for (uint32_t nodeIndex = 0; nodeIndex < model.nodesLength(); nodeIndex += model.nodeFieldCount) {
      entries_.push_back({reader.id(nodeIndex), reader.retainedSize(nodeIndex)});
    }
    // Pairs order by id and then by size, so of two nodes with one id the smaller comes first.
    std::sort(entries_.begin(), entries_.end());
  }

  // The retained size of the first node with `id`, if any has it.
  std::optional<uint64_t> find(uint64_t id) const {
    // 0 is the least size, so the search lands on the first entry of the id even when that entry's
    // size is 0.
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), Entry{id, 0});
    if (found == entries_.end() || found->first != id) return std::nullopt;
    return found->second;
  }

 private:
  using Entry = std::pair<uint64_t, uint64_t>;  // id, retained size
  std::vector<Entry> entries_;
};

}  // namespace

api::Result<std::vector<GrownObject>> grownObjects(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer,
                                                   Scope scope, ClassNaming naming) {
  // Retained sizes are read from both snapshots, so both must be analysed.
  if (!isAnalysed(older.model()) || !isAnalysed(newer.model())) return api::Failure::of(FailureKind::NotAnalysed);
  const RetainedById before(NodeReader(older.model()));
  NodeReader reader(newer.model(), &newer.locations());
  const std::unique_ptr<snapshot::ClassKeys> keys = classKeys(newer, naming);
  snapshot::PassThruNodeFilter allNodes;
  const std::unique_ptr<snapshot::Aggregates> classes =
      newer.model().aggregates(false, "grownObjects", allNodes, scope, keys.get());
  // At most an object a class, named as its class is.
  uint64_t textBytes = 0;
  for (const auto& entry : classes->byClassName) textBytes += 2 * entry.first.size();
  if (auto refused = newer.answerLimits().refusal(classes->byClassName.size(), textBytes)) return *refused;
  std::vector<GrownObject> result;
  result.reserve(classes->byClassName.size());
  for (const auto& entry : classes->byClassName) {
    GrownObject grown;
    grown.className = entry.first;
    uint32_t best = NodeReader::kNotFound;
    for (const uint32_t nodeIndex : entry.second->nodeIndexes) {
      const std::optional<uint64_t> retainedBefore = before.find(reader.id(nodeIndex));
      // Counted before the comparison below can skip the node, so every new object counts, not
      // just the chosen one.
      if (!retainedBefore) ++grown.newObjects;
      // Signed, because an object may shrink: 300 before and 100 now gives -200, which unsigned
      // sizes would turn into a huge growth. A new object starts from 0.
      const int64_t growth =
          static_cast<int64_t>(reader.retainedSize(nodeIndex)) - static_cast<int64_t>(retainedBefore.value_or(0));
      // The first node is taken whatever its growth, so a class that only shrank still gets an
      // object. Later a node must grow more, or as much with a smaller id: with 64 each, id 7
      // replaces 21 but not the reverse.
      if (best != NodeReader::kNotFound &&
          (growth < grown.growth || (growth == grown.growth && reader.id(nodeIndex) >= reader.id(best)))) {
        continue;
      }
      best = nodeIndex;
      grown.growth = growth;
      grown.isNew = !retainedBefore;
    }
    // A class without nodes has no object to show and is left out.
    if (best == NodeReader::kNotFound) continue;
    // Built only for the winner, which spares making an ObjectInfo for each node.
    grown.object = reader.object(best);
    result.push_back(std::move(grown));
  }
  return result;
}

snapshot::OwnedSnapshotDiff objectDiff(api::AnalysedSnapshot& older, api::AnalysedSnapshot& newer, Scope scope,
                                       ClassNaming naming) {
  const std::unique_ptr<snapshot::ClassKeys> olderKeys = classKeys(older, naming);
  const std::unique_ptr<snapshot::ClassKeys> newerKeys = classKeys(newer, naming);
  const snapshot::OwnedAggregatesForDiff base = older.model().buildAggregatesForDiff(scope, olderKeys.get());
  snapshot::AggregatesForDiff borrowed;
  // `borrowed` holds bare pointers into `base`, which must therefore live until buildSnapshotDiff
  // returns.
  for (const auto& entry : base) borrowed.emplace(entry.first, entry.second.get());
  return newer.model().buildSnapshotDiff(borrowed, scope, newerKeys.get());
}

}  // namespace queries
}  // namespace ovrelin
