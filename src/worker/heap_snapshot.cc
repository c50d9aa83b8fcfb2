/*
 * Turns the parsed lists of nodes and edges into the tables that heap queries read, and answers
 * those queries. initialize hands the object to the pipeline, which drives the steps. The layout
 * check has to come first, since it sets the field counts and offsets that the other steps
 * calculate with; the retainers and the post-order walk need the edge indexes, and retained sizes
 * and dominated nodes need the dominator tree. A node is addressed by its ordinal or by its node
 * index, which is the ordinal times nodeFieldCount. Class aggregates, and the diffs built on them,
 * are made from the finished tables.
 */
#include "heap_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../failures.h"
#include "../graph/class_retained_sizes.h"
#include "../graph/dominators.h"
#include "../graph/heap_graph.h"
#include "../graph/parallel.h"
#include "../graph/parallel_retainers.h"
#include "../graph/pipeline.h"
#include "../graph/reachability.h"
#include "../graph/unreachable_reports.h"
#include "../util.h"
#include "heap_snapshot_edge.h"
#include "heap_snapshot_edge_iterator.h"
#include "heap_snapshot_node.h"
#include "heap_snapshot_node_iterator.h"
#include "heap_snapshot_retainer_edge.h"
#include "heap_snapshot_retainer_edge_iterator.h"

