// The heap graph model over a raw snapshot record.
//
// Nodes and edges are runs of 32-bit words in flat arrays, never objects. A
// node's index is the position of its first word in `nodes`; its ordinal is
// index / nodeFieldCount, and every per-node array is indexed by ordinal. An
// edge's index is the position of its first word in `containmentEdges`; its
// to_node word holds the target's node index. The root is node index 0.
//
// initialize() validates the meta description and the graph data, sizes the
// derived arrays once and runs the pipeline, the table of steps in
// src/graph/pipeline.h: edge indexes and retainers, node flags, distances,
// dominator tree, retained sizes, dominated nodes, statistics and samples.
// The analyses beyond the model's own (the retention graph and its search,
// the dominators, the threaded steps) are free functions in src/graph/, over
// a read-only graph; the steps here call them. Every step is linear or close
// to linear in nodes plus edges.
#ifndef OVRELIN_WORKER_HEAP_SNAPSHOT_H_
#define OVRELIN_WORKER_HEAP_SNAPSHOT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../common.h"
#include "../diagnostics.h"
#include "../parser/rapidjson_saxparser.h"
#include "../scope.h"
#include "../util.h"

namespace ovrelin {
namespace graph {
class HeapGraph;
class Pipeline;
struct ClassRetainedSizes;
struct RetentionDfs;
struct RetentionGraph;
}  // namespace graph

namespace snapshot {

class HeapSnapshot;
class HeapSnapshotNode;
class HeapSnapshotEdge;
class HeapSnapshotRetainerEdge;
class HeapSnapshotNodeIterator;

struct HeapSnapshotProgress {
  bool verbose = false;  // print each pipeline step's name to standard error
  // Show the snapshot's names in the reports on standard error terminal-safe
  // (the host programs); off, they are written as read, as aggregate() does.
  bool terminalSafeNames = false;
  // Where the reports of unreachable nodes go; null: standard error.
  Diagnostics* diagnostics = nullptr;
  // Told each pipeline step's name, when set (a progress display).
  std::function<void(const char*)> onStep;
};

struct HeapSnapshotProgressEvent {
  static const char* const Update;
  static const char* const BrokenSnapshot;
};

// Node flag bits.
constexpr uint32_t nodeFlagQueriable = 1;
constexpr uint32_t nodeFlagDetachedDOMTreeNode = 2;
constexpr uint32_t nodeFlagPageObject = 4;

// A copy of the flags and the bit that marks a user (page-owned) object.
struct UserObjectsMapAndFlag {
  std::vector<uint32_t> map;
  uint32_t flag = 0;

  // Empty map: every node counts as a user object.
  bool isUserObject(uint32_t ordinal) const { return map.empty() || (map[ordinal] & flag) != 0; }
};

// The page-owned bits as the analyses read them, without copying them.
struct UserObjectsView {
  const uint32_t* map = nullptr;  // null: no map, so every node is a user object
  uint32_t flag = 0;

  bool hasMap() const { return map != nullptr; }
  bool isUserObject(uint32_t ordinal) const { return map == nullptr || (map[ordinal] & flag) != 0; }
};

struct PostOrderResult {
  std::unique_ptr<std::vector<uint32_t>> postOrderIndex2NodeOrdinal;
  std::unique_ptr<std::vector<uint32_t>> nodeOrdinal2PostOrderIndex;
};

// Lines describing nodes that the post-order walk could not reach.
class HeapSnapshotProblemReport {
 public:
  explicit HeapSnapshotProblemReport(std::string title);
  void addError(std::string line);
  // Every line followed by "\n "; empty when there are no lines.
  std::string toString() const;

