#include "object_queries.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "node_reader.h"

namespace ovrelin {
namespace queries {

namespace {

// A node and its rank, so that sorting reads no other array: larger sizes
// first, equal sizes by ascending id; the node index breaks the ties of
// duplicate ids, so that every run gives the same list.
struct RankedNode {
  uint64_t size;
  uint64_t id;
  uint32_t nodeIndex;
};

RankedNode rankBySize(uint64_t size, uint64_t id, uint32_t nodeIndex) { return {size, id, nodeIndex}; }

bool ranksBefore(const RankedNode& a, const RankedNode& b) {
  if (a.size != b.size) return a.size > b.size;
  return a.id != b.id ? a.id < b.id : a.nodeIndex < b.nodeIndex;
}

// Keeps the `limit` nodes that rank first of those offered, or all of them
// when `limit` is 0. While the limit binds, the kept ones form a heap whose
// front ranks last, so each offer costs O(log limit).
class TopNodes {
 public:
  TopNodes(uint32_t limit, uint32_t expected) : limit_(limit) {
    kept_.reserve(limit_ == 0 ? expected : std::min(limit_, expected));
  }

  void offer(const RankedNode& node) {
    if (limit_ == 0) {
      kept_.push_back(node);
    } else if (kept_.size() < limit_) {
      kept_.push_back(node);
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore);
    } else if (ranksBefore(node, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), ranksBefore);
      kept_.back() = node;
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore);
    }
  }

  // How many are kept so far.
  size_t size() const { return kept_.size(); }

  // The node indexes in rank order.
  std::vector<uint32_t> take() {
    std::sort(kept_.begin(), kept_.end(), ranksBefore);
    std::vector<uint32_t> nodeIndexes;
    nodeIndexes.reserve(kept_.size());
    for (const RankedNode& node : kept_) nodeIndexes.push_back(node.nodeIndex);
    std::vector<RankedNode>().swap(kept_);
    return nodeIndexes;
  }

 private:
  uint32_t limit_;
  std::vector<RankedNode> kept_;
};

// Decides, once per class key, whether a node's class name is the one asked
// for: object and native nodes by their name's string, the others by type.
class ClassNameMatcher {
 public:
  ClassNameMatcher(NodeReader& reader, const std::string& className, const snapshot::ClassKeys* keys)
      : reader_(reader),
        className_(className),
        keys_(keys),
        byName_(reader.model().strings.size(), kUnknown),
        byType_(reader.model().nodeTypes.size() + 1, kUnknown) {}

  bool matches(uint32_t nodeIndex) {
    if (keys_ != nullptr) {
      // A key of the query's own names its class; the others are the model's.
      const auto named = keys_->names.find(keys_->byOrdinal[reader_.ordinal(nodeIndex)]);
      if (named != keys_->names.end()) return named->second == className_;
    }
    const snapshot::JSHeapSnapshot& model = reader_.model();
    const uint32_t type = reader_.typeWord(nodeIndex);
    int8_t* known;
    if (type == static_cast<uint32_t>(model.nodeObjectType) || type == static_cast<uint32_t>(model.nodeNativeType)) {
      known = &byName_[reader_.nameWord(nodeIndex)];
    } else {
      // Every type outside the list has the same class name, "(N/A)".
      known = &byType_[std::min<size_t>(type, model.nodeTypes.size())];
    }
    if (*known == kUnknown) *known = reader_.className(nodeIndex) == className_ ? kYes : kNo;
    return *known == kYes;
  }

 private:
  static constexpr int8_t kUnknown = -1;
  static constexpr int8_t kNo = 0;
  static constexpr int8_t kYes = 1;

  NodeReader& reader_;
  const std::string& className_;
  const snapshot::ClassKeys* keys_;
  std::vector<int8_t> byName_;
  std::vector<int8_t> byType_;
};

// The class table's test: page-owned (when asked and the flags say so), and
// of a size, or native.
bool countsInClassTable(const NodeReader& reader, uint32_t nodeIndex, Scope scope) {
  const snapshot::JSHeapSnapshot& model = reader.model();
  if (scope != Scope::All && !model.flags.empty() &&
      (model.flags[reader.ordinal(nodeIndex)] & snapshot::nodeFlagPageObject) == 0) {
    return false;
  }
  return reader.selfSize(nodeIndex) != 0 || reader.typeWord(nodeIndex) == static_cast<uint32_t>(model.nodeNativeType);
}

// The answer's objects once chosen, when `limits` leaves room for them and
// their texts.
std::optional<api::Failure> objectsRefusal(const NodeReader& reader, const std::vector<uint32_t>& nodeIndexes,
                                           const api::AnswerLimits& limits) {
  uint64_t textBytes = 0;
  for (uint32_t nodeIndex : nodeIndexes) textBytes += reader.objectTextBytes(nodeIndex);
  return limits.refusal(nodeIndexes.size(), textBytes);
}

}  // namespace

api::Result<ClassObjects> objectsOfClass(snapshot::JSHeapSnapshot& model, const std::string& className, Scope scope,
                                         ObjectOrder order, uint32_t limit, const snapshot::ClassKeys* keys,
                                         const SourceLocations* locations, const api::AnswerLimits& limits) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  NodeReader reader(model, locations);
  ClassNameMatcher matcher(reader, className, keys);
  TopNodes top(limit, 0);
  ClassObjects result;
  result.className = className;
  // Past this many, the answer would not fit whatever its texts.
  const uint64_t mostRecords = limits.mostRecords();
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!countsInClassTable(reader, nodeIndex, scope) || !matcher.matches(nodeIndex)) continue;
    ++result.count;
    const uint64_t size = order == ObjectOrder::SelfSize ? reader.selfSize(nodeIndex) : reader.retainedSize(nodeIndex);
    top.offer(rankBySize(size, reader.id(nodeIndex), nodeIndex));
    if (top.size() > mostRecords) return *limits.refusal(top.size());
  }
  const std::vector<uint32_t> nodeIndexes = top.take();
  if (std::optional<api::Failure> refused = objectsRefusal(reader, nodeIndexes, limits)) return *refused;
  result.objects.reserve(nodeIndexes.size());
  for (uint32_t nodeIndex : nodeIndexes) result.objects.push_back(reader.object(nodeIndex));
  return result;
}