namespace ovrelin {
namespace snapshot {

const char* const HeapSnapshotProgressEvent::Update = "ProgressUpdate";
const char* const HeapSnapshotProgressEvent::BrokenSnapshot = "BrokenSnapshot";

PassThruNodeFilter passThruNodeFilter;

namespace {

constexpr int32_t kUserRootsDistance = 1;
constexpr int32_t kOtherRootsDistance = 100000000;
// The answer of classSlot_ for a key without a dense slot. Callers must compare with it before
// they index by slot.
constexpr uint32_t kNoClassSlot = 0xFFFFFFFFu;

}  // namespace

// ---- Small records, actions and filters ----

HeapSnapshotProblemReport::HeapSnapshotProblemReport(std::string title) { lines.push_back(std::move(title)); }

void HeapSnapshotProblemReport::addError(std::string line) { lines.push_back(std::move(line)); }

std::string HeapSnapshotProblemReport::toString() const {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\n ";
  }
  return text;
}

void HeapSnapshotNodeAction::operator()(HeapSnapshotNode*) {}

EnqueueNodeAction::EnqueueNodeAction(std::vector<int32_t>& distances, std::vector<uint32_t>& nodesToVisit,
                                     int32_t noDistance, uint32_t& nodesToVisitLength, int32_t distance)
    : distances(distances),
      nodesToVisit(nodesToVisit),
      noDistance(noDistance),
      nodesToVisitLength(nodesToVisitLength),
      distance(distance) {}

// Gives a root its starting distance and queues it. A node that already has a distance is skipped,
// which keeps the value of an earlier pass and queues a node once even when several edges lead to
// it. For the same reason nodesToVisit, with one entry per node, cannot overflow here.
void EnqueueNodeAction::operator()(HeapSnapshotNode* node) {
  const uint32_t ordinal = node->ordinal();
  if (distances[ordinal] != noDistance) return;
  distances[ordinal] = distance;
  nodesToVisit[nodesToVisitLength] = node->nodeIndex;
  ++nodesToVisitLength;
}

bool HeapSnapshotNodeEdgeFilter::operator()(HeapSnapshotNode*, HeapSnapshotEdge*) { return true; }

// False means that the bitmap says nothing, so the filter is asked about the edges of every node.
// A filter that returns true must have marked each node whose edges it may refuse, or those
// refusals are missed.
bool HeapSnapshotNodeEdgeFilter::markNodesItMayRefuse(HeapSnapshot&, std::vector<uint64_t>&) { return false; }

bool HeapSnapshotEdgeFilter::operator()(HeapSnapshotEdge*) { return true; }

// The records are allocated one by one, so the pointers kept in byClassIndex and byClassName stay
// good while records_ grows. records_ owns them; the two maps only refer to them.
Aggregate* Aggregates::newAggregate() {
  records_.push_back(std::make_unique<Aggregate>());
  return records_.back().get();
}

bool HeapSnapshotNodeFilter::operator()(HeapSnapshotNode*) { return true; }

bool PassThruNodeFilter::operator()(HeapSnapshotNode*) { return true; }

// The range is open below and closed above: with 10 and 20, id 10 is refused and id 20 accepted.
// Ranges that share an end, 10 to 20 and 20 to 30, therefore count no object twice.
bool NodeIdFilter::operator()(HeapSnapshotNode* node) {
  const uint64_t id = node->id();
  return minNodeId < id && id <= maxNodeId;
}

bool ClassNodesFilter::operator()(HeapSnapshotNode* node) {
  return (mapAndFlag->map[node->ordinal()] & mapAndFlag->flag) != 0;
}

// The two nodes are made once and pointed at other indexes for each comparison, which spares
// allocations. Their starting index is a placeholder that operator() replaces before it reads an
// id. As the calls share both nodes, one comparator must not serve two threads at once.
AggregateIdxComparator::AggregateIdxComparator(HeapSnapshot& snapshot)
    : nodeA(snapshot.createNode(0xFFFFFFFFu)), nodeB(snapshot.createNode(0xFFFFFFFFu)) {}

AggregateIdxComparator::~AggregateIdxComparator() = default;

bool AggregateIdxComparator::operator()(uint32_t a, uint32_t b) {
  nodeA->nodeIndex = a;
  nodeB->nodeIndex = b;
  return nodeA->id() < nodeB->id();
}

// ---- Construction and initialisation ----

HeapSnapshot::HeapSnapshot(parser::Snapshot& record, HeapSnapshotProgress& progress)
    : rawSnapshot(record), progress(progress) {
  // The large lists are swapped out of the record rather than copied, which leaves the record with
  // this object's empty ones. The record itself is still read later: verifyLayout_ takes the type
  // names and edge fields from it and buildSamples_ the sample fields.
  nodes.swap(*record.nodes);
  containmentEdges.swap(*record.edges);
  nodeFields.assign(record.nodeFields->begin(), record.nodeFields->end());
  rawSamples.swap(*record.samples);
  strings.assign(record.strings->begin(), record.strings->end());
  wideSelfSizes.swap(record.wideSelfSizes);
  wideIds.swap(record.wideIds);
}

// A binary search, so `values` must be sorted by ordinal. A node without an entry gets `word`
// back. With entries for ordinals 4 and 9 and 6 fields per node, node index 54 is ordinal 9 and
// takes its entry, while index 30 is ordinal 5: the search stops at the entry of 9, the ordinals
// differ, and `word` is returned.
uint64_t HeapSnapshot::wideValue_(const std::vector<parser::WideNodeValue>& values, uint32_t nodeIndex,
                                  uint32_t word) const {
  const uint32_t ordinal = nodeIndex / nodeFieldCount;
  const auto found =
      std::lower_bound(values.begin(), values.end(), ordinal,
                       [](const parser::WideNodeValue& value, uint32_t at) { return value.ordinal < at; });
  return found != values.end() && found->ordinal == ordinal ? found->value : word;
}

HeapSnapshot::~HeapSnapshot() = default;

std::string HeapSnapshot::consistencyMessage_(const char* check, const char* operation, int line) {
  return failureText(FailureKind::InconsistentSnapshot, {check, operation, std::to_string(line)});
}

void HeapSnapshot::progressStep_(const char* text) const {
  if (progress.verbose) std::fprintf(stderr, "%s\n", text);
  if (progress.onStep) progress.onStep(text);
}

// The caller owns the returned object, on success as on failure. The pipeline's outcome is empty
// when no step failed and otherwise holds the text of the failure.
MaybeError* HeapSnapshot::initialize() {
  const graph::StepOutcome failure = graph::runPipeline(*this);
  return failure ? MaybeError::Failure(*failure) : MaybeError::Success();
}

// The meta description must name the fields and types at the positions the
// analyses read them from.
std::optional<std::string> HeapSnapshot::verifyLayout_() {
  auto fail = [](const char* check, int line) { return consistencyMessage_(check, "initialize", line); };

  // Strides use this count and not the number 6, so a snapshot with further fields after the sixth
  // is still read correctly.
  nodeFieldCount = checked_static_cast(nodeFields.size());
  if (nodeFieldCount < 6) return fail("should have at least 6 node_fields", 108);
  nodeTypeOffset = indexOf(nodeFields, "type");
  nodeNameOffset = indexOf(nodeFields, "name");
  nodeIdOffset = indexOf(nodeFields, "id");
  nodeSelfSizeOffset = indexOf(nodeFields, "self_size");
  nodeEdgeCountOffset = indexOf(nodeFields, "edge_count");
  nodeTraceNodeIdOffset = indexOf(nodeFields, "trace_node_id");
  if (nodeTypeOffset != 0) return fail("type should be at offset 0 of node_fields", 117);
  if (nodeNameOffset != 1) return fail("name should be at offset 1 of node_fields", 118);
  if (nodeIdOffset != 2) return fail("id should be at offset 2 of node_fields", 119);
  if (nodeSelfSizeOffset != 3) return fail("self_size should be at offset 3 of noed_fields", 120);
  if (nodeEdgeCountOffset != 4) return fail("edge_count should be at offset 4 of noed_fields", 121);
  if (nodeTraceNodeIdOffset != 5) return fail("trace_node_id should be at offset 5 of noed_fields", 122);

  const parser::StringList& nodeTypeNames = *rawSnapshot.metaNodeTypes->first;
  nodeTypes.assign(nodeTypeNames.begin(), nodeTypeNames.end());
  if (nodeTypes.size() < 8) return fail("need at least 8 nested node_types", 131);
  nodeArrayType = indexOf(nodeTypes, "array");
  nodeHiddenType = indexOf(nodeTypes, "hidden");
  nodeObjectType = indexOf(nodeTypes, "object");
  nodeNativeType = indexOf(nodeTypes, "native");
  nodeConsStringType = indexOf(nodeTypes, "concatenated string");
  nodeSlicedStringType = indexOf(nodeTypes, "sliced string");
  nodeCodeType = indexOf(nodeTypes, "code");
  nodeSyntheticType = indexOf(nodeTypes, "synthetic");
  if (nodeHiddenType != 0) return fail("nodeHiddenType should be at offset 0 of node_types", 141);
  // A test for less than 1 rejects both a missing name, for which indexOf returns -1, and position
  // 0, which belongs to the hidden type.
  if (nodeArrayType < 1) return fail("nodeArrayType should be at offset > 0 of node_types", 142);
  if (nodeObjectType < 1) return fail("nodeObjectType should be at offset > 0 of node_types", 143);
  if (nodeNativeType < 1) return fail("nodeNativeType should be at offset > 0 of node_types", 144);
  if (nodeConsStringType < 1) return fail("nodeConsStringType should be at offset > 0 of node_types", 145);
  if (nodeSlicedStringType < 1) return fail("nodeSlicedStringType should be at offset > 0 of node_types", 146);
  if (nodeCodeType < 1) return fail("nodeCodeType should be at offset > 0 of node_types", 147);
  if (nodeSyntheticType < 1) return fail("nodeSyntheticType should be at offset > 0 of node_types", 148);

  const parser::StringList& edgeFieldNames = *rawSnapshot.edgeFields;
  edgeFieldsCount = checked_static_cast(edgeFieldNames.size());
  if (edgeFieldsCount < 3) return fail("need at least 3 edge_fields", 157);
  edgeTypeOffset = indexOf(edgeFieldNames, "type");
  edgeNameOffset = indexOf(edgeFieldNames, "name_or_index");
  edgeToNodeOffset = indexOf(edgeFieldNames, "to_node");
  if (edgeTypeOffset != 0) return fail("edgeType should be at offset 0 of edge_fields", 163);
  if (edgeNameOffset < 1) return fail("edgeName should be at offset > 0 of edge_fields", 164);
  if (edgeToNodeOffset < 1) return fail("edgeToNode should be at offset > 0 of edge_fields", 165);

  const parser::StringList& edgeTypeNames = *rawSnapshot.metaEdgeTypes->first;
  edgeTypes.assign(edgeTypeNames.begin(), edgeTypeNames.end());
  if (edgeTypes.size() < 5) return fail("need at least 5 nested edge_types", 175);
  // Appended after the size check, so it cannot help a list of four types to pass. With 7 types in
  // the snapshot and none of this name, the search below finds invisible at 7.
  edgeTypes.push_back("invisible");
  edgeElementType = indexOf(edgeTypes, "element");
  edgeHiddenType = indexOf(edgeTypes, "hidden");
  edgeInternalType = indexOf(edgeTypes, "internal");
  edgeShortcutType = indexOf(edgeTypes, "shortcut");
  edgeWeakType = indexOf(edgeTypes, "weak");
  edgeInvisibleType = indexOf(edgeTypes, "invisible");
  if (edgeElementType < 1) return fail("edgeElementType should be at offset > 0 of nested edge_types", 185);
  if (edgeHiddenType < 1) return fail("edgeHiddenType should be at offset > 0 of nested edge_types", 186);
  if (edgeInternalType < 1) return fail("edgeInternalType should be at offset > 0 of nested edge_types", 187);
  if (edgeShortcutType < 1) return fail("edgeShortcutType should be at offset > 0 of nested edge_types", 188);
  if (edgeWeakType < 1) return fail("edgeWeakType should be at offset > 0 of nested edge_types", 189);
  if (edgeInvisibleType < 1) return fail("edgeInvisibleType should be at offset > 0 of nested edge_types", 190);

  // Asks for at least one whole node, so nodeCount is 1 or more from here on. The loops and arrays
  // that go to nodeCount - 1 rely on it, since with 0 nodes the subtraction would wrap.
  if (nodeFieldCount > nodes.size()) return fail("need at least as many nodes as node fields", 192);
  nodeCount = checked_static_cast(nodes.size()) / nodeFieldCount;
  if (edgeFieldsCount > containmentEdges.size()) {
    return fail("need at least as many containment edges as edge fields", 195);
  }
  const uint32_t edgesLength = checked_static_cast(containmentEdges.size());
  if (edgesLength % edgeFieldsCount != 0) {
    return fail("containment edges length should be a multiple of edge_fields", 196);
  }
  edgeCount = edgesLength / edgeFieldsCount;
  return std::nullopt;
}

// The arrays of the first steps. The others are sized by the step that
// fills them, so that they do not add to the memory of the steps before.
void HeapSnapshot::sizeDerivedArrays_() {
  // The entry beyond the last node holds the end of the last range, so the range of ordinal n runs
  // from entry n to entry n + 1 for the last node too. The zeros matter for firstRetainerIndex,
  // which buildRetainers_ counts up in place.
  graph::assignLargeOnThreads<uint32_t>(firstEdgeIndexes, nodeCount + 1, 0, threads_);
  graph::assignLargeOnThreads<uint32_t>(retainingNodes, edgeCount, 0, threads_);
  graph::assignLargeOnThreads<uint32_t>(retainingEdges, edgeCount, 0, threads_);
  graph::assignLargeOnThreads<uint32_t>(firstRetainerIndex, nodeCount + 1, 0, threads_);
}

// Every name that is read from the string table must be in it, so that no
// later read leaves the table. O(nodes + edges), in node and edge ranges
// on the threads; a bad node name is reported before a bad edge name.
std::optional<std::string> HeapSnapshot::verifyStringIndexes_() {
  const size_t stringCount = strings.size();
  const uint32_t elementType = static_cast<uint32_t>(edgeElementType);
  const uint32_t hiddenType = static_cast<uint32_t>(edgeHiddenType);
  const unsigned parts = graph::chunkedThreads(threads_);
  // One byte per part, so that each thread writes to an element of its own. The bits of a
  // std::vector<bool> share words, and threads that set neighbouring bits would race.
  std::vector<uint8_t> badNodeName(parts, 0);
  std::vector<uint8_t> badEdgeName(parts, 0);
  graph::runParts(parts, [&](unsigned part) {
    const auto [firstNode, nodesEnd] = graph::partOf(nodeCount, part, parts);
    for (uint32_t ordinal = firstNode; ordinal < nodesEnd; ++ordinal) {
      if (nodes[static_cast<size_t>(ordinal) * nodeFieldCount + nodeNameOffset] >= stringCount) {
        badNodeName[part] = 1;
        break;
      }
    }
    const auto [firstEdge, edgesEnd] = graph::partOf(edgeCount, part, parts);
    for (uint32_t edgeOrdinal = firstEdge; edgeOrdinal < edgesEnd; ++edgeOrdinal) {
      const size_t edgeIndex = static_cast<size_t>(edgeOrdinal) * edgeFieldsCount;
      const uint32_t type = containmentEdges[edgeIndex + edgeTypeOffset];
      if (type == elementType || type == hiddenType) continue;  // their name word is a number
      if (containmentEdges[edgeIndex + edgeNameOffset] >= stringCount) {
        badEdgeName[part] = 1;
        break;
      }
    }
  });
  const auto any = [](const std::vector<uint8_t>& flags) {
    return std::find(flags.begin(), flags.end(), 1) != flags.end();
  };
  if (any(badNodeName)) return consistencyMessage_("node name should be an index into strings", "initialize", 200);
  if (any(badEdgeName)) return consistencyMessage_("edge name should be an index into strings", "initialize", 201);
  return std::nullopt;
}

// ---- Edge indexes and retainers ----

void HeapSnapshot::buildEdgeIndexes_() {
  // Edges lie in node order, so a running sum of the edge counts gives each node's first word.
  // With 3 fields and edge counts 2, 0 and 3 the starts are 0, 6 and 6 and the end is 15; a node
  // without edges starts where the next one does. The end comes from the list itself, and
  // buildRetainers_ checks that the counts add up to it.
  firstEdgeIndexes[nodeCount] = checked_static_cast(containmentEdges.size());
  uint32_t edgeIndex = 0;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    firstEdgeIndexes[ordinal] = edgeIndex;
    edgeIndex += nodes[ordinal * nodeFieldCount + nodeEdgeCountOffset] * edgeFieldsCount;
  }
}

