// Iterators, index providers and the paged, sorted nodes provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "snapshot_builder.h"
#include "worker/heap_snapshot_edge.h"
#include "worker/heap_snapshot_edge_index_provider.h"
#include "worker/heap_snapshot_edge_iterator.h"
#include "worker/heap_snapshot_filered_iterator.h"
#include "worker/heap_snapshot_index_range_iterator.h"
#include "worker/heap_snapshot_node.h"
#include "worker/heap_snapshot_node_index_provider.h"
#include "worker/heap_snapshot_node_iterator.h"
#include "worker/heap_snapshot_nodes_provider.h"
#include "worker/heap_snapshot_retainer_edge.h"
#include "worker/heap_snapshot_retainer_edge_iterator.h"

namespace ovrelin {
namespace {

using snapshot::HeapSnapshotItem;
using snapshot::HeapSnapshotItemIterator;
using snapshot::HeapSnapshotNode;
using testing::SnapshotBuilder;

// Builds small snapshots in memory, loads them into a model and checks how the worker walks and
// pages its nodes and edges. Indexes are offsets into flat arrays, so node n sits at n * F and
// edge n at n * E. The iterators move one view object along instead of making an item for each
// step, so a pointer taken from item() shows whichever place was reached last. The provider tests
// then ask for pages in varying orders and compare them with a full sort done here by separate
// code, reading the keys back from iterationOrder after each page.
constexpr uint32_t F = SnapshotBuilder::kFieldsPerNode;
constexpr uint32_t E = 3;

// Item indexes of everything left in `iterator`; checks that item() is one
// view throughout.
std::vector<uint32_t> drain(HeapSnapshotItemIterator& iterator) {
  std::vector<uint32_t> indexes;
  // item() is asked for only when there is something to show, so an empty iterator gives an empty
  // list and the null is never compared.
  HeapSnapshotItem* view = iterator.hasNext() ? iterator.item() : nullptr;
  for (; iterator.hasNext(); iterator.next()) {
    EXPECT_EQ(iterator.item(), view);
    indexes.push_back(iterator.item()->itemIndex());
  }
  return indexes;
}

// Node 0 -> 1, 0 -> 2, 1 -> 2; node 3 has neither edges nor retainers.
std::unique_ptr<testing::Loaded> fourNodes() {
  // The edges take the indexes 0 and E (from the root) and 2 * E (from A). Counted by target, A
  // has one retainer and B has two, which gives A slot 0, B slots 1 and 2, and Lonely an empty run
  // starting at slot 3. The tests below rely on these numbers.
  SnapshotBuilder b;
  const uint32_t n0 = b.node("synthetic", "", 0);
  const uint32_t n1 = b.node("object", "A", 10);
  const uint32_t n2 = b.node("object", "B", 20);
  b.node("object", "Lonely", 30);
  b.edge(n0, "property", "a", n1).edge(n0, "property", "b", n2).edge(n1, "property", "b", n2);
  return testing::load(b.json());
}

TEST(NodeIterator, WalksEveryWholeNodeWithOneView) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "property", "a", b.node("object", "A"));
  b.edge(root, "property", "b", b.node("object", "B"));
  std::string json = b.json();
  // Three words after the last node are no node.
  const std::string tail = R"(],"edges")";
  // If the text searched for is not there, find() gives npos and replace() throws, so a change in
  // the builder's layout stops the test instead of leaving the snapshot unaltered.
  json.replace(json.find(tail), tail.size(), R"(,3,0,99],"edges")");
  testing::Parsed parsed = testing::parseJson(json);
  ASSERT_FALSE(parsed.failed) << parsed.message;
  snapshot::HeapSnapshotProgress progress;
  // parsed and progress are declared before the model and so are destroyed after it.
  snapshot::JSHeapSnapshot model(*parsed.record, progress);
  std::unique_ptr<MaybeError> result(model.initialize());
  ASSERT_FALSE(result->failed) << result->message;

