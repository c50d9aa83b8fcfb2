/*
 * Gives the heap model its JavaScript meaning: it makes the views, chooses the edges that walks
 * and listings follow, offers the roots, flags nodes and sums sizes. A node is addressed either by
 * node index, its word offset in nodes, or by ordinal, that index divided by nodeFieldCount;
 * flags, nodeDistances and firstEdgeIndexes go by ordinal. calculateFlags fills the flags that the
 * user-object records hand out. calculateStatistics reads nodeDistances, so the distances must be
 * calculated first, while statisticsByType does without them.
 */
#include "js_heap_snapshot.h"

#include <cstring>
#include <vector>

#include "../graph/heap_graph.h"
#include "../graph/parallel.h"
#include "../graph/reachability.h"
#include "../util.h"
#include "heap_snapshot_edge_iterator.h"
#include "js_heap_snapshot_edge.h"
#include "js_heap_snapshot_node.h"
#include "js_heap_snapshot_retainer_edge.h"

namespace ovrelin {
namespace snapshot {

namespace {

// Class names of detached trees begin with these 17 characters.
constexpr char kDetachedDOMTreePrefix[] = "Detached DOM tree";
// sizeof counts the terminating zero as well, so 18 - 1 = 17.
constexpr size_t kDetachedDOMTreePrefixLength = sizeof(kDetachedDOMTreePrefix) - 1;

}  // namespace

// ---- Edge filters ----

bool ContainmentEdgesFilter::operator()(HeapSnapshotEdge* edge) { return !edge->isInvisible(); }

// The invisible test comes first because it needs only the edge, while node() makes a new view.
bool RetainingEdgesFilter::operator()(HeapSnapshotEdge* edge) {
  if (edge->isInvisible()) return false;
  if (edge->node()->isRoot()) return false;
  return !edge->isWeak();
}

// Returns true when the walk may follow the edge. markNodesItMayRefuse must mark every node for
// which this can return false, so a change to the names or types tested here has to be made there
// too.
bool JSHeapSnapshotCalculateDistanceNodeEdgeFilter::operator()(HeapSnapshotNode* node, HeapSnapshotEdge* edge) {
  // The node's name is read in place: this runs for every edge the walk meets.
  const char* nodeName = node->snapshot->strings[node->name_()];
  // Each path of this branch returns, so the array test below sees only nodes that are not hidden.
  if (node->isHidden()) {
    if (std::strcmp(nodeName, "system / NativeContext") != 0) return true;
    // The edge's name in place too: a copy per edge would cost its length.
    auto* jsEdge = static_cast<JSHeapSnapshotEdge*>(edge);
    // hasStringName_ has to be asked first: without a string name the word is a number and must
    // not index strings.
    return !(jsEdge->hasStringName_() &&
             std::strcmp(node->snapshot->strings[jsEdge->nameOrIndex_()], "sloppy_function_map") == 0);
  }
  if (node->isArray() && std::strcmp(nodeName, "(map descriptors)") == 0) {
    // Entries 0 and 1 are followed, and from 2 on those with remainder 1 are refused: 2 and 3
    // pass, 4 does not, 5 and 6 pass, 7 does not.
    const uint32_t index = static_cast<uint32_t>(edge->nameNumber_());
    if (index < 2) return true;
    return index % 3 != 1;
  }
  return true;
}

// Compares each string once, so the pass over the nodes tests one byte instead of text. Bits are
// only added to `nodes`, which must already have room for nodeCount bits.
bool JSHeapSnapshotCalculateDistanceNodeEdgeFilter::markNodesItMayRefuse(HeapSnapshot& model,
                                                                         std::vector<uint64_t>& nodes) {
  // By string index: 1 for "system / NativeContext", 2 for "(map descriptors)".
  std::vector<uint8_t> named(model.strings.size(), 0);
  for (size_t index = 0; index < named.size(); ++index) {
    const char* text = model.strings[index];
    if (std::strcmp(text, "system / NativeContext") == 0) named[index] = 1;
    if (std::strcmp(text, "(map descriptors)") == 0) named[index] = 2;
  }
  const uint32_t hiddenType = static_cast<uint32_t>(model.nodeHiddenType);
  const uint32_t arrayType = static_cast<uint32_t>(model.nodeArrayType);
  const uint32_t fields = model.nodeFieldCount;
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
    // Widened before multiplying, so the product is not cut to 32 bits.
    const size_t nodeIndex = static_cast<size_t>(ordinal) * fields;
    const uint8_t name = named[model.nodes[nodeIndex + model.nodeNameOffset]];
    if (name == 0) continue;
    const uint32_t type = model.nodes[nodeIndex + model.nodeTypeOffset];
    // Name and type must both match, as in operator(): a string node that reads "(map
    // descriptors)" is not marked.
    if ((name == 1 && type == hiddenType) || (name == 2 && type == arrayType)) {
      // One bit per ordinal, 64 to a word: ordinal 70 is bit 6 of word 1.
      nodes[ordinal >> 6] |= uint64_t{1} << (ordinal & 63);
    }
  }
  return true;
}

// ---- The model ----

JSHeapSnapshot::~JSHeapSnapshot() = default;

// The casts to JSHeapSnapshotNode in this file rely on this making that type; createEdge has the
// same role for JSHeapSnapshotEdge.
std::unique_ptr<HeapSnapshotNode> JSHeapSnapshot::createNode(uint32_t nodeIndex) {
  return std::make_unique<JSHeapSnapshotNode>(*this, nodeIndex);
}

std::unique_ptr<HeapSnapshotEdge> JSHeapSnapshot::createEdge(uint32_t edgeIndex) {
  return std::make_unique<JSHeapSnapshotEdge>(this, edgeIndex);
}

std::unique_ptr<HeapSnapshotRetainerEdge> JSHeapSnapshot::createRetainingEdge(uint32_t retainerIndex) {
  return std::make_unique<JSHeapSnapshotRetainerEdge>(*this, retainerIndex);
}

std::unique_ptr<HeapSnapshotEdgeFilter> JSHeapSnapshot::containmentEdgesFilter() {
  return std::make_unique<ContainmentEdgesFilter>();
}

std::unique_ptr<HeapSnapshotEdgeFilter> JSHeapSnapshot::retainingEdgesFilter() {
  return std::make_unique<RetainingEdgesFilter>();
}

std::unique_ptr<HeapSnapshotNodeFilter> JSHeapSnapshot::classNodesFilter() {
  return std::make_unique<ClassNodesFilter>(userObjectsMapAndFlag());
}

// Makes a graph for this one call; the overload below takes one that the caller already has.
MaybeError* JSHeapSnapshot::calculateDistances() { return calculateDistances(graph::HeapGraph(*this, threads())); }

MaybeError* JSHeapSnapshot::calculateDistances(const graph::HeapGraph& graph) {
  JSHeapSnapshotCalculateDistanceNodeEdgeFilter filter;
  return calculateDistances_(graph, filter);
}

// The document DOM trees root is synthetic, so the node's own isUserRoot() refuses it and it needs
// the second test.
bool JSHeapSnapshot::isUserRoot(HeapSnapshotNode* node) {
  auto* jsNode = static_cast<JSHeapSnapshotNode*>(node);
  return jsNode->isUserRoot() || jsNode->isDocumentDOMTreesRoot();
}

// User roots are the root's user-root children. The other roots are, per
// sub-root S of "(GC roots)", S's children and then S, and last the root's
// children; each node is offered once.
void JSHeapSnapshot::forEachRoot(HeapSnapshotNodeAction& action, bool userRootsOnly) {
  std::unique_ptr<HeapSnapshotNode> root = rootNode();
  // Without a "(GC roots)" child nothing is offered, not even the user roots.
  std::unique_ptr<HeapSnapshotNode> gcRoots = getChildNodeByName(root.get(), "(GC roots)");
  if (!gcRoots) return;

  // Indexed by ordinal. A node reached by several paths keeps its first place in the order: a
  // child shared by two sub-roots is offered with the first one only.
  std::vector<uint8_t> offered(nodeCount, 0);
  auto offer = [&](HeapSnapshotNode* node) {
    const uint32_t ordinal = node->ordinal();
    if (offered[ordinal]) return;
    action(node);
    offered[ordinal] = 1;
  };
  auto targetOf = [](HeapSnapshotItemIterator& edges) { return static_cast<HeapSnapshotEdge*>(edges.item())->node(); };

  if (userRootsOnly) {
    for (auto edges = root->edges(); edges->hasNext(); edges->next()) {
      std::unique_ptr<HeapSnapshotNode> child = targetOf(*edges);
      if (isUserRoot(child.get())) offer(child.get());
    }
    return;
  }
  for (auto subRoots = gcRoots->edges(); subRoots->hasNext(); subRoots->next()) {
    std::unique_ptr<HeapSnapshotNode> subRoot = targetOf(*subRoots);
    for (auto edges = subRoot->edges(); edges->hasNext(); edges->next()) {
      std::unique_ptr<HeapSnapshotNode> child = targetOf(*edges);
      offer(child.get());
    }
    offer(subRoot.get());
  }
  for (auto edges = root->edges(); edges->hasNext(); edges->next()) {
    std::unique_ptr<HeapSnapshotNode> child = targetOf(*edges);
    offer(child.get());
  }
}

// ---- Node flags ----

void JSHeapSnapshot::calculateFlags() { calculateFlags(graph::HeapGraph(*this, threads())); }

// Flags must have nodeCount entries before either marker runs, since both write by ordinal. Flags
// that already exist keep their bits, and only added entries start at zero; the markers set bits
// and clear none.
void JSHeapSnapshot::calculateFlags(const graph::HeapGraph& graph) {
  if (flags.empty()) {
    assignLarge<uint32_t>(flags, nodeCount, 0);
  } else {
    flags.resize(nodeCount, 0);
  }
  markDetachedDOMTreeNodes_();
  markPageOwnedNodes_(graph);
}

void JSHeapSnapshot::markDetachedDOMTreeNodes_() {
  std::unique_ptr<HeapSnapshotNode> root = rootNode();
  std::unique_ptr<HeapSnapshotNode> detachedTrees = getChildNodeByName(root.get(), "(Detached DOM trees)");
  if (!detachedTrees) return;
  for (auto trees = detachedTrees->edges(); trees->hasNext(); trees->next()) {
    std::unique_ptr<HeapSnapshotNode> tree = static_cast<HeapSnapshotEdge*>(trees->item())->node();
    // Only the beginning has to match, so "Detached DOM tree / 5 entries" passes, while a shorter
    // name compares unequal.
    if (tree->className().compare(0, kDetachedDOMTreePrefixLength, kDetachedDOMTreePrefix) != 0) continue;
    const uint32_t ordinal = tree->ordinal();
    // A node's edges end where those of the next ordinal begin, so firstEdgeIndexes needs one
    // entry past the last node. With three words per edge, a start of 12 and a next start of 21
    // give edges at 12, 15 and 18.
    for (uint32_t edgeIndex = firstEdgeIndexes[ordinal]; edgeIndex < firstEdgeIndexes[ordinal + 1];
         edgeIndex += edgeFieldsCount) {
      // The edge holds a node index, and the division turns it into an ordinal. Only the tree's
      // direct targets are flagged, not the tree itself.
      flags[edgeTarget_(edgeIndex) / nodeFieldCount] |= nodeFlagDetachedDOMTreeNode;
    }
  }
}

// Everything a user root reaches over edges that are neither hidden,
// invisible, internal nor weak; marked when popped.
void JSHeapSnapshot::markQueriableHeapObjects_() {
  // A stack of ordinals. A node can be pushed several times before it is first popped; the flag
  // test after the pop drops the repeats and also ends cycles.
  std::vector<uint32_t> list;
  std::unique_ptr<HeapSnapshotNode> root = rootNode();
  for (auto edges = root->edges(); edges->hasNext(); edges->next()) {
    std::unique_ptr<HeapSnapshotNode> child = static_cast<HeapSnapshotEdge*>(edges->item())->node();
    if (child->isUserRoot()) list.push_back(child->ordinal());
  }
  const uint32_t hiddenType = static_cast<uint32_t>(edgeHiddenType);
  const uint32_t invisibleType = static_cast<uint32_t>(edgeInvisibleType);
  const uint32_t internalType = static_cast<uint32_t>(edgeInternalType);
  const uint32_t weakType = static_cast<uint32_t>(edgeWeakType);
  while (!list.empty()) {
    const uint32_t ordinal = list.back();
    list.pop_back();
    if (flags[ordinal] & nodeFlagQueriable) continue;
    flags[ordinal] |= nodeFlagQueriable;
    const uint32_t edgesEnd = firstEdgeIndexes[ordinal + 1];
    for (uint32_t edgeIndex = firstEdgeIndexes[ordinal]; edgeIndex < edgesEnd; edgeIndex += edgeFieldsCount) {
      const uint32_t childOrdinal = edgeTarget_(edgeIndex) / nodeFieldCount;
      if (flags[childOrdinal] & nodeFlagQueriable) continue;
      const uint32_t type = edgeTypeWord_(edgeIndex);
      if (type == hiddenType || type == invisibleType || type == internalType || type == weakType) continue;
      list.push_back(childOrdinal);
    }
  }
}

// The targets of the root's shortcut edges, the document DOM trees root, and
// everything they reach over non-weak edges; marked when queued.
void JSHeapSnapshot::markPageOwnedNodes_(const graph::HeapGraph& graph) {
  std::vector<uint32_t> starts;
  const uint32_t rootOrdinal = rootNodeIndex / nodeFieldCount;
  const uint32_t elementType = static_cast<uint32_t>(edgeElementType);
  const uint32_t shortcutType = static_cast<uint32_t>(edgeShortcutType);
  // One view, moved to each element edge's target, serves the whole loop.
  std::unique_ptr<HeapSnapshotNode> node = createNode(0);
  for (uint32_t edgeIndex = firstEdgeIndexes[rootOrdinal]; edgeIndex < firstEdgeIndexes[rootOrdinal + 1];
       edgeIndex += edgeFieldsCount) {
    const uint32_t type = edgeTypeWord_(edgeIndex);
    const uint32_t targetIndex = edgeTarget_(edgeIndex);
    // An element edge counts only when it leads to the document DOM trees root, while a shortcut
    // edge counts whatever its target is.
    if (type == elementType) {
      node->nodeIndex = targetIndex;
      if (!static_cast<JSHeapSnapshotNode*>(node.get())->isDocumentDOMTreesRoot()) continue;
    } else if (type != shortcutType) {
      continue;
    }
    starts.push_back(targetIndex / nodeFieldCount);
  }
  graph::markReached(graph, starts, nodeFlagPageObject, flags);
}

std::unique_ptr<UserObjectsMapAndFlag> JSHeapSnapshot::userObjectsMapAndFlag() {
  auto record = std::make_unique<UserObjectsMapAndFlag>();
  record->map = flags;
  record->flag = nodeFlagPageObject;
  return record;
}

// The view points into flags instead of holding its own storage, so it must not be used after
// flags is resized or destroyed. With no flags yet, map keeps its default.
UserObjectsView JSHeapSnapshot::userObjectsView_() {
  UserObjectsView view;
  if (!flags.empty()) view.map = flags.data();
  view.flag = nodeFlagPageObject;
  return view;
}

// ---- Statistics ----

void JSHeapSnapshot::calculateStatistics() {
  checked_static_cast(nodes.size());
  statistics = std::make_unique<Statistics>(sumStatistics_(SystemRule::ByDistance));
}

Statistics JSHeapSnapshot::statisticsByType() { return sumStatistics_(SystemRule::ByType); }

// The sums add up exactly in any order, so the parts make the same totals.
// Which type codes are named "string" and which string indexes read "Array"
// is decided once, not by comparing texts for every node.
Statistics JSHeapSnapshot::sumStatistics_(SystemRule systemRule) {
  // Each part writes only its own range of arrayName and its own entry of `partial`, so the parts
  // need no lock. The second run reads arrayName and must come after the first.
  const unsigned parts = graph::chunkedThreads(threads());
  std::vector<uint8_t> stringType(nodeTypes.size(), 0);
  for (size_t type = 0; type < nodeTypes.size(); ++type) stringType[type] = std::strcmp(nodeTypes[type], "string") == 0;
  // Bytes rather than vector<bool>, which packs several entries into one word: parts writing
  // neighbouring entries would then race.
  std::vector<uint8_t> arrayName(strings.size(), 0);
  graph::runParts(parts, [&](unsigned part) {
    const auto [begin, end] = graph::partOf(static_cast<uint32_t>(strings.size()), part, parts);
    for (uint32_t index = begin; index < end; ++index) arrayName[index] = std::strcmp(strings[index], "Array") == 0;
  });
  std::vector<Statistics> partial(parts);
  graph::runParts(parts, [&](unsigned part) {
    const auto [begin, end] = graph::partOf(nodeCount, part, parts);
    addStatistics_(begin, end, systemRule, stringType, arrayName, partial[part]);
  });
  Statistics result;
  for (const Statistics& sums : partial) {
    result.nativeSize += sums.nativeSize;
    result.codeSize += sums.codeSize;
    result.jsArraysSize += sums.jsArraysSize;
    result.stringsSize += sums.stringsSize;
    result.systemSize += sums.systemSize;
  }
  // The total is not the sum of the groups. A node that fits no group, such as a plain object,
  // counts only here and in nonNativeSize.
  result.total = totalSize();
  result.nonNativeSize = result.total - result.nativeSize;
  return result;
}

void JSHeapSnapshot::addStatistics_(uint32_t beginOrdinal, uint32_t endOrdinal, SystemRule systemRule,
                                    const std::vector<uint8_t>& stringType, const std::vector<uint8_t>& arrayName,
                                    Statistics& result) {
  // A node falls into the first group that matches, so the order matters: by distance, a native
  // node past the limit adds to systemSize and not to nativeSize. A type code beyond the nodeTypes
  // table is not taken for a string and goes on to the name test.
  const uint32_t nativeType = static_cast<uint32_t>(nodeNativeType);
  const uint32_t codeType = static_cast<uint32_t>(nodeCodeType);
  const uint32_t consStringType = static_cast<uint32_t>(nodeConsStringType);
  const uint32_t slicedStringType = static_cast<uint32_t>(nodeSlicedStringType);
  const uint32_t hiddenType = static_cast<uint32_t>(nodeHiddenType);
  const bool byDistance = systemRule == SystemRule::ByDistance;
  // Made per call, because parts running at once must not move the same view.
  std::unique_ptr<HeapSnapshotNode> node = createNode(0);
  for (uint32_t ordinal = beginOrdinal; ordinal < endOrdinal; ++ordinal) {
    const uint32_t nodeIndex = ordinal * nodeFieldCount;
    const uint64_t selfSize = nodeSelfSize(nodeIndex);
    const uint32_t type = nodes[nodeIndex + nodeTypeOffset];
    // By distance the limit is exclusive: 99999999 is still sorted by type, 100000000 is system.
    if (byDistance ? nodeDistances[ordinal] > 99999999 : type == hiddenType) {
      result.systemSize += selfSize;
    } else if (type == nativeType) {
      result.nativeSize += selfSize;
    } else if (type == codeType) {
      result.codeSize += selfSize;
    } else if (type == consStringType || type == slicedStringType) {
      result.stringsSize += selfSize;
    } else if (type < stringType.size() && stringType[type]) {
      result.stringsSize += selfSize;
    } else if (arrayName[nodes[nodeIndex + nodeNameOffset]]) {
      // Only nodes named "Array" need the view, so the others are summed from the raw words alone.
      node->nodeIndex = nodeIndex;
      result.jsArraysSize += calculateArraySize_(node.get());
    }
  }
}

// An array's own size plus its backing store's when nothing else retains it.
uint64_t JSHeapSnapshot::calculateArraySize_(HeapSnapshotNode* node) {
  // An array of 16 bytes whose store has 80 gives 96 when the store has one retainer, and 16 when
  // it has two.
  uint64_t size = node->selfSize();
  const uint32_t internalType = static_cast<uint32_t>(edgeInternalType);
  const uint32_t edgesEnd = node->edgeIndexesEnd();
  for (uint32_t edgeIndex = node->edgeIndexesStart(); edgeIndex < edgesEnd; edgeIndex += edgeFieldsCount) {
    // The type is tested before the name is looked up, because the name word of an element edge is
    // a number and not a string index.
    if (edgeTypeWord_(edgeIndex) != internalType) continue;
    if (std::strcmp(strings[containmentEdges[edgeIndex + edgeNameOffset]], "elements") != 0) continue;
    std::unique_ptr<HeapSnapshotNode> backingStore = createNode(edgeTarget_(edgeIndex));
    if (backingStore->retainersCount() == 1) size += backingStore->selfSize();
    // The first "elements" edge decides, so at most one store is added.
    break;
  }
  return size;
}

}  // namespace snapshot
}  // namespace ovrelin
