#include "object_queries.h"

#include <algorithm>
#include <utility>

#include "node_reader.h"

namespace ovrelin {
namespace queries {

namespace {

// Keeps the `limit` node indexes that rank first of those offered, or all of
// them when `limit` is 0. While the limit binds, the kept ones form a heap
// whose front ranks last, so each offer costs O(log limit).
template <typename RanksBefore>
class TopNodes {
 public:
  TopNodes(uint32_t limit, uint32_t expected, RanksBefore ranksBefore)
      : limit_(limit), ranksBefore_(std::move(ranksBefore)) {
    kept_.reserve(limit_ == 0 ? expected : std::min(limit_, expected));
  }

  void offer(uint32_t nodeIndex) {
    if (limit_ == 0) {
      kept_.push_back(nodeIndex);
    } else if (kept_.size() < limit_) {
      kept_.push_back(nodeIndex);
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore_);
    } else if (ranksBefore_(nodeIndex, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), ranksBefore_);
      kept_.back() = nodeIndex;
      std::push_heap(kept_.begin(), kept_.end(), ranksBefore_);
    }
  }

  // In rank order.
  std::vector<uint32_t> take() {
    std::sort(kept_.begin(), kept_.end(), ranksBefore_);
    return std::move(kept_);
  }

 private:
  uint32_t limit_;
  RanksBefore ranksBefore_;
  std::vector<uint32_t> kept_;
};

// Larger sizes first; equal sizes by ascending id, then node index, so that
// every order is total and every run gives the same list.
auto bySizeThenId(const NodeReader& reader, ObjectOrder order) {
  return [&reader, order](uint32_t a, uint32_t b) {
    const uint32_t sizeA = order == ObjectOrder::SelfSize ? reader.selfSize(a) : reader.retainedSize(a);
    const uint32_t sizeB = order == ObjectOrder::SelfSize ? reader.selfSize(b) : reader.retainedSize(b);
    if (sizeA != sizeB) return sizeA > sizeB;
    const uint32_t idA = reader.id(a);
    const uint32_t idB = reader.id(b);
    if (idA != idB) return idA < idB;
    return a < b;
  };
}

// Decides, once per class key, whether a node's class name is the one asked
// for: object and native nodes by their name's string, the others by type.
class ClassNameMatcher {
 public:
  ClassNameMatcher(NodeReader& reader, const std::string& className)
      : reader_(reader),
        className_(className),
        byName_(reader.model().strings.size(), kUnknown),
        byType_(reader.model().nodeTypes.size() + 1, kUnknown) {}

  bool matches(uint32_t nodeIndex) {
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
  std::vector<int8_t> byName_;
  std::vector<int8_t> byType_;
};

// The class table's test: page-owned (when asked and the flags say so), and
// of a size, or native.
bool countsInClassTable(const NodeReader& reader, uint32_t nodeIndex, ObjectScope scope) {
  const snapshot::JSHeapSnapshot& model = reader.model();
  if (scope == ObjectScope::Page && !model.flags.empty() &&
      (model.flags[reader.ordinal(nodeIndex)] & snapshot::nodeFlagPageObject) == 0) {
    return false;
  }
  return reader.selfSize(nodeIndex) != 0 || reader.typeWord(nodeIndex) == static_cast<uint32_t>(model.nodeNativeType);
}

}  // namespace

QueryResult<ClassObjects> objectsOfClass(snapshot::JSHeapSnapshot& model, const std::string& className,
                                         ObjectScope scope, ObjectOrder order, uint32_t limit) {
  if (!isAnalysed(model)) return QueryResult<ClassObjects>::failure(kNotAnalysedMessage);
  NodeReader reader(model);
  ClassNameMatcher matcher(reader, className);
  TopNodes<decltype(bySizeThenId(reader, order))> top(limit, 0, bySizeThenId(reader, order));
  ClassObjects result;
  result.className = className;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!countsInClassTable(reader, nodeIndex, scope) || !matcher.matches(nodeIndex)) continue;
    ++result.count;
    top.offer(nodeIndex);
  }
  for (uint32_t nodeIndex : top.take()) result.objects.push_back(reader.object(nodeIndex));
  return QueryResult<ClassObjects>::success(std::move(result));
}

QueryResult<std::vector<LargestObject>> largestObjects(snapshot::JSHeapSnapshot& model, uint32_t limit) {
  using Result = QueryResult<std::vector<LargestObject>>;
  if (!isAnalysed(model)) return Result::failure(kNotAnalysedMessage);
  NodeReader reader(model);
  const uint32_t gcRoots = reader.gcRootsIndex();
  const uint32_t syntheticType = static_cast<uint32_t>(model.nodeSyntheticType);
  TopNodes<decltype(bySizeThenId(reader, ObjectOrder::RetainedSize))> top(
      limit, model.nodeCount, bySizeThenId(reader, ObjectOrder::RetainedSize));
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (nodeIndex == model.rootNodeIndex || nodeIndex == gcRoots || reader.typeWord(nodeIndex) == syntheticType) {
      continue;
    }
    top.offer(nodeIndex);
  }
  std::vector<LargestObject> result;
  for (uint32_t nodeIndex : top.take()) {
    LargestObject entry;
    entry.object = reader.object(nodeIndex);
    const uint32_t dominatorOrdinal = (*model.dominatorsTree)[reader.ordinal(nodeIndex)];
    entry.dominatorId = reader.id(dominatorOrdinal * model.nodeFieldCount);
    result.push_back(std::move(entry));
  }
  return Result::success(std::move(result));
}

QueryResult<HeapStatistics> heapStatistics(const snapshot::HeapSnapshot& model) {
  if (!isAnalysed(model)) return QueryResult<HeapStatistics>::failure(kNotAnalysedMessage);
  const snapshot::Statistics& pipeline = *model.statistics;
  HeapStatistics result;
  result.totalSize = pipeline.total;
  result.objectCount = model.nodeCount;
  result.nativeSize = pipeline.nativeSize;
  result.codeSize = pipeline.codeSize;
  result.stringsSize = pipeline.stringsSize;
  result.jsArraysSize = pipeline.jsArraysSize;
  result.systemSize = pipeline.systemSize;
  result.otherSize = static_cast<int64_t>(pipeline.total) - pipeline.nativeSize - pipeline.codeSize -
                     pipeline.stringsSize - pipeline.jsArraysSize - pipeline.systemSize;
  return QueryResult<HeapStatistics>::success(result);
}

}  // namespace queries
}  // namespace ovrelin