  std::vector<std::string> lines;
};

// Sums of sizes: 64-bit, so that a heap past 4 GiB never wraps.
struct Statistics {
  uint64_t total = 0;
  uint64_t nonNativeSize = 0;
  uint64_t nativeSize = 0;
  uint64_t codeSize = 0;
  uint64_t jsArraysSize = 0;
  uint64_t stringsSize = 0;
  uint64_t systemSize = 0;
};

struct Samples {
  std::vector<uint32_t> timestamps;  // milliseconds
  std::vector<uint32_t> lastAssignedIds;
  std::vector<uint64_t> intervalSelfSizes;  // self sizes of the nodes allocated in each interval
};

struct StaticData {
  uint32_t nodeCount = 0;
  uint32_t rootNodeIndex = 0;
  uint64_t totalSize = 0;
  uint32_t maxJsNodeId = 0;
};

// ---- Actions and filters used by the analyses ----

class HeapSnapshotNodeAction {
 public:
  virtual void operator()(HeapSnapshotNode* node);
  virtual ~HeapSnapshotNodeAction() = default;
};

// Gives newly found roots a distance and queues them.
class EnqueueNodeAction : public HeapSnapshotNodeAction {
 public:
  EnqueueNodeAction(std::vector<int32_t>& distances, std::vector<uint32_t>& nodesToVisit, int32_t noDistance,
                    uint32_t& nodesToVisitLength, int32_t distance);
  void operator()(HeapSnapshotNode* node) override;

  std::vector<int32_t>& distances;
  std::vector<uint32_t>& nodesToVisit;
  int32_t noDistance;
  uint32_t& nodesToVisitLength;
  int32_t distance;
};

// Decides whether the distance walk follows an edge; the base follows all.
class HeapSnapshotNodeEdgeFilter {
 public:
  virtual bool operator()(HeapSnapshotNode* node, HeapSnapshotEdge* edge);
  // Sets the bit of each node ordinal (in `nodes`, a bit per node, all clear)
  // some of whose edges the filter may refuse, and returns true; or false
  // when it cannot tell, so that every edge is asked about. The edges of the
  // other nodes all pass and are not asked about.
  virtual bool markNodesItMayRefuse(HeapSnapshot& model, std::vector<uint64_t>& nodes);
  virtual ~HeapSnapshotNodeEdgeFilter() = default;
};

class HeapSnapshotEdgeFilter {
 public:
  virtual bool operator()(HeapSnapshotEdge* edge);
  virtual ~HeapSnapshotEdgeFilter() = default;
};

class ContainmentEdgesFilter : public HeapSnapshotEdgeFilter {
 public:
  bool operator()(HeapSnapshotEdge* edge) override;
};

class RetainingEdgesFilter : public HeapSnapshotEdgeFilter {
 public:
  bool operator()(HeapSnapshotEdge* edge) override;
};

// ---- Class aggregates ----

struct Aggregate {
  uint32_t count = 0;
  int32_t distance = 0;  // smallest distance among the objects
  uint64_t selfSize = 0;
  uint64_t retainedSize = 0;
  std::string type;  // node type of the first object in node order
  std::string name;  // its name for "object" and "native" classes, else empty
  std::vector<uint32_t> nodeIndexes;
};

// Both tables point at the same records, which this object owns. When two
// class keys share a class name, byClassName keeps the later record only.
class Aggregates {
 public:
  Aggregates() = default;
  Aggregates(const Aggregates&) = delete;
  Aggregates& operator=(const Aggregates&) = delete;

  // Creates a record owned by this object.
  Aggregate* newAggregate();

  std::unordered_map<std::string, Aggregate*> byClassName;
  std::unordered_map<uint32_t, Aggregate*> byClassIndex;

 private:
  std::vector<std::unique_ptr<Aggregate>> records_;
};

class HeapSnapshotNodeFilter {
 public:
  explicit HeapSnapshotNodeFilter(std::string key = std::string()) : key(std::move(key)) {}
  virtual bool operator()(HeapSnapshotNode* node);
  // True only where operator() keeps no state and is true for every node,
  // so that threads may call it at once.
  virtual bool acceptsEveryNode() const { return false; }
  virtual ~HeapSnapshotNodeFilter() = default;