// Groups every edge under its target: count per target, prefix sums with the
// count parked in the target's first slot, then fill each range from its end.
MaybeError* HeapSnapshot::buildRetainers_() {
  auto fail = [](const char* check, int line) {
    return MaybeError::Failure(consistencyMessage_(check, "buildRetainers_", line));
  };
  const uint32_t edgesLength = checked_static_cast(containmentEdges.size());
  // Summed in 64 bits: a 32-bit sum of broken counts could wrap and happen to equal the real
  // length, and the fill below would then follow wrong edge ranges.
  uint64_t countedEdgeWords = 0;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    countedEdgeWords += static_cast<uint64_t>(nodes[ordinal * nodeFieldCount + nodeEdgeCountOffset]) * edgeFieldsCount;
  }
  if (countedEdgeWords != edgesLength) {
    return fail("edge counts of the nodes should add up to the containment edges", 345);
  }

  // When the parallel builder returns false, the serial code below does the whole job. It counts
  // up from what firstRetainerIndex holds, so that array must still be all zero at that point.
  if (threads_ > 1 &&
      graph::buildRetainersInParallel(*this, threads_, firstRetainerIndex, retainingNodes, retainingEdges)) {
    return MaybeError::Success();
  }

  const FastDivider ordinalOf(nodeFieldCount);
  const uint32_t length = nodesLength();
  // Starts at the target word of the first edge and moves one edge at a time. The position has 64
  // bits because, in a list of nearly 2^32 words, the last step past the end would wrap in 32 bits
  // and the loop would start over.
  for (uint64_t position = static_cast<uint32_t>(edgeToNodeOffset); position < edgesLength;
       position += edgeFieldsCount) {
    const uint32_t toNodeIndex = containmentEdges[position];
    if (ordinalOf.remainder(toNodeIndex) != 0) return fail("toNodeIndex and nodeFieldCount mismatch", 352);
    if (toNodeIndex >= length) return fail("toNodeIndex should address an existing node", 353);
    ++firstRetainerIndex[ordinalOf.quotient(toNodeIndex)];
  }

  uint32_t slot = 0;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    // Turns counts into starts and parks each count in the first slot of its range. Counts 2, 0
    // and 3 become starts 0, 2 and 2: the target without retainers writes its 0 into slot 2, and
    // the next target replaces it with 3, so the ordinals must be taken in rising order.
    const uint32_t retainerCount = firstRetainerIndex[ordinal];
    firstRetainerIndex[ordinal] = slot;
    // The last nodes often have no retainer; their start is one past the end.
    if (slot < retainingNodes.size()) retainingNodes[slot] = retainerCount;
    slot += retainerCount;
  }
  firstRetainerIndex[nodeCount] = checked_static_cast(retainingNodes.size());

  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    const uint32_t sourceIndex = ordinal * nodeFieldCount;
    const uint32_t edgesEnd = firstEdgeIndexes[ordinal + 1];
    for (uint32_t edgeIndex = firstEdgeIndexes[ordinal]; edgeIndex < edgesEnd; edgeIndex += edgeFieldsCount) {
      const uint32_t toNodeIndex = edgeTarget_(edgeIndex);
      if (ordinalOf.remainder(toNodeIndex) != 0) return fail("toNodeIndex and nodeFieldCount mismatch", 376);
      const uint32_t firstSlot = firstRetainerIndex[ordinalOf.quotient(toNodeIndex)];
      // The parked count goes down by one and tells where the next retainer goes. With start 2 and
      // count 3 the retainers land in slots 4, 3 and 2, and the last one replaces the count
      // itself, which is no longer needed. The retainers of a node therefore stand in reverse edge
      // order.
      const uint32_t targetSlot = firstSlot + --retainingNodes[firstSlot];
      retainingNodes[targetSlot] = sourceIndex;
      retainingEdges[targetSlot] = edgeIndex;
    }
  }
  return MaybeError::Success();
}

// ---- Roots and distances ----

bool HeapSnapshot::isUserRoot(HeapSnapshotNode*) { return true; }

// A child that several edges of the root point to is handed over once per edge, so an action must
// cope with repeats. EnqueueNodeAction does so by its distance check.
void HeapSnapshot::forEachRoot(HeapSnapshotNodeAction& action, bool userRootsOnly) {
  std::unique_ptr<HeapSnapshotNode> root = rootNode();
  for (std::unique_ptr<HeapSnapshotEdgeIterator> edges = root->edges(); edges->hasNext(); edges->next()) {
    std::unique_ptr<HeapSnapshotNode> child = static_cast<HeapSnapshotEdge*>(edges->item())->node();
    if (!userRootsOnly || isUserRoot(child.get())) action(child.get());
  }
}

MaybeError* HeapSnapshot::calculateDistances_(const graph::HeapGraph& graph, HeapSnapshotNodeEdgeFilter& filter) {
  // Must be in place before roots are queued, because EnqueueNodeAction knows an unseen node by
  // this value.
  assignLarge<int32_t>(nodeDistances, nodeCount, noDistance);
  std::vector<uint32_t> nodesToVisit(nodeCount);
  // All zero: only the part the walk reaches need be in memory.
  platform::releasePages(nodesToVisit.data(), nodesToVisit.size() * sizeof(uint32_t));
  uint32_t nodesToVisitLength = 0;
  // The nodes whose edges the filter is asked about; null: all of them.
  std::vector<uint64_t> askedNodes(nodeCount / 64 + 1, 0);
  const std::vector<uint64_t>* asked = filter.markNodesItMayRefuse(*this, askedNodes) ? &askedNodes : nullptr;
  EnqueueNodeAction enqueueUserRoots(nodeDistances, nodesToVisit, noDistance, nodesToVisitLength, kUserRootsDistance);
  forEachRoot(enqueueUserRoots, true);
  // bfs_ returns an object that its caller must free. The first result is held here and passed on
  // if it failed; a success is freed when this method returns.
  std::unique_ptr<MaybeError> pass(bfs_(graph, nodesToVisit, nodesToVisitLength, nodeDistances, filter, asked));
  if (pass->failed) return pass.release();

  // The queue starts over but the distances stay. Roots that got one in the first pass are passed
  // over, so the second pass starts from the remaining ones alone.
  nodesToVisitLength = 0;
  EnqueueNodeAction enqueueOtherRoots(nodeDistances, nodesToVisit, noDistance, nodesToVisitLength, kOtherRootsDistance);
  forEachRoot(enqueueOtherRoots, false);
  return bfs_(graph, nodesToVisit, nodesToVisitLength, nodeDistances, filter, asked);
}