  snapshot::NodeWalk walk = model.allNodes_();
  EXPECT_EQ(walk.iterator->item(), walk.node.get());
  // The extra words begin at 3 * F. A walk bounded by the length of the array instead of the
  // number of whole nodes would also report that index.
  EXPECT_EQ(drain(*walk.iterator), (std::vector<uint32_t>{0, F, 2 * F}));

  // A view held across next() shows the new node.
  std::unique_ptr<HeapSnapshotNode> view = model.createNode(F);
  // The iterator starts from the place its view already has, here the second of three nodes, so
  // two steps exhaust it.
  snapshot::HeapSnapshotNodeIterator fromSecond(view.get());
  HeapSnapshotItem* held = fromSecond.item();
  fromSecond.next();
  EXPECT_EQ(held->itemIndex(), 2 * F);
  fromSecond.next();
  EXPECT_FALSE(fromSecond.hasNext());
}

TEST(EdgeIterator, WalksTheNodesEdgesInOrder) {
  auto loaded = fourNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  std::unique_ptr<HeapSnapshotNode> root = m.createNode(0);
  std::unique_ptr<snapshot::HeapSnapshotEdgeIterator> edges = root->edges();
  HeapSnapshotItem* held = edges->item();
  EXPECT_EQ(drain(*edges), (std::vector<uint32_t>{0, E}));
  // Index 2 * E is the first edge of the next node, A. A view past the end still shows something,
  // so hasNext() must be asked before the item is used.
  EXPECT_EQ(held->itemIndex(), 2 * E);  // moved past the root's last edge

  std::unique_ptr<HeapSnapshotNode> a = m.createNode(F);
  auto aEdges = a->edges();
  ASSERT_TRUE(aEdges->hasNext());
  // For an edge, itemIndex() is the place of the edge itself, while nodeIndex() is the node it
  // points to, here B.
  EXPECT_EQ(static_cast<snapshot::HeapSnapshotEdge*>(aEdges->item())->nodeIndex(), 2 * F);

  for (uint32_t leaf : {2 * F, 3 * F}) {
    std::unique_ptr<HeapSnapshotNode> node = m.createNode(leaf);
    EXPECT_FALSE(node->edges()->hasNext()) << leaf;
  }
}

TEST(RetainerEdgeIterator, WalksSlotsInSlotOrder) {
  auto loaded = fourNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  // Node 2's slots list the later edge (from node 1) first.
  std::unique_ptr<HeapSnapshotNode> b = m.createNode(2 * F);
  std::unique_ptr<snapshot::HeapSnapshotRetainerEdgeIterator> retainers = b->retainers();
  auto* view = static_cast<snapshot::HeapSnapshotRetainerEdge*>(retainers->item());
  // Slot 0 belongs to A, so B's first slot is 1. The slot number is separate from the index of the
  // edge stored in it, which is 2 * E here.
  EXPECT_EQ(view->retainerIndex(), 1u);
  EXPECT_EQ(view->edge_()->edgeIndex, 2 * E);
  // drain() would record only itemIndex(), which for a retainer is the index of the retaining
  // node. The edge is collected beside it to show that both move together.
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (retaining node, retaining edge)
  for (; retainers->hasNext(); retainers->next()) {
    EXPECT_EQ(retainers->item(), view);
    seen.emplace_back(view->itemIndex(), view->globalEdgeIndex);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{F, 2 * E}, {0, E}}));

  // The root and the last node are retained by nobody; the last one starts
  // at the slot one past the end.
  for (uint32_t unretained : {0u, 3 * F}) {
    std::unique_ptr<HeapSnapshotNode> node = m.createNode(unretained);
    EXPECT_FALSE(node->retainers()->hasNext()) << unretained;
  }
}