  std::string key;
};

class PassThruNodeFilter final : public HeapSnapshotNodeFilter {
 public:
  using HeapSnapshotNodeFilter::HeapSnapshotNodeFilter;
  bool operator()(HeapSnapshotNode* node) override;
  bool acceptsEveryNode() const override { return true; }
};

// The one shared pass-through filter, with an empty key.
extern PassThruNodeFilter passThruNodeFilter;

// Accepts minNodeId < id <= maxNodeId.
class NodeIdFilter : public HeapSnapshotNodeFilter {
 public:
  NodeIdFilter(uint32_t minNodeId, uint32_t maxNodeId) : minNodeId(minNodeId), maxNodeId(maxNodeId) {}
  bool operator()(HeapSnapshotNode* node) override;

  uint32_t minNodeId;
  uint32_t maxNodeId;
};

// Accepts page-owned nodes.
class ClassNodesFilter : public HeapSnapshotNodeFilter {
 public:
  explicit ClassNodesFilter(std::unique_ptr<UserObjectsMapAndFlag> mapAndFlag) : mapAndFlag(std::move(mapAndFlag)) {}
  bool operator()(HeapSnapshotNode* node) override;

  std::unique_ptr<UserObjectsMapAndFlag> mapAndFlag;
};

struct NodeFilter {
  uint32_t minNodeId = 0;
  uint32_t maxNodeId = 0;
};

// Orders node indexes by node id.
class AggregateIdxComparator {
 public:
  explicit AggregateIdxComparator(HeapSnapshot& snapshot);
  ~AggregateIdxComparator();
  bool operator()(uint32_t a, uint32_t b);

 private:
  std::unique_ptr<HeapSnapshotNode> nodeA;
  std::unique_ptr<HeapSnapshotNode> nodeB;
};

// ---- Object diff records ----

struct AggregateForDiff {
  std::vector<uint32_t> indexes;  // node indexes in the base snapshot, by ascending id
  std::vector<uint64_t> ids;
  std::vector<uint64_t> selfSizes;
};

struct Diff {
  uint32_t addedCount = 0;
  uint32_t removedCount = 0;
  int32_t countDelta = 0;
  uint64_t addedSize = 0;
  uint64_t removedSize = 0;
  int64_t sizeDelta = 0;
  std::vector<uint32_t> deletedIndexes;  // in the base snapshot's node index space
  std::vector<uint32_t> addedIndexes;
};

using AggregatesForDiff = std::unordered_map<std::string, AggregateForDiff*>;

// A node iterator and the view it moves, both owned by whoever holds this.
struct NodeWalk {
  std::unique_ptr<HeapSnapshotNode> node;
  std::unique_ptr<HeapSnapshotNodeIterator> iterator;
};
using SnapshotDiff = std::unordered_map<std::string, Diff*>;
// The same records, owned by the table.
using OwnedSnapshotDiff = std::unordered_map<std::string, std::unique_ptr<Diff>>;
using OwnedAggregatesForDiff = std::unordered_map<std::string, std::unique_ptr<AggregateForDiff>>;

// Class keys of a query other than the model's own (classIndex()), such as
// DOM elements by tag: the key of each node by ordinal, and the class names
// of the keys that are no class index of the model (those from
// strings.size() up to the type keys).
struct ClassKeys {
  std::vector<uint32_t> byOrdinal;
  std::unordered_map<uint32_t, std::string> names;
};

// ---- The model ----

class HeapSnapshot {
 public:
  // Keeps both references. Takes over the record's node, edge and sample
  // lists, which nothing reads from the record afterwards, and copies the
  // pointers of its string lists (the texts stay the record's).
  HeapSnapshot(parser::Snapshot& record, HeapSnapshotProgress& progress);
  // Never touches the record, which may be gone by then.
  virtual ~HeapSnapshot();
  HeapSnapshot(const HeapSnapshot&) = delete;
  HeapSnapshot& operator=(const HeapSnapshot&) = delete;