MaybeError* HeapSnapshot::bfs_(const graph::HeapGraph& graph, std::vector<uint32_t>& nodesToVisit,
                               uint32_t nodesToVisitLength, std::vector<int32_t>& distances,
                               HeapSnapshotNodeEdgeFilter& filter, const std::vector<uint64_t>* askedNodes) {
  std::unique_ptr<HeapSnapshotNode> node = createNode(0);
  std::unique_ptr<HeapSnapshotEdge> edge = createEdge(0);
  if (!graph::spreadDistances(graph, filter, *node, *edge, nodesToVisit, nodesToVisitLength, distances, askedNodes)) {
    return MaybeError::Failure(consistencyMessage_("nodes visist is larger thand nodes count", "bfs_", 647));
  }
  return MaybeError::Success();
}

std::unique_ptr<HeapSnapshotNode> getChildNodeByName(HeapSnapshotNode* node, const std::string& name) {
  for (std::unique_ptr<HeapSnapshotEdgeIterator> edges = node->edges(); edges->hasNext(); edges->next()) {
    std::unique_ptr<HeapSnapshotNode> child = static_cast<HeapSnapshotEdge*>(edges->item())->node();
    // In place: a copy of every child's name would cost its whole length.
    if (std::strcmp(node->snapshot->strings[child->name_()], name.c_str()) == 0) return child;
  }
  return nullptr;
}

// ---- Post-order ----

bool HeapSnapshot::isEssentialEdge_(uint32_t nodeIndex, uint32_t edgeType) const {
  // Weak edges are refused from any source, shortcuts from any source but the root. The post-order
  // walk follows an edge only if this accepts it, so a change here changes which nodes count as
  // reached.
  if (edgeType == static_cast<uint32_t>(edgeWeakType)) return false;
  if (edgeType == static_cast<uint32_t>(edgeShortcutType)) return nodeIndex == rootNodeIndex;
  return true;
}

// Also true for a node without any retainer, since the loop then finds nothing strong. Shortcuts
// are treated like weak edges whatever their source. Needs the tables that buildRetainers_ fills.
bool HeapSnapshot::hasOnlyWeakRetainers_(uint32_t nodeOrdinal) const {
  const uint32_t weakType = static_cast<uint32_t>(edgeWeakType);
  const uint32_t shortcutType = static_cast<uint32_t>(edgeShortcutType);
  const uint32_t slotsEnd = firstRetainerIndex[nodeOrdinal + 1];
  for (uint32_t slot = firstRetainerIndex[nodeOrdinal]; slot < slotsEnd; ++slot) {
    const uint32_t type = edgeTypeWord_(retainingEdges[slot]);
    if (type != weakType && type != shortcutType) return false;
  }
  return true;
}

// Iterative depth-first walk from the root over essential edges, the root
// numbered last. Nodes it cannot reach are numbered after it: first the
// subtrees of nodes held only by weak retainers, then whatever is left.
std::unique_ptr<PostOrderResult> HeapSnapshot::buildPostOrderIndex_() {
  const UserObjectsView userObjects = userObjectsView_();

  auto result = std::make_unique<PostOrderResult>();
  result->postOrderIndex2NodeOrdinal = std::make_unique<std::vector<uint32_t>>(nodeCount);
  result->nodeOrdinal2PostOrderIndex = std::make_unique<std::vector<uint32_t>>(nodeCount);
  std::vector<uint32_t>& postOrderIndex2NodeOrdinal = *result->postOrderIndex2NodeOrdinal;
  std::vector<uint32_t>& nodeOrdinal2PostOrderIndex = *result->nodeOrdinal2PostOrderIndex;

  const uint32_t rootOrdinal = rootNodeIndex / nodeFieldCount;
  // Each frame: the node, its next edge index and the end of its edges.
  struct Frame {
    uint32_t ordinal;
    uint32_t next;
    uint32_t end;
  };
  // Reserved, not filled: only as much of it is touched as the walk goes deep.
  std::vector<Frame> stack;
  stack.reserve(nodeCount);
  std::vector<uint8_t> visited(nodeCount, 0);
  auto frameOf = [&](uint32_t ordinal) {
    return Frame{ordinal, firstEdgeIndexes[ordinal], firstEdgeIndexes[ordinal + 1]};
  };
  stack.push_back(frameOf(rootOrdinal));
  visited[rootOrdinal] = 1;
  uint32_t postOrderIndex = 0;

  auto walk = [&]() {
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const uint32_t nodeOrdinal = frame.ordinal;
      if (frame.next >= frame.end) {
        nodeOrdinal2PostOrderIndex[nodeOrdinal] = postOrderIndex;
        postOrderIndex2NodeOrdinal[postOrderIndex] = nodeOrdinal;
        stack.pop_back();
        // When the stack is empty, postOrderIndex is still the root's number, so postOrderIndex +
        // 1 nodes are numbered. A later walk gives that number to another node and the root moves
        // on: with 5 nodes of which 3 are reached, the root first gets 2; the two others then take
        // 2 and 3, and the root ends at 4.
        if (!stack.empty()) ++postOrderIndex;  // the root's index stays open
        continue;
      }
      const uint32_t edgeIndex = frame.next;
      // Moved on before the tests below, so that each `continue` leaves the frame at its next
      // edge. Otherwise a refused edge would be tried again without end.
      frame.next += edgeFieldsCount;
      if (!isEssentialEdge_(nodeOrdinal * nodeFieldCount, edgeTypeWord_(edgeIndex))) continue;
      const uint32_t childOrdinal = edgeTarget_(edgeIndex) / nodeFieldCount;
      if (visited[childOrdinal]) continue;
      // User objects are entered only from the root or from other user objects.
      if (userObjects.hasMap() && userObjects.isUserObject(childOrdinal) && nodeOrdinal != rootOrdinal &&
          !userObjects.isUserObject(nodeOrdinal)) {
        continue;
      }
      // Each node is marked as it is pushed, so it is on the stack at most once and the reserved
      // capacity is enough. `frame` refers into the stack and is not used after this push.
      stack.push_back(frameOf(childOrdinal));
      visited[childOrdinal] = 1;
    }
  };
  walk();
  if (postOrderIndex + 1 == nodeCount) return result;

  // The root goes back under the new starting points with its edges done,
  // so it is numbered last again.
  stack.push_back(frameOf(rootOrdinal));
  stack.back().next = stack.back().end;
  std::vector<uint32_t> weaklyHeld;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (!visited[ordinal] && hasOnlyWeakRetainers_(ordinal)) weaklyHeld.push_back(ordinal);
  }
  // The starting points are marked before the walk begins, so none of them is entered as a child
  // of another. The walk takes them from the top of the stack, the highest ordinal first, and
  // comes to the root at the bottom last.
  for (uint32_t ordinal : weaklyHeld) {
    stack.push_back(frameOf(ordinal));
    visited[ordinal] = 1;
  }
  graph::reportWeaklyHeldNodes(*this, nodeCount - (postOrderIndex + 1), weaklyHeld);
  emptyVector(weaklyHeld);
  walk();
  if (postOrderIndex + 1 == nodeCount) return result;

  std::vector<uint32_t> leftOver;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    if (visited[ordinal]) continue;
    leftOver.push_back(ordinal);
    // What is left can be, for one, a cycle whose nodes hold each other by strong edges. Such
    // nodes take numbers in ordinal order without regard to their edges, beginning with the number
    // the root held; the root is then written again after them.
    nodeOrdinal2PostOrderIndex[ordinal] = postOrderIndex;
    postOrderIndex2NodeOrdinal[postOrderIndex] = ordinal;
    ++postOrderIndex;
  }
  nodeOrdinal2PostOrderIndex[rootOrdinal] = postOrderIndex;
  postOrderIndex2NodeOrdinal[postOrderIndex] = rootOrdinal;
  graph::reportLeftOverNodes(*this, leftOver);
  return result;
}

// ---- Dominators ----