TEST(IndexRangeIterator, VisitsTheGivenIndexesThroughTheProvider) {
  auto loaded = fourNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  snapshot::HeapSnapshotNodeIndexProvider nodes(&m);
  // The indexes are neither sorted nor unique: they must come out in the given order, with the
  // repeated 2 * F visited twice.
  std::vector<uint32_t> indexes = {2 * F, 0, 3 * F, 2 * F};
  snapshot::HeapSnapshotIndexRangeIterator iterator(&nodes, indexes);
  indexes.clear();  // the iterator keeps its own copy
  EXPECT_EQ(iterator.item(), nodes.node.get());
  EXPECT_EQ(drain(iterator), (std::vector<uint32_t>{2 * F, 0, 3 * F, 2 * F}));

  snapshot::HeapSnapshotIndexRangeIterator empty(&nodes, {});
  EXPECT_FALSE(empty.hasNext());

  snapshot::HeapSnapshotEdgeIndexProvider edges(&m);
  HeapSnapshotItem* edge = edges.itemForIndex(2 * E);
  EXPECT_EQ(static_cast<snapshot::HeapSnapshotEdge*>(edge)->nodeIndex(), 2 * F);
  // The provider also has a single view. Asking for E moves the object that `edge` points to, so
  // the check of the target of 2 * E has to come before this call.
  EXPECT_EQ(edges.itemForIndex(E), edge);
  EXPECT_EQ(edge->itemIndex(), E);
  snapshot::HeapSnapshotIndexRangeIterator overEdges(&edges, {2 * E, 0});
  EXPECT_EQ(drain(overEdges), (std::vector<uint32_t>{2 * E, 0}));
}

class SelfSizeAtLeast : public snapshot::HeapSnapshotItemFilter {
 public:
  explicit SelfSizeAtLeast(uint32_t minimum) : minimum_(minimum) {}
  // The minimum itself is accepted: with 20, B passes and A, with 10, does not. The cast is
  // unchecked, so this filter may only be put over items that are nodes.
  bool operator()(HeapSnapshotItem* item) override {
    return static_cast<HeapSnapshotNode*>(item)->selfSize() >= minimum_;
  }

 private:
  uint32_t minimum_;
};

TEST(FilteredIterator, ShowsOnlyAcceptedItems) {
  auto loaded = fourNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  struct Case {
    uint32_t minimum;
    std::vector<uint32_t> expected;
  };
  // The sizes are 0, 10, 20 and 30. The minimum 30 tests the inclusive bound, and 31 leaves
  // nothing, so hasNext() must be false from the start.
  for (const Case& c : {Case{0, {0, F, 2 * F, 3 * F}}, Case{15, {2 * F, 3 * F}}, Case{30, {3 * F}}, Case{31, {}}}) {
    SCOPED_TRACE(c.minimum);
    // Walking moves the view, so each case needs a new node at index 0 to start from.
    std::unique_ptr<HeapSnapshotNode> node = m.createNode(0);
    snapshot::HeapSnapshotNodeIterator nodes(node.get());
    SelfSizeAtLeast filter(c.minimum);
    snapshot::HeapSnapshotFilteredIterator filtered(&nodes, filter);
    // The first item is already an accepted one.
    if (!c.expected.empty()) {
      EXPECT_EQ(filtered.item()->itemIndex(), c.expected.front());
    }
    EXPECT_EQ(drain(filtered), c.expected);
  }

  std::unique_ptr<HeapSnapshotNode> root = m.createNode(0);
  auto edges = root->edges();
  // The base filter accepts every item and does not look at its type, so it can also be put over
  // edges.
  snapshot::HeapSnapshotItemFilter acceptAll;
  snapshot::HeapSnapshotFilteredIterator everyEdge(edges.get(), acceptAll);
  EXPECT_EQ(drain(everyEdge), (std::vector<uint32_t>{0, E}));
}

// ---- Nodes provider ----

// A root and `count` objects with few distinct sizes and names, so that the
// first sort field ties often.
std::unique_ptr<testing::Loaded> manyNodes(uint32_t count, std::mt19937& random) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0);
  std::uniform_int_distribution<uint32_t> size(0, 4), name(0, 3), parent(0, 1000);
  const char* names[] = {"Alpha", "Beta", "Gamma", "alpha"};
  for (uint32_t i = 1; i <= count; ++i) {
    // The order in which the two random arguments are evaluated is unspecified, so one seed can
    // give different graphs on different compilers. The tests therefore work out what they expect
    // from the loaded model.
    const uint32_t node = b.node("object", names[name(random)], size(random));
    // Chains under the root give distinct distances and retained sizes.
    b.edge(parent(random) % 3 == 0 || i == 1 ? root : node - 1, "property", "p", node);
  }
  return testing::load(b.json());
}