  // Caller owns the result.
  virtual std::unique_ptr<HeapSnapshotNode> createNode(uint32_t nodeIndex) = 0;
  virtual std::unique_ptr<HeapSnapshotEdge> createEdge(uint32_t edgeIndex) = 0;
  virtual std::unique_ptr<HeapSnapshotRetainerEdge> createRetainingEdge(uint32_t retainerIndex) = 0;
  virtual std::unique_ptr<HeapSnapshotEdgeFilter> containmentEdgesFilter() = 0;
  virtual std::unique_ptr<HeapSnapshotEdgeFilter> retainingEdgesFilter() = 0;
  virtual std::unique_ptr<HeapSnapshotNodeFilter> classNodesFilter() = 0;
  // Caller owns the result. Builds the graph its walk reads for the call;
  // the pipeline hands it the one it built instead (the overload below).
  virtual MaybeError* calculateDistances() = 0;
  virtual void forEachRoot(HeapSnapshotNodeAction& action, bool userRootsOnly);
  // Builds the graph its walk reads for the call, as calculateDistances() does.
  virtual void calculateFlags() = 0;
  virtual void calculateStatistics() = 0;
  virtual std::unique_ptr<UserObjectsMapAndFlag> userObjectsMapAndFlag() = 0;
  // What userObjectsMapAndFlag() gives, without the copy; valid while the
  // flags do not change.
  virtual UserObjectsView userObjectsView_() = 0;

  // Validates and runs the pipeline; call once, before anything below.
  // Caller owns the result.
  MaybeError* initialize();
  // How many threads initialize() and the class tables may use (the host
  // surfaces; 1, the default: aggregate()'s one). The results are the same
  // with any number.
  void setThreads(unsigned threads) { threads_ = threads; }
  unsigned threads() const { return threads_; }

  std::unique_ptr<HeapSnapshotNode> rootNode();
  uint64_t totalSize();
  uint32_t maxJsNodeId() const;
  std::unique_ptr<StaticData> updateStaticData();
  std::string nodeClassName(uint32_t id);
  std::unique_ptr<std::vector<uint32_t>> idsOfObjectsWithName(const std::string& name);
  bool isUserRoot(HeapSnapshotNode* node);

  // Class aggregates over the page-owned nodes that `filter` accepts.
  std::unique_ptr<Aggregates> aggregates(bool sortedIndexes, std::string key, HeapSnapshotNodeFilter& filter);
  // The same over the nodes of `scope` (Page or All) that `filter` accepts,
  // keyed by `keys` when given.
  std::unique_ptr<Aggregates> aggregates(bool sortedIndexes, std::string key, HeapSnapshotNodeFilter& filter,
                                         Scope scope, const ClassKeys* keys = nullptr);
  std::unique_ptr<Aggregates> aggregatesWithFilter(NodeFilter& nodeFilter);

  // Object diff against an earlier snapshot; the records stay owned by this model.
  AggregatesForDiff aggregatesForDiff();
  SnapshotDiff calculateSnapshotDiff(std::string baseSnapshotId, AggregatesForDiff baseSnapshotAggregates);
  // What those two compute, over the objects of `scope` (Page or All),
  // uncached: the caller owns the records. `base` records are only read.
  OwnedAggregatesForDiff buildAggregatesForDiff(Scope scope, const ClassKeys* keys = nullptr);
  OwnedSnapshotDiff buildSnapshotDiff(const AggregatesForDiff& base, Scope scope, const ClassKeys* keys = nullptr);

  // Words of `nodes` that belong to whole nodes: every walk stops there.
  uint32_t nodesLength() const { return nodeCount * nodeFieldCount; }

  // A node's self size and id. Each is its word of `nodes`, but for the
  // rare ones past 32 bits that the lenient readers keep aside (the word
  // then holds parser::kWideNumberWord): aggregate()'s reader refuses those.
  uint64_t nodeSelfSize(uint32_t nodeIndex) const {
    const uint32_t word = nodes[nodeIndex + nodeSelfSizeOffset];
    return word == parser::kWideNumberWord ? wideValue_(wideSelfSizes, nodeIndex, word) : word;
  }
  uint64_t nodeId(uint32_t nodeIndex) const {
    const uint32_t word = nodes[nodeIndex + nodeIdOffset];
    return word == parser::kWideNumberWord ? wideValue_(wideIds, nodeIndex, word) : word;
  }
  bool hasWideIds() const { return !wideIds.empty(); }