// Exact immediate dominators of the retention graph (graph/dominators.h).
// Nodes the root does not reach get the root.
std::unique_ptr<std::vector<uint32_t>> HeapSnapshot::buildDominatorTree_(const graph::RetentionGraph& retention,
                                                                         graph::RetentionDfs&& search,
                                                                         std::vector<uint32_t>& postOrder) {
  // `search` is moved into the builder, so the caller must not use it afterwards. The post order
  // is handed back because calculateRetainedSizes_ needs one in which each node comes before its
  // dominator.
  graph::DominatorTree tree = graph::buildDominatorTree(*this, retention, std::move(search));
  postOrder = std::move(tree.postOrder);
  return std::make_unique<std::vector<uint32_t>>(std::move(tree.dominatorOf));
}

// In 64 bits: a heap of more than 4 GiB holds sums past 32 bits.
void HeapSnapshot::calculateRetainedSizes_(std::vector<uint32_t>& postOrderIndex2NodeOrdinal) {
  graph::assignLargeOnThreads<uint64_t>(retainedSizes, nodeCount, 0, threads_);
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    retainedSizes[ordinal] = nodes[ordinal * nodeFieldCount + nodeSelfSizeOffset];
  }
  // These values replace the words read above, so they must be in place before the first sum is
  // formed.
  for (const parser::WideNodeValue& wide : wideSelfSizes) {
    if (wide.ordinal < nodeCount) retainedSizes[wide.ordinal] = wide.value;
  }
  if (nodeCount == 1) return;
  const std::vector<uint32_t>& dominatorOf = *dominatorsTree;
  // Every subtree is complete when it is added to its dominator.
  for (uint32_t postOrderIndex = 0; postOrderIndex < nodeCount - 1; ++postOrderIndex) {
    // With B of size 30 dominated by A of 20, and A by the root of 10, the order B, A, root gives
    // A 50 and the root 60. Taking A first would leave the root at 30. The loop stops before the
    // last entry, the root, which has no dominator to add to.
    const uint32_t ordinal = postOrderIndex2NodeOrdinal[postOrderIndex];
    retainedSizes[dominatorOf[ordinal]] += retainedSizes[ordinal];
  }
}

MaybeError* HeapSnapshot::buildDominatedNodes_() {
  // The root must not be listed as dominated. One unbroken range of ordinals can leave it out only
  // when it is the first or the last node.
  const uint32_t rootOrdinal = rootNodeIndex / nodeFieldCount;
  uint32_t fromOrdinal = 0;
  uint32_t toOrdinal = 0;
  if (rootOrdinal == 0) {
    fromOrdinal = 1;
    toOrdinal = nodeCount;
  } else if (rootOrdinal == nodeCount - 1) {
    fromOrdinal = 0;
    toOrdinal = nodeCount - 1;
  } else {
    return MaybeError::Failure(
        consistencyMessage_("Root node is expected to be either first or last", "buildDominatedNodes_", 1119));
  }
  graph::assignLargeOnThreads<uint32_t>(firstDominatedNodeIndex, nodeCount + 1, 0, threads_);
  graph::assignLargeOnThreads<uint32_t>(dominatedNodes, nodeCount - 1, 0, threads_);
  const std::vector<uint32_t>& dominatorOf = *dominatorsTree;
  for (uint32_t ordinal = fromOrdinal; ordinal < toOrdinal; ++ordinal) ++firstDominatedNodeIndex[dominatorOf[ordinal]];
  // Each group's count is parked in its first slot until the group is filled.
  uint32_t start = 0;
  for (uint32_t dominator = 0; dominator < nodeCount; ++dominator) {
    const uint32_t dominatedCount = firstDominatedNodeIndex[dominator];
    // An empty group writes its 0 where the next group starts, and a later group that is not empty
    // replaces it. Empty groups at the end start one past the list, hence the bound check.
    if (start < dominatedNodes.size()) dominatedNodes[start] = dominatedCount;
    firstDominatedNodeIndex[dominator] = start;
    start += dominatedCount;
  }
  firstDominatedNodeIndex[nodeCount] = checked_static_cast(dominatedNodes.size());
  for (uint32_t ordinal = fromOrdinal; ordinal < toOrdinal; ++ordinal) {
    const uint32_t groupStart = firstDominatedNodeIndex[dominatorOf[ordinal]];
    // If ordinals 1, 2 and 3 are dominated by node 0, their group starts at 0 with a parked 3: 1
    // goes to slot 2, 2 to slot 1, and 3 to slot 0, over the count. Each group thus lists its
    // nodes from the highest ordinal down.
    --dominatedNodes[groupStart];
    dominatedNodes[groupStart + dominatedNodes[groupStart]] = ordinal * nodeFieldCount;
  }
  return MaybeError::Success();
}

// ---- Samples ----

void HeapSnapshot::buildSamples_() {
  if (rawSamples.empty()) return;
  const uint32_t sampleCount = checked_static_cast(rawSamples.size()) / 2;
  const parser::StringList& fields = *rawSnapshot.sampleFields;
  const int32_t timestampOffset = indexOf(fields, "timestamp_us");
  const int32_t lastAssignedIdOffset = indexOf(fields, "last_assigned_id");
  // Samples are two words apart whatever the fields say: leave them out
  // rather than read past the list.
  if (timestampOffset < 0 || lastAssignedIdOffset < 0) return;
  if (sampleCount > 0) {
    const uint64_t lastSample = 2 * static_cast<uint64_t>(sampleCount - 1);
    const uint64_t farthestOffset = static_cast<uint64_t>(std::max(timestampOffset, lastAssignedIdOffset));
    if (lastSample + farthestOffset >= rawSamples.size()) return;
  }

  auto result = std::make_unique<Samples>();
  result->timestamps.assign(sampleCount, 0);
  result->lastAssignedIds.assign(sampleCount, 0);
  result->intervalSelfSizes.assign(sampleCount, 0);
  for (uint32_t sample = 0; sample < sampleCount; ++sample) {
    result->timestamps[sample] = rawSamples[2 * sample + timestampOffset] / 1000;
    result->lastAssignedIds[sample] = rawSamples[2 * sample + lastAssignedIdOffset];
  }
  std::unique_ptr<HeapSnapshotNode> node = createNode(0);
  const uint32_t length = nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += nodeFieldCount) {
    node->nodeIndex = nodeIndex;
    const uint64_t id = node->id();
    if (id % 2 == 0) continue;
    // Finds the first sample whose last assigned id is not below the node's id, which needs ids
    // that never fall from sample to sample. With last ids 10, 20 and 30, id 15 belongs to sample
    // 1; id 31 ends at 3, the sample count, and is dropped after the loop.
    uint32_t low = 0;
    uint32_t high = sampleCount;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (id > result->lastAssignedIds[middle]) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low == sampleCount) continue;
    result->intervalSelfSizes[low] += node->selfSize();
  }
  samples = std::move(result);
}

// ---- Queries ----

std::unique_ptr<HeapSnapshotNode> HeapSnapshot::rootNode() { return createNode(rootNodeIndex); }

// Right only after calculateRetainedSizes_ has run.
uint64_t HeapSnapshot::totalSize() { return rootNode()->retainedSize(); }

uint32_t HeapSnapshot::maxJsNodeId() const {
  uint32_t maxId = 0;
  const uint32_t length = nodesLength();
  for (uint32_t idIndex = nodeIdOffset; idIndex < length; idIndex += nodeFieldCount) {
    const uint32_t id = nodes[idIndex];
    if (id % 2 == 1 && id > maxId) maxId = id;
  }
  return maxId;
}

std::unique_ptr<StaticData> HeapSnapshot::updateStaticData() {
  auto data = std::make_unique<StaticData>();
  data->nodeCount = nodeCount;
  data->rootNodeIndex = rootNodeIndex;
  data->totalSize = totalSize();
  data->maxJsNodeId = maxJsNodeId();
  return data;
}

// The iterator moves the very node that the record holds, so callers read walk.node after each
// step. That node is on the heap, and the iterator's pointer to it survives when the record is
// returned.
NodeWalk HeapSnapshot::allNodes_() {
  NodeWalk walk;
  walk.node = rootNode();
  walk.iterator = std::make_unique<HeapSnapshotNodeIterator>(walk.node.get());
  return walk;
}

// Goes through the nodes one by one, so a call costs time in proportion to the heap. Null means
// that no node has the id.
std::unique_ptr<HeapSnapshotNode> HeapSnapshot::nodeForSnapshotObjectId_(uint32_t id) {
  NodeWalk walk = allNodes_();
  for (; walk.iterator->hasNext(); walk.iterator->next()) {
    if (walk.node->id() == id) return std::move(walk.node);
  }
  return nullptr;
}