api::Result<std::vector<LargestObject>> largestObjects(snapshot::JSHeapSnapshot& model, uint32_t limit,
                                                       const SourceLocations* locations,
                                                       const api::AnswerLimits& limits) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  NodeReader reader(model, locations);
  const uint32_t gcRoots = reader.gcRootsIndex();
  const uint32_t syntheticType = static_cast<uint32_t>(model.nodeSyntheticType);
  // Every node but the root and "(GC roots)" may be listed.
  const uint64_t listed = limit == 0 ? model.nodeCount : std::min(limit, model.nodeCount);
  if (listed > limits.mostRecords()) return *limits.refusal(listed);
  TopNodes top(limit, model.nodeCount);
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (nodeIndex == model.rootNodeIndex || nodeIndex == gcRoots || reader.typeWord(nodeIndex) == syntheticType) {
      continue;
    }
    top.offer(rankBySize(reader.retainedSize(nodeIndex), reader.id(nodeIndex), nodeIndex));
  }
  const std::vector<uint32_t> nodeIndexes = top.take();
  if (std::optional<api::Failure> refused = objectsRefusal(reader, nodeIndexes, limits)) return *refused;
  std::vector<LargestObject> result;
  result.reserve(nodeIndexes.size());
  for (uint32_t nodeIndex : nodeIndexes) {
    LargestObject entry;
    entry.object = reader.object(nodeIndex);
    const uint32_t dominatorOrdinal = (*model.dominatorsTree)[reader.ordinal(nodeIndex)];
    entry.dominatorId = reader.id(dominatorOrdinal * model.nodeFieldCount);
    result.push_back(std::move(entry));
  }
  return result;
}

namespace {

// The `limit` largest of `nodeIndexes` (of `reader`'s model), by node index.
std::vector<uint32_t> largestOf(const NodeReader& reader, const std::vector<uint32_t>& nodeIndexes, uint32_t limit) {
  TopNodes top(limit, static_cast<uint32_t>(nodeIndexes.size()));
  for (const uint32_t nodeIndex : nodeIndexes) {
    top.offer(rankBySize(reader.retainedSize(nodeIndex), reader.id(nodeIndex), nodeIndex));
  }
  return top.take();
}

std::vector<ObjectInfo> objectsAt(NodeReader& reader, const std::vector<uint32_t>& nodeIndexes) {
  std::vector<ObjectInfo> objects;
  objects.reserve(nodeIndexes.size());
  for (const uint32_t nodeIndex : nodeIndexes) objects.push_back(reader.object(nodeIndex));
  return objects;
}

}  // namespace

api::Result<ClassChanges> classChanges(snapshot::JSHeapSnapshot& older, snapshot::JSHeapSnapshot& newer,
                                       const snapshot::OwnedSnapshotDiff& diff, const std::string& className,
                                       uint32_t limit, const SourceLocations* olderLocations,
                                       const SourceLocations* newerLocations, const api::AnswerLimits& limits) {
  if (!isAnalysed(older) || !isAnalysed(newer)) return api::Failure::of(FailureKind::NotAnalysed);
  ClassChanges result;
  result.className = className;
  const auto found = diff.find(className);
  if (found == diff.end()) return result;
  const snapshot::Diff& changes = *found->second;
  result.newCount = changes.addedCount;
  result.deletedCount = changes.removedCount;
  NodeReader newerReader(newer, newerLocations);
  NodeReader olderReader(older, olderLocations);
  const std::vector<uint32_t> added = largestOf(newerReader, changes.addedIndexes, limit);
  const std::vector<uint32_t> deleted = largestOf(olderReader, changes.deletedIndexes, limit);
  if (auto refused = objectsRefusal(newerReader, added, limits)) return *refused;
  if (auto refused = objectsRefusal(olderReader, deleted, limits)) return *refused;
  result.newObjects = objectsAt(newerReader, added);
  result.deletedObjects = objectsAt(olderReader, deleted);
  return result;
}

api::Result<HeapStatistics> heapStatistics(snapshot::JSHeapSnapshot& model, uint64_t extraNativeBytes) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  const snapshot::Statistics byType = model.statisticsByType();
  HeapStatistics result;
  result.totalSize = byType.total;
  result.objectCount = model.nodeCount;
  result.nativeSize = byType.nativeSize;
  result.codeSize = byType.codeSize;
  result.stringsSize = byType.stringsSize;
  result.jsArraysSize = byType.jsArraysSize;
  result.systemSize = byType.systemSize;
  result.otherSize = static_cast<int64_t>(byType.total) - static_cast<int64_t>(byType.nativeSize) -
                     static_cast<int64_t>(byType.codeSize) - static_cast<int64_t>(byType.stringsSize) -
                     static_cast<int64_t>(byType.jsArraysSize) - static_cast<int64_t>(byType.systemSize);
  result.extraNativeBytes = extraNativeBytes;
  return result;
}

}  // namespace queries
}  // namespace ovrelin