  // Helpers of the steps that no public operation shows on its own; public
  // so that the tests can check them against their definitions.
  // The depth-first post-order walk over essential edges, with its reports
  // on unreachable nodes. The pipeline no longer runs it: the dominators'
  // search walks the same edges and gives the same reports, and this walk
  // is their oracle.
  std::unique_ptr<PostOrderResult> buildPostOrderIndex_();
  bool isEssentialEdge_(uint32_t nodeIndex, uint32_t edgeType) const;
  bool hasOnlyWeakRetainers_(uint32_t nodeOrdinal) const;
  MaybeError* calculateDistances_(const graph::HeapGraph& graph, HeapSnapshotNodeEdgeFilter& filter);
  NodeWalk allNodes_();
  std::unique_ptr<HeapSnapshotNodeFilter> createFilter_(NodeFilter& nodeFilter);
  // Caller owns the result; null when nothing was added or removed.
  std::unique_ptr<Diff> calculcateDiffForClass_(const AggregateForDiff& baseAggregate, const Aggregate* aggregate);

  uint32_t nodeCount = 0;
  uint32_t nodeFieldCount = 0;
  int32_t nodeSelfSizeOffset = -1;
  uint32_t edgeFieldsCount = 0;
  int32_t edgeWeakType = -1;
  int32_t edgeElementType = -1;
  int32_t edgeHiddenType = -1;
  int32_t edgeInternalType = -1;
  int32_t edgeShortcutType = -1;
  int32_t edgeInvisibleType = -1;
  int32_t nodeTypeOffset = -1;
  int32_t nodeNativeType = -1;
  int32_t nodeSlicedStringType = -1;
  int32_t nodeConsStringType = -1;
  int32_t nodeCodeType = -1;
  int32_t edgeTypeOffset = -1;
  int32_t edgeToNodeOffset = -1;
  int32_t edgeNameOffset = -1;
  const int32_t noDistance = -5;
  const uint32_t rootNodeIndex = 0;
  std::vector<const char*> strings;
  std::vector<uint32_t> firstEdgeIndexes;
  std::vector<uint32_t> containmentEdges;
  std::vector<uint32_t> flags;
  std::vector<uint32_t> nodes;
  std::vector<int32_t> nodeDistances;
  std::unique_ptr<Statistics> statistics;
  parser::Snapshot& rawSnapshot;
  HeapSnapshotProgress& progress;
  std::unique_ptr<Samples> samples;
  std::vector<uint32_t> rawSamples;
  std::vector<const char*> nodeFields;
  int32_t nodeNameOffset = -1;
  int32_t nodeIdOffset = -1;
  int32_t nodeEdgeCountOffset = -1;
  int32_t nodeTraceNodeIdOffset = -1;
  std::vector<const char*> nodeTypes;
  int32_t nodeArrayType = -1;
  int32_t nodeHiddenType = -1;
  int32_t nodeObjectType = -1;
  int32_t nodeSyntheticType = -1;
  std::vector<const char*> edgeTypes;
  uint32_t edgeCount = 0;
  std::vector<uint64_t> retainedSizes;
  std::vector<uint32_t> retainingNodes;
  std::vector<uint32_t> retainingEdges;
  std::vector<uint32_t> firstRetainerIndex;
  std::vector<uint32_t> firstDominatedNodeIndex;
  std::vector<uint32_t> dominatedNodes;
  std::unique_ptr<std::vector<uint32_t>> dominatorsTree;
  OwnedAggregatesForDiff aggregatesForDiffCache;
  std::unordered_map<std::string, OwnedSnapshotDiff> snapshotDiffs;
  // The self sizes and ids past 32 bits, by ordinal (taken from the record).
  std::vector<parser::WideNodeValue> wideSelfSizes;
  std::vector<parser::WideNodeValue> wideIds;

 protected:
  // The steps that read the graph the pipeline built (calculateFlags() and
  // calculateDistances() build their own and call these). The distances run
  // on a thread beside the flags step when there are threads: they read the
  // graph and the nodes, and write nodeDistances only.
  virtual void calculateFlags(const graph::HeapGraph& graph) = 0;
  virtual MaybeError* calculateDistances(const graph::HeapGraph& graph) = 0;