std::string HeapSnapshot::nodeClassName(uint32_t id) {
  std::unique_ptr<HeapSnapshotNode> node = nodeForSnapshotObjectId_(id);
  return node ? node->className() : std::string();
}

std::unique_ptr<std::vector<uint32_t>> HeapSnapshot::idsOfObjectsWithName(const std::string& name) {
  auto ids = std::make_unique<std::vector<uint32_t>>();
  NodeWalk walk = allNodes_();
  for (; walk.iterator->hasNext(); walk.iterator->next()) {
    if (walk.node->name() == name) ids->push_back(walk.node->id());
  }
  return ids;
}

// ---- Class aggregates ----

std::unique_ptr<Aggregates> HeapSnapshot::aggregates(bool sortedIndexes, std::string key,
                                                     HeapSnapshotNodeFilter& filter) {
  return aggregates(sortedIndexes, std::move(key), filter, Scope::Page);
}

// Retained sizes and class records come from two separate walks over the nodes and are joined here
// by class key. Both walks must get the same filter, view and keys, or sums would be added to the
// wrong class or lost. A class with a slot finds its sum by position, any other by a lookup of its
// key.
std::unique_ptr<Aggregates> HeapSnapshot::aggregates(bool sortedIndexes, std::string, HeapSnapshotNodeFilter& filter,
                                                     Scope scope, const ClassKeys* keys) {
  const UserObjectsView userObjects = userObjectsOf_(scope);
  const graph::ClassRetainedSizes sums = calculateClassesRetainedSize_(filter, userObjects, keys);
  std::unique_ptr<Aggregates> result = buildAggregates_(filter, userObjects, keys);
  for (const auto& [classKey, aggregate] : result->byClassIndex) {
    const uint32_t slot = classSlot_(classKey);
    if (slot != kNoClassSlot) aggregate->retainedSize += sums.bySlot[slot];
  }
  for (const auto& [classKey, sum] : sums.byOtherKey) {
    const auto found = result->byClassIndex.find(classKey);
    if (found != result->byClassIndex.end()) found->second->retainedSize += sum;
  }
  if (sortedIndexes) sortAggregateIndexes_(result->byClassName);
  return result;
}

UserObjectsView HeapSnapshot::userObjectsOf_(Scope scope) {
  // isEligible_ asks the view without first looking for a map, so Scope::All rests on an empty
  // view accepting every node. Any other value takes the page's view, which is why Auto must be
  // resolved beforehand.
  return scope == Scope::All ? UserObjectsView() : userObjectsView_();
}

std::unique_ptr<Aggregates> HeapSnapshot::aggregatesWithFilter(NodeFilter& nodeFilter) {
  std::unique_ptr<HeapSnapshotNodeFilter> filter = createFilter_(nodeFilter);
  return aggregates(false, filter->key, *filter);
}

std::unique_ptr<HeapSnapshotNodeFilter> HeapSnapshot::createFilter_(NodeFilter& nodeFilter) {
  std::unique_ptr<NodeIdFilter> filter = createNodeIdFilter_(nodeFilter.minNodeId, nodeFilter.maxNodeId);
  filter->key = "NodeIdRange: " + std::to_string(nodeFilter.minNodeId) + ".." + std::to_string(nodeFilter.maxNodeId);
  return filter;
}

std::unique_ptr<NodeIdFilter> HeapSnapshot::createNodeIdFilter_(uint32_t minNodeId, uint32_t maxNodeId) {
  return std::make_unique<NodeIdFilter>(minNodeId, maxNodeId);
}

std::unique_ptr<HeapSnapshotNodeFilter> HeapSnapshot::createAllocationStackFilter_(uint32_t) { return nullptr; }

// A key is a string index or the bitwise complement of a type code, and the types' slots follow
// those of the strings. With 100 strings and 14 types, key 42 has slot 42, key ~3 has slot 103,
// and key ~20 has none.
uint32_t HeapSnapshot::classSlot_(uint32_t classKey) const {
  if (classKey < strings.size()) return classKey;
  const uint32_t typeCode = ~classKey;
  if (typeCode < nodeTypes.size()) return static_cast<uint32_t>(strings.size()) + typeCode;
  return kNoClassSlot;
}

// The filter is asked after the user-object test and before the size test, so one that keeps state
// also sees nodes of size 0. Such nodes are then left out unless they are native.
bool HeapSnapshot::isEligible_(HeapSnapshotNode* node, uint32_t ordinal, const UserObjectsView& userObjects,
                               HeapSnapshotNodeFilter& filter) {
  const uint32_t nodeIndex = node->nodeIndex;
  if (!userObjects.isUserObject(ordinal) || !filter(node)) return false;
  return nodeSelfSize(nodeIndex) != 0 || nodes[nodeIndex + nodeTypeOffset] == static_cast<uint32_t>(nodeNativeType);
}

namespace {

// The name of a class: the query's own for its key, or the node's.
std::string classNameOf(const ClassKeys* keys, uint32_t classKey, HeapSnapshotNode& node) {
  if (keys != nullptr) {
    const auto named = keys->names.find(classKey);
    if (named != keys->names.end()) return named->second;
  }
  return node.className();
}

}  // namespace