// A node's values of the two sort fields.
using SortKey = std::pair<std::pair<int64_t, std::string>, std::pair<int64_t, std::string>>;

std::pair<int64_t, std::string> fieldValue(snapshot::JSHeapSnapshot& m, const std::string& name, uint32_t nodeIndex) {
  // Numbers go in the first half of the pair and names in the second, with the unused half
  // constant, so one pair comparison serves both kinds. Names compare by character code: "Alpha",
  // "Beta", "Gamma", then "alpha". A field not listed here gives every node the same value and so
  // never decides an order.
  std::unique_ptr<HeapSnapshotNode> node = m.createNode(nodeIndex);
  if (name == "id") return {node->id(), ""};
  if (name == "name") return {0, node->name()};
  if (name == "selfSize") return {node->selfSize(), ""};
  if (name == "retainedSize") return {node->retainedSize(), ""};
  if (name == "distance") return {node->distance(), ""};
  return {0, ""};
}

std::vector<SortKey> keys(snapshot::JSHeapSnapshot& m, const std::vector<uint32_t>& indexes,
                          const snapshot::ComparatorConfig& config) {
  std::vector<SortKey> result;
  for (uint32_t index : indexes) {
    // Keys keep the positions of their indexes, so a slice of keys lines up with the same page of
    // iterationOrder.
    result.emplace_back(fieldValue(m, config.fieldName1, index), fieldValue(m, config.fieldName2, index));
  }
  return result;
}

// The keys in the order the comparator defines. Ties leave the items'
// order open, so pages are compared by key.
std::vector<SortKey> expectedKeys(snapshot::JSHeapSnapshot& m, const std::vector<uint32_t>& indexes,
                                  const snapshot::ComparatorConfig& config) {
  std::vector<SortKey> result = keys(m, indexes, config);
  std::sort(result.begin(), result.end(), [&](const SortKey& a, const SortKey& b) {
    // A descending field swaps the operands rather than negating the result, because equal keys
    // must compare false both ways for std::sort. With selfSize down and id up, (4, id 3) comes
    // before (4, id 9), and both before (2, id 1).
    if (a.first != b.first) return config.ascending1 ? a.first < b.first : b.first < a.first;
    if (a.second != b.second) return config.ascending2 ? a.second < b.second : b.second < a.second;
    return false;
  });
  return result;
}