  const char* nodeNameText_(uint32_t nodeIndex) const { return strings[nodes[nodeIndex + nodeNameOffset]]; }
  uint32_t edgeTarget_(uint32_t edgeIndex) const { return containmentEdges[edgeIndex + edgeToNodeOffset]; }
  uint32_t edgeTypeWord_(uint32_t edgeIndex) const { return containmentEdges[edgeIndex + edgeTypeOffset]; }

  // The value of `values` for the node at `nodeIndex`, or `word` when it has none there.
  uint64_t wideValue_(const std::vector<parser::WideNodeValue>& values, uint32_t nodeIndex, uint32_t word) const;

  // The consistency failure text "ovrelin: \"<check>\" at <operation> ../src/worker/heap_snapshot:<line>".
  static std::string consistencyMessage_(const char* check, const char* operation, int line);

 private:
  // The pipeline's table runs the steps below.
  friend class graph::Pipeline;

  // The failure of the first check of the meta description that fails, if any.
  std::optional<std::string> verifyLayout_();
  std::optional<std::string> verifyStringIndexes_();
  void sizeDerivedArrays_();
  void buildEdgeIndexes_();
  MaybeError* buildRetainers_();
  // Uses up `search`; the order in which retained sizes add up goes to `postOrder`.
  std::unique_ptr<std::vector<uint32_t>> buildDominatorTree_(const graph::RetentionGraph& retention,
                                                             graph::RetentionDfs&& search,
                                                             std::vector<uint32_t>& postOrder);
  // `postOrderIndex2NodeOrdinal`: every ordinal, each after the nodes it dominates, the root last.
  void calculateRetainedSizes_(std::vector<uint32_t>& postOrderIndex2NodeOrdinal);
  MaybeError* buildDominatedNodes_();
  void buildSamples_();
  MaybeError* bfs_(const graph::HeapGraph& graph, std::vector<uint32_t>& nodesToVisit, uint32_t nodesToVisitLength,
                   std::vector<int32_t>& distances, HeapSnapshotNodeEdgeFilter& filter,
                   const std::vector<uint64_t>* askedNodes);
  std::unique_ptr<HeapSnapshotNode> nodeForSnapshotObjectId_(uint32_t id);
  void progressStep_(const char* text) const;

  // A dense position for a class key (string index of object and native
  // names, then one per node type), below classSlotCount_(), or 0xFFFFFFFF
  // for a key outside both.
  uint32_t classSlot_(uint32_t classKey) const;
  size_t classSlotCount_() const { return strings.size() + nodeTypes.size(); }
  bool isEligible_(HeapSnapshotNode* node, uint32_t ordinal, const UserObjectsView& userObjects,
                   HeapSnapshotNodeFilter& filter);
  // The user-objects view of `scope`: none (every node) for All.
  UserObjectsView userObjectsOf_(Scope scope);
  std::unique_ptr<Aggregates> buildAggregates_(HeapSnapshotNodeFilter& filter, const UserObjectsView& userObjects,
                                               const ClassKeys* keys);
  // The retained size of each class, by slot and by other key, before the
  // table is made: the walk's records are gone by then.
  graph::ClassRetainedSizes calculateClassesRetainedSize_(HeapSnapshotNodeFilter& filter,
                                                          const UserObjectsView& userObjects, const ClassKeys* keys);
  void sortAggregateIndexes_(std::unordered_map<std::string, Aggregate*>& byClassName);
  void sortAggregateIndexesByWideIds_(std::unordered_map<std::string, Aggregate*>& byClassName);
  std::unique_ptr<NodeIdFilter> createNodeIdFilter_(uint32_t minNodeId, uint32_t maxNodeId);
  std::unique_ptr<HeapSnapshotNodeFilter> createAllocationStackFilter_(uint32_t allocationNodeId);

  unsigned threads_ = 1;
};

// The first target of `node`'s edges whose name is `name`, or null.
// Caller owns the result.
std::unique_ptr<HeapSnapshotNode> getChildNodeByName(HeapSnapshotNode* node, const std::string& name);

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_HEAP_SNAPSHOT_H_