// Each range of nodes is summed on its own (on threads, for the pass-through
// filter: another may keep state), then the sums are added up range after
// range, so that the classes are made in the order their first objects come
// and every list of objects stays in node order. On one thread the lists
// are made in the same pass; on threads each list is made once at its full
// length, and each range writes its objects into its own part of it in a
// second pass, so that no range holds a list of its own besides.
std::unique_ptr<Aggregates> HeapSnapshot::buildAggregates_(HeapSnapshotNodeFilter& filter,
                                                           const UserObjectsView& userObjects, const ClassKeys* keys) {
  struct ClassSums {
    uint32_t classKey;
    uint32_t firstNodeIndex;
    uint32_t count;
    uint64_t selfSize;
    int32_t distance;
    std::vector<uint32_t> nodeIndexes;  // on one thread
    uint32_t classOrdinal;              // once the ranges' sums are added up
  };
  constexpr uint32_t kNoSums = 0xFFFFFFFFu;
  const size_t slotCount = classSlotCount_();
  const unsigned parts = filter.acceptsEveryNode() ? graph::chunkedThreads(threads_) : 1;
  const bool listsInSums = parts == 1;
  // Calls found(ordinal, nodeIndex, classKey, slot) for each eligible node of the range.
  auto forEachEligible = [&](uint32_t beginOrdinal, uint32_t endOrdinal, const auto& found) {
    // Each range has a node view of its own, because the view is moved from node to node and
    // threads could not share it.
    std::unique_ptr<HeapSnapshotNode> node = createNode(rootNodeIndex);
    for (uint32_t ordinal = beginOrdinal; ordinal < endOrdinal; ++ordinal) {
      const uint32_t nodeIndex = ordinal * nodeFieldCount;
      node->nodeIndex = nodeIndex;
      if (!isEligible_(node.get(), ordinal, userObjects, filter)) continue;
      const uint32_t classKey = keys ? keys->byOrdinal[ordinal] : static_cast<uint32_t>(node->classIndex());
      found(ordinal, nodeIndex, classKey, classSlot_(classKey));
    }
  };
  auto sumRange = [&](uint32_t beginOrdinal, uint32_t endOrdinal, std::vector<ClassSums>& sums) {
    // By dense slot; keys that have none (types beyond the type list) go to the table.
    std::vector<uint32_t> sumsBySlot(slotCount, kNoSums);
    std::unordered_map<uint32_t, uint32_t> sumsByOtherKey;
    forEachEligible(
        beginOrdinal, endOrdinal, [&](uint32_t ordinal, uint32_t nodeIndex, uint32_t classKey, uint32_t slot) {
          uint32_t& position =
              slot != kNoClassSlot ? sumsBySlot[slot] : sumsByOtherKey.emplace(classKey, kNoSums).first->second;
          if (position == kNoSums) {
            position = static_cast<uint32_t>(sums.size());
            sums.push_back({classKey, nodeIndex, 0, 0, nodeDistances[ordinal], {}, 0});
          }
          // Taken after the push, which may move the entries.
          ClassSums& here = sums[position];
          ++here.count;
          here.selfSize += nodeSelfSize(nodeIndex);
          here.distance = std::min(here.distance, nodeDistances[ordinal]);
          if (listsInSums) here.nodeIndexes.push_back(nodeIndex);
        });
    graph::releaseScratch(sumsBySlot);
  };
  std::vector<std::vector<ClassSums>> sumsByPart(parts);
  graph::runParts(parts, [&](unsigned part) {
    const auto [begin, end] = graph::partOf(nodeCount, part, parts);
    sumRange(begin, end, sumsByPart[part]);
  });

  auto result = std::make_unique<Aggregates>();
  std::vector<Aggregate*> classes;  // by class ordinal, the order they are made in
  std::vector<uint32_t> ordinalBySlot(slotCount, kNoSums);
  std::unordered_map<uint32_t, uint32_t> ordinalByOtherKey;
  std::unique_ptr<HeapSnapshotNode> node = rootNode();
  for (std::vector<ClassSums>& partSums : sumsByPart) {
    for (ClassSums& sums : partSums) {
      const uint32_t slot = classSlot_(sums.classKey);
      uint32_t& classOrdinal =
          slot != kNoClassSlot ? ordinalBySlot[slot] : ordinalByOtherKey.emplace(sums.classKey, kNoSums).first->second;
      // The ranges come in node order, so the first one that has a class also has its first
      // object, and that object supplies the type and the name. Later ranges add their counts and
      // sizes and can lower the distance.
      if (classOrdinal == kNoSums) {
        classOrdinal = static_cast<uint32_t>(classes.size());
        Aggregate* aggregate = result->newAggregate();
        classes.push_back(aggregate);
        node->nodeIndex = sums.firstNodeIndex;
        aggregate->count = sums.count;
        aggregate->distance = sums.distance;
        aggregate->selfSize = sums.selfSize;
        aggregate->type = node->type();
        if (aggregate->type == "object" || aggregate->type == "native") aggregate->name = node->name();
        result->byClassIndex.emplace(sums.classKey, aggregate);
        result->byClassName[classNameOf(keys, sums.classKey, *node)] = aggregate;
      } else {
        Aggregate* aggregate = classes[classOrdinal];
        aggregate->count += sums.count;
        aggregate->selfSize += sums.selfSize;
        aggregate->distance = std::min(aggregate->distance, sums.distance);
      }
      sums.classOrdinal = classOrdinal;
    }
  }
  if (listsInSums) {
    for (ClassSums& sums : sumsByPart[0]) classes[sums.classOrdinal]->nodeIndexes = std::move(sums.nodeIndexes);
    return result;
  }
  // Where each range's objects of each class start in the class's list.
  std::vector<std::vector<uint32_t>> cursorsByPart(parts, std::vector<uint32_t>(classes.size(), 0));
  std::vector<uint32_t> filled(classes.size(), 0);
  for (unsigned part = 0; part < parts; ++part) {
    for (const ClassSums& sums : sumsByPart[part]) {
      // With 3 objects of a class in range 0 and 2 in range 1, the cursors are 0 and 3 and the
      // full count is 5. The ranges write to slots 0 to 2 and 3 to 4, so they do not overlap and
      // the list comes out in node order.
      cursorsByPart[part][sums.classOrdinal] = filled[sums.classOrdinal];
      filled[sums.classOrdinal] += sums.count;
    }
  }
  emptyVector(sumsByPart);
  // Each list gets its full length before the threads start; growing it while they write would
  // move the storage under them.
  for (Aggregate* aggregate : classes) aggregate->nodeIndexes.resize(aggregate->count);
  graph::runParts(parts, [&](unsigned part) {
    // The split must be the same as in the first pass, since the cursors were computed for those
    // ranges.
    const auto [begin, end] = graph::partOf(nodeCount, part, parts);
    std::vector<uint32_t>& cursors = cursorsByPart[part];
    forEachEligible(begin, end, [&](uint32_t, uint32_t nodeIndex, uint32_t classKey, uint32_t slot) {
      // The threads share this table, so they use `at`, which does not insert; operator[] could
      // change the table while another thread reads it.
      const uint32_t classOrdinal = slot != kNoClassSlot ? ordinalBySlot[slot] : ordinalByOtherKey.at(classKey);
      classes[classOrdinal]->nodeIndexes[cursors[classOrdinal]++] = nodeIndex;
    });
  });
  return result;
}

// An eligible object counts unless an object of its class above it in the
// dominator tree already counted, whose retained size holds it.
graph::ClassRetainedSizes HeapSnapshot::calculateClassesRetainedSize_(HeapSnapshotNodeFilter& filter,
                                                                      const UserObjectsView& userObjects,
                                                                      const ClassKeys* keys) {
  // The same choice of key as in buildAggregates_: the query's key for the ordinal if there are
  // keys, otherwise the node's class index. The two must agree, because aggregates() joins the
  // sums to the records by key.
  auto classKeyAt = [&](uint32_t ordinal, HeapSnapshotNode& at) {
    return keys ? keys->byOrdinal[ordinal] : static_cast<uint32_t>(at.classIndex());
  };
  // What the walk needs of each node, in node order. Each record depends on
  // its node alone; a filter other than the pass-through one may keep
  // state, so it is called from one thread only.
  std::vector<graph::CountedNode> counted(nodeCount, graph::CountedNode{graph::CountedNode::kNotCounted});
  auto gather = [&](uint32_t begin, uint32_t end) {
    std::unique_ptr<HeapSnapshotNode> at = createNode(rootNodeIndex);
    for (uint32_t ordinal = begin; ordinal < end; ++ordinal) {
      at->nodeIndex = ordinal * nodeFieldCount;
      if (!isEligible_(at.get(), ordinal, userObjects, filter)) continue;
      const uint32_t slot = classSlot_(classKeyAt(ordinal, *at));
      counted[ordinal] = graph::CountedNode{slot == kNoClassSlot ? graph::CountedNode::kOtherClass : slot};
    }
  };
  const unsigned parts = filter.acceptsEveryNode() ? graph::chunkedThreads(threads_) : 1;
  graph::runParts(parts, [&](unsigned part) {
    const auto [begin, end] = graph::partOf(nodeCount, part, parts);
    gather(begin, end);
  });

  // Rare: a node whose type is beyond the type list, or a query's own key.
  auto otherClassKeyOf = [&](uint32_t ordinal) { return classKeyAt(ordinal, *createNode(ordinal * nodeFieldCount)); };
  const size_t slotCount = classSlotCount_();
  return graph::sumClassRetainedSizes(*this, counted, slotCount, otherClassKeyOf, threads_);
}

namespace {

// Sorts (id << 32 | node index) pairs by id, a byte of the id at a time.
void radixSortById(std::vector<uint64_t>& pairs, std::vector<uint64_t>& scratch) {
  scratch.resize(pairs.size());
  // Goes from the lowest byte of the id to the highest. Each pass keeps pairs with equal bytes in
  // the order they had, so after the last one the whole id is in order, and pairs with equal ids
  // stand as they came in.
  for (int shift = 32; shift < 64; shift += 8) {
    size_t counts[257] = {};
    // Counts are kept one place up, so that after the running sum counts[d] is the first slot for
    // byte d. For the bytes 5, 3, 5 that gives 0 for 3 and 1 for 5: the 3 goes to slot 0 and the
    // two 5s to slots 1 and 2.
    for (uint64_t pair : pairs) ++counts[((pair >> shift) & 0xFF) + 1];
    if (*std::max_element(counts + 1, counts + 257) == pairs.size()) continue;  // this byte is all alike
    for (int digit = 0; digit < 256; ++digit) counts[digit + 1] += counts[digit];
    for (uint64_t pair : pairs) scratch[counts[(pair >> shift) & 0xFF]++] = pair;
    pairs.swap(scratch);
  }
}

}  // namespace