template <typename T>
std::vector<T> slice(const std::vector<T>& list, uint64_t begin, uint64_t end) {
  // The range is half-open, and the caller must ensure begin <= end <= list.size(), as nothing is
  // checked here.
  return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(begin),
                        list.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<uint32_t> allNodeIndexes(const snapshot::JSHeapSnapshot& m, std::mt19937& random) {
  std::vector<uint32_t> indexes;
  for (uint32_t ordinal = 0; ordinal < m.nodeCount; ++ordinal) indexes.push_back(ordinal * F);
  std::shuffle(indexes.begin(), indexes.end(), random);
  return indexes;
}

// Pages from both ends and the middle: each page holds its final items, and
// so do the sorted prefix and suffix that the provider remembers.
TEST(NodesProvider, SortedPagesFromBothEnds) {
  std::mt19937 random(7);
  // 39 objects and the root make the 40 items that the page bounds below count on.
  auto loaded = manyNodes(39, random);
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  // Every configuration with an id has no ties. The last has some for certain: 39 objects share at
  // most 4 * 5 = 20 pairs of name and size.
  const std::vector<snapshot::ComparatorConfig> configs = {
      {"selfSize", false, "id", true}, {"name", true, "id", false}, {"retainedSize", true, "id", true},
      {"distance", false, "id", true}, {"id", false, "", true},     {"name", false, "selfSize", true},
  };
  // The order matters: pages first grow inwards from both ends, then one lands in the gap at
  // 14..22, and two more close the gap on either side of it. The last three ask again for places
  // already served, the final one overlapping nearly all the others.
  const std::vector<std::pair<uint64_t, uint64_t>> pages = {{0, 5},   {35, 40}, {5, 10}, {30, 35}, {14, 22},
                                                            {10, 14}, {22, 30}, {0, 5},  {38, 40}, {3, 37}};
  for (const auto& config : configs) {
    SCOPED_TRACE(config.fieldName1 + (config.ascending1 ? " up, " : " down, ") + config.fieldName2);
    const std::vector<uint32_t> indexes = allNodeIndexes(m, random);
    snapshot::HeapSnapshotNodesProvider provider(&m, nullptr, indexes);
    // The provider keeps the pointer it is given, so the comparator must live as long as pages are
    // requested. The copy is also needed because config is const.
    snapshot::ComparatorConfig comparator = config;
    provider.sortAndRewind(&comparator);
    const std::vector<SortKey> expected = expectedKeys(m, indexes, config);
    for (const auto& page : pages) {
      SCOPED_TRACE(std::to_string(page.first) + ".." + std::to_string(page.second));
      std::unique_ptr<snapshot::ItemsRange> range = provider.serializeItemsRange(page.first, page.second);
      EXPECT_EQ(range->startPosition, page.first);
      EXPECT_EQ(range->endPosition, page.second);
      EXPECT_EQ(range->totalLength, 40u);
      EXPECT_EQ(range->items.size(), page.second - page.first);
      const std::vector<SortKey> now = keys(m, provider.iterationOrder, config);
      EXPECT_EQ(slice(now, page.first, page.second), slice(expected, page.first, page.second));
      // What the provider remembers as sorted is final.
      const uint64_t prefix = std::min<uint64_t>(provider.sortedPrefixLength, 40);
      const uint64_t suffix = std::min<uint64_t>(provider.sortedSuffixLength, 40);
      EXPECT_EQ(slice(now, 0, prefix), slice(expected, 0, prefix));
      EXPECT_EQ(slice(now, 40 - suffix, 40), slice(expected, 40 - suffix, 40));
    }
    // Still every node once.
    std::vector<uint32_t> order = provider.iterationOrder, given = indexes;
    std::sort(order.begin(), order.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(order, given);
  }
}

// The sorted prefix and suffix grow only as far as the pages reached.
TEST(NodesProvider, RemembersTheSortedPrefixAndSuffix) {
  std::mt19937 random(11);
  auto loaded = manyNodes(29, random);
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  snapshot::HeapSnapshotNodesProvider provider(&m, nullptr, allNodeIndexes(m, random));
  snapshot::ComparatorConfig bySize{"selfSize", true, "id", true};
  provider.sortAndRewind(&bySize);
  EXPECT_EQ(provider.currentComparator, &bySize);
  provider.serializeItemsRange(0, 5);
  EXPECT_EQ(provider.sortedPrefixLength, 5u);
  EXPECT_EQ(provider.sortedSuffixLength, 0u);
  provider.serializeItemsRange(25, 30);
  EXPECT_EQ(provider.sortedSuffixLength, 5u);
  // This page starts where the prefix of 5 ends and so extends it to 10. Likewise 20..25 below
  // ends where the suffix begins, at 30 - 5 = 25.
  provider.serializeItemsRange(5, 10);
  EXPECT_EQ(provider.sortedPrefixLength, 10u);
  provider.serializeItemsRange(20, 25);
  EXPECT_EQ(provider.sortedSuffixLength, 10u);
  provider.serializeItemsRange(12, 15);  // touches neither end
  EXPECT_EQ(provider.sortedPrefixLength, 10u);
  EXPECT_EQ(provider.sortedSuffixLength, 10u);

  // A new comparator: the order is kept, the bookkeeping starts again.
  std::vector<uint32_t> before = provider.iterationOrder;
  snapshot::ComparatorConfig byIdDown{"id", false, "", true};
  // Setting a comparator sorts nothing by itself; items move only when a page is requested. The
  // pages below start with the far end, so the suffix is sorted before any prefix exists.
  provider.sortAndRewind(&byIdDown);
  EXPECT_EQ(provider.sortedPrefixLength, 0u);
  EXPECT_EQ(provider.sortedSuffixLength, 0u);
  EXPECT_EQ(provider.iterationOrder, before);
  const std::vector<SortKey> expected = expectedKeys(m, before, byIdDown);
  provider.serializeItemsRange(26, 30);
  provider.serializeItemsRange(0, 4);
  const std::vector<SortKey> now = keys(m, provider.iterationOrder, byIdDown);
  EXPECT_EQ(slice(now, 0, 4), slice(expected, 0, 4));
  EXPECT_EQ(slice(now, 26, 30), slice(expected, 26, 30));
}

TEST(NodesProvider, ClampsTheEndAndFilters) {
  std::mt19937 random(3);
  auto loaded = manyNodes(9, random);
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  const std::vector<uint32_t> indexes = allNodeIndexes(m, random);

  // No comparator: pages follow the given order.
  snapshot::HeapSnapshotNodesProvider all(&m, nullptr, indexes);
  EXPECT_FALSE(all.isEmpty);
  // The end is clamped to the 10 items, and endPosition reports the clamped value rather than the
  // 1000 requested.
  std::unique_ptr<snapshot::ItemsRange> range = all.serializeItemsRange(0, 1000);
  EXPECT_EQ(range->startPosition, 0u);
  EXPECT_EQ(range->endPosition, 10u);
  EXPECT_EQ(range->totalLength, 10u);
  EXPECT_EQ(range->items.size(), 10u);
  EXPECT_EQ(all.iterationOrder, indexes);
  range = all.serializeItemsRange(8, 1000);
  EXPECT_EQ(range->endPosition, 10u);
  EXPECT_EQ(range->items.size(), 2u);

  SelfSizeAtLeast filter(2);
  snapshot::HeapSnapshotNodesProvider filtered(&m, &filter, indexes);
  std::vector<uint32_t> accepted;
  for (uint32_t index : indexes) {
    if (m.createNode(index)->selfSize() >= 2) accepted.push_back(index);
  }
  // These two guards make sure the filter both keeps and drops something. The root, of size 0, is
  // dropped in any case, but whether an object of size 2 or more exists depends on the random
  // sizes.
  ASSERT_FALSE(accepted.empty());
  ASSERT_LT(accepted.size(), indexes.size());
  range = filtered.serializeItemsRange(0, 1000);
  EXPECT_EQ(range->totalLength, accepted.size());
  // The accepted nodes keep their relative order from the given list, and totalLength counts only
  // them.
  EXPECT_EQ(filtered.iterationOrder, accepted);

  // Sizes go no higher than 4, so nothing passes. isEmpty is already known after construction,
  // before any page is requested.
  SelfSizeAtLeast none(1000);
  snapshot::HeapSnapshotNodesProvider rejected(&m, &none, indexes);
  EXPECT_TRUE(rejected.isEmpty);
  snapshot::HeapSnapshotNodesProvider empty(&m, nullptr, {});
  EXPECT_TRUE(empty.isEmpty);
  range = empty.serializeItemsRange(0, 10);
  EXPECT_EQ(range->endPosition, 0u);
  EXPECT_EQ(range->totalLength, 0u);
  EXPECT_TRUE(range->items.empty());
}

TEST(NodesProvider, NodePosition) {
  auto loaded = fourNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  // Ids 1, 3, 5, 7; the root (id 1, size 0) is filtered out.
  SelfSizeAtLeast filter(1);
  snapshot::HeapSnapshotNodesProvider provider(&m, &filter, {3 * F, 2 * F, F, 0});
  // Rows hold node ids, not indexes: id 3 is the node at F. 4294967295 is -1 as a uint32_t, the
  // answer both for id 1, which the filter dropped, and for id 2, which no node has.
  const std::vector<std::pair<uint32_t, uint32_t>> rows = {{3, 0}, {5, 0}, {7, 0}, {1, 4294967295u}, {2, 4294967295u}};
  for (const auto& row : rows) EXPECT_EQ(provider.nodePosition(row.first), row.second) << row.first;
  snapshot::HeapSnapshotNodesProviderCompareFunction compare;
  EXPECT_EQ(compare(0, F), 4294967295u);
}

}  // namespace
}  // namespace ovrelin