// Orders each name-table record's node list by node id. The comparator's
// order is that of the ids, so each id is read once through one view and
// the (id, index) pairs are sorted instead.
void HeapSnapshot::sortAggregateIndexes_(std::unordered_map<std::string, Aggregate*>& byClassName) {
  // A pair has 32 bits for the id, so wider ids need the sort that compares them whole.
  if (hasWideIds()) {
    sortAggregateIndexesByWideIds_(byClassName);
    return;
  }
  std::unique_ptr<HeapSnapshotNode> node = createNode(0xFFFFFFFFu);
  std::vector<uint64_t> pairs;
  std::vector<uint64_t> scratch;
  for (auto& entry : byClassName) {
    std::vector<uint32_t>& indexes = entry.second->nodeIndexes;
    pairs.clear();
    bool sorted = true;
    uint32_t previousId = 0;
    for (uint32_t nodeIndex : indexes) {
      node->nodeIndex = nodeIndex;
      const auto id = static_cast<uint32_t>(node->id());
      if (!pairs.empty() && id < previousId) sorted = false;
      previousId = id;
      // The id is in the upper half and the node index in the lower: id 7 with index 12 gives
      // 0x70000000C. Comparing pairs compares ids first, and the cast further down drops the id
      // again.
      pairs.push_back(static_cast<uint64_t>(id) << 32 | nodeIndex);
    }
    if (sorted) continue;
    if (pairs.size() < 256) {
      std::sort(pairs.begin(), pairs.end());
    } else {
      radixSortById(pairs, scratch);
    }
    for (size_t position = 0; position < pairs.size(); ++position) {
      indexes[position] = static_cast<uint32_t>(pairs[position]);
    }
  }
}

// The same order when some ids are past 32 bits and no pair holds them:
// by id, then node index, as the radix sort leaves equal ids.
void HeapSnapshot::sortAggregateIndexesByWideIds_(std::unordered_map<std::string, Aggregate*>& byClassName) {
  std::vector<std::pair<uint64_t, uint32_t>> pairs;
  for (auto& entry : byClassName) {
    std::vector<uint32_t>& indexes = entry.second->nodeIndexes;
    pairs.clear();
    for (uint32_t nodeIndex : indexes) pairs.emplace_back(nodeId(nodeIndex), nodeIndex);
    std::sort(pairs.begin(), pairs.end());
    for (size_t position = 0; position < pairs.size(); ++position) indexes[position] = pairs[position].second;
  }
}

// ---- Object diff ----

AggregatesForDiff HeapSnapshot::aggregatesForDiff() {
  // Built at the first call and kept. The returned map holds plain pointers to records that the
  // cache owns, so callers must not free them or use them after this snapshot is gone.
  if (aggregatesForDiffCache.empty()) aggregatesForDiffCache = buildAggregatesForDiff(Scope::Page);
  AggregatesForDiff result;
  for (const auto& entry : aggregatesForDiffCache) result.emplace(entry.first, entry.second.get());
  return result;
}

OwnedAggregatesForDiff HeapSnapshot::buildAggregatesForDiff(Scope scope, const ClassKeys* keys) {
  OwnedAggregatesForDiff records;
  // The sorted lists are required: calculcateDiffForClass_ merges by id and would miss matches in
  // lists out of order.
  std::unique_ptr<Aggregates> classes = aggregates(true, "allObjects", passThruNodeFilter, scope, keys);
  std::unique_ptr<HeapSnapshotNode> node = createNode(0);
  for (const auto& entry : classes->byClassName) {
    auto record = std::make_unique<AggregateForDiff>();
    // The three lists run in step, entry p of each belonging to one object. With ids and sizes
    // copied, another snapshot can be compared with this record without reading this one's nodes.
    record->indexes = entry.second->nodeIndexes;
    record->ids.resize(record->indexes.size());
    record->selfSizes.resize(record->indexes.size());
    for (size_t position = 0; position < record->indexes.size(); ++position) {
      node->nodeIndex = record->indexes[position];
      record->ids[position] = node->id();
      record->selfSizes[position] = node->selfSize();
    }
    records[entry.first] = std::move(record);
  }
  return records;
}

SnapshotDiff HeapSnapshot::calculateSnapshotDiff(std::string baseSnapshotId, AggregatesForDiff baseSnapshotAggregates) {
  auto borrowed = [](const OwnedSnapshotDiff& owned) {
    SnapshotDiff result;
    for (const auto& entry : owned) result.emplace(entry.first, entry.second.get());
    return result;
  };
  // The base id alone is the cache key. A second call with the same id returns the stored diff
  // without reading the aggregates it was given, so an id must stand for one base.
  auto cached = snapshotDiffs.find(baseSnapshotId);
  if (cached != snapshotDiffs.end()) return borrowed(cached->second);
  OwnedSnapshotDiff diffs = buildSnapshotDiff(baseSnapshotAggregates, Scope::Page);
  auto& stored = snapshotDiffs[baseSnapshotId];
  stored = std::move(diffs);
  return borrowed(stored);
}

OwnedSnapshotDiff HeapSnapshot::buildSnapshotDiff(const AggregatesForDiff& base, Scope scope, const ClassKeys* keys) {
  OwnedSnapshotDiff diffs;
  PassThruNodeFilter filter;
  std::unique_ptr<Aggregates> classes = aggregates(true, "allObjects", filter, scope, keys);
  // Classes are matched by name in two rounds: first those of the base, including the ones gone
  // from this snapshot, then those found here alone, against an empty base. A class without
  // changes yields null and gets no entry.
  for (const auto& entry : base) {
    auto current = classes->byClassName.find(entry.first);
    const Aggregate* aggregate = current != classes->byClassName.end() ? current->second : nullptr;
    std::unique_ptr<Diff> diff = calculcateDiffForClass_(*entry.second, aggregate);
    if (diff) diffs[entry.first] = std::move(diff);
  }
  const AggregateForDiff emptyBase;
  for (const auto& entry : classes->byClassName) {
    if (base.count(entry.first) != 0) continue;
    std::unique_ptr<Diff> diff = calculcateDiffForClass_(emptyBase, entry.second);
    if (diff) diffs[entry.first] = std::move(diff);
  }
  return diffs;
}

// A merge of the two id-sorted lists. `aggregate` null: the class has no
// objects in this snapshot.
std::unique_ptr<Diff> HeapSnapshot::calculcateDiffForClass_(const AggregateForDiff& baseAggregate,
                                                            const Aggregate* aggregate) {
  const uint32_t baseLength = checked_static_cast(baseAggregate.ids.size());
  const uint32_t length = aggregate ? checked_static_cast(aggregate->nodeIndexes.size()) : 0;
  auto diff = std::make_unique<Diff>();
  std::unique_ptr<HeapSnapshotNode> node;
  if (length > 0) node = createNode(aggregate->nodeIndexes[0]);
  auto removeBase = [&](uint32_t position) {
    diff->deletedIndexes.push_back(baseAggregate.indexes[position]);
    ++diff->removedCount;
    diff->removedSize += baseAggregate.selfSizes[position];
  };
  auto addCurrent = [&](uint32_t position) {
    diff->addedIndexes.push_back(aggregate->nodeIndexes[position]);
    ++diff->addedCount;
    // The size is read from `node`, which must still stand at `position`, so the loops call
    // addCurrent before moveTo.
    diff->addedSize += node->selfSize();
  };
  auto moveTo = [&](uint32_t position) {
    if (position < length) node->nodeIndex = aggregate->nodeIndexes[position];
  };
  uint32_t i = 0;
  uint32_t j = 0;
  // Base ids 3, 5, 7 against current ids 5, 7, 9: 3 is below 5 and counts as removed, 5 and 7
  // match and are skipped, and 9 is left over and counts as added. An object found on both sides
  // is skipped even if its size differs. Both lists must rise by id.
  while (i < baseLength && j < length) {
    const uint64_t baseId = baseAggregate.ids[i];
    const uint64_t id = node->id();
    if (baseId < id) {
      removeBase(i++);
    } else if (baseId > id) {
      addCurrent(j++);
      moveTo(j);
    } else {
      ++i;
      moveTo(++j);
    }
  }
  while (i < baseLength) removeBase(i++);
  while (j < length) {
    addCurrent(j++);
    moveTo(j);
  }
  diff->countDelta = static_cast<int32_t>(diff->addedCount - diff->removedCount);
  diff->sizeDelta = static_cast<int64_t>(diff->addedSize - diff->removedSize);
  // Tests the counts and not the deltas: 2 added and 2 removed give a count delta of 0 but are
  // still a change.
  if (diff->addedCount == 0 && diff->removedCount == 0) return nullptr;
  return diff;
}

}  // namespace snapshot
}  // namespace ovrelin
