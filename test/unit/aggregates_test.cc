// Class aggregates over page-owned objects, and the node filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "snapshot_builder.h"
#include "worker/heap_snapshot_node.h"

namespace ovrelin {
namespace {

using snapshot::Aggregate;
using snapshot::Aggregates;
using testing::SnapshotBuilder;

// Builds small heap snapshots, loads them and checks the per-class counts, sizes, distances and
// node lists that the model reports. Most tests hang children below a Page, pass its builder to
// loadOk once the graph is complete, and ask the loaded model for Aggregates, which totals and
// classNames reduce to values that compare and print well. The builder names a node by its
// ordinal, while createNode and nodeIndexes use the ordinal times kFields, so tests convert at
// that border. The filter tests call node filters directly, and the last test recomputes the
// aggregates from flags and dominators on random graphs.
constexpr uint32_t kFields = SnapshotBuilder::kFieldsPerNode;

// A root, its "(GC roots)" and a page-owned Window of size 10.
struct Page {
  SnapshotBuilder b;
  // Both fields hold ordinals, as the builder's edge calls expect; multiply by kFields before
  // passing one to createNode.
  uint32_t root;
  uint32_t window;

  Page() {
    // The root has to be the first node made: the dominator walk in the random test takes ordinal
    // 0 as the top and stops there.
    root = b.node("synthetic", "");
    const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
    window = b.node("object", "Window", 10);
    // The kind of edge matters: the shortcut edge makes Window page-owned, while nodes that tests
    // hang off the root by a property edge are expected to stay outside the page.
    b.indexEdge(root, "element", 0, gcRoots).edge(root, "shortcut", "window", window);
  }
  // Adds a node and ties it to the parent with a property edge, so below window it becomes
  // page-owned and directly below root it does not. Returns the new ordinal, which can serve as
  // the parent of a further child. Pass an id only where a test filters or sorts by it.
  uint32_t child(uint32_t parent, const std::string& type, const std::string& name, uint32_t size, int64_t id = -1) {
    const uint32_t ordinal = b.node(type, name, size, id);
    b.edge(parent, "property", "p", ordinal);
    return ordinal;
  }
};

using testing::loadOk;

// Accepts the nodes that a predicate accepts.
class PredicateFilter : public snapshot::HeapSnapshotNodeFilter {
 public:
  explicit PredicateFilter(std::function<bool(snapshot::HeapSnapshotNode*)> accept) : accept_(std::move(accept)) {}
  bool operator()(snapshot::HeapSnapshotNode* node) override { return accept_(node); }

 private:
  std::function<bool(snapshot::HeapSnapshotNode*)> accept_;
};

std::unique_ptr<Aggregates> allClasses(testing::Loaded& loaded, bool sorted = true) {
  // The base class itself serves as the filter that rejects nothing, so only the model's own rules
  // on ownership and size decide what is counted.
  snapshot::HeapSnapshotNodeFilter all;
  return loaded.model->aggregates(sorted, "allObjects", all);
}

// Collects the keys into an ordered set, so a comparison does not depend on the order in which the
// table is iterated.
std::set<std::string> classNames(const Aggregates& aggregates) {
  std::set<std::string> names;
  for (const auto& entry : aggregates.byClassName) names.insert(entry.first);
  return names;
}

// count, selfSize, retainedSize of a class; all 0 when absent.
struct Totals {
  // 64 bits wide because a class total can pass the 32-bit range even when each node's size fits
  // in it.
  uint64_t count, selfSize, retainedSize;
  bool operator==(const Totals& other) const {
    return count == other.count && selfSize == other.selfSize && retainedSize == other.retainedSize;
  }
};

// GoogleTest finds this operator through the namespace of Totals and uses it to print both sides
// of a failed comparison.
std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << "{count " << t.count << ", self " << t.selfSize << ", retained " << t.retainedSize << "}";
}

Totals totals(const Aggregates& aggregates, const std::string& name) {
  auto found = aggregates.byClassName.find(name);
  // An absent class gives zeros instead of a failed lookup, so the test reports a readable
  // mismatch. It stays distinct from a present class of size 0, whose count is at least 1, as with
  // N0 in EligibleObjects.
  if (found == aggregates.byClassName.end()) return {0, 0, 0};
  return {found->second->count, found->second->selfSize, found->second->retainedSize};
}

// Zero-size natives count, other zero-size nodes do not; objects the page
// does not own count nowhere.
TEST(Aggregates, EligibleObjects) {
  Page page;
  page.child(page.window, "native", "N0", 0);
  const uint32_t zero = page.child(page.window, "object", "Z", 0);
  // Z is left out for its zero size, but this child must still be counted: eligibility is decided
  // node by node and not passed down.
  page.child(zero, "object", "Y", 5);
  page.child(page.window, "code", "zeroCode", 0);
  page.child(page.window, "code", "code", 8);
  page.child(page.window, "hidden", "system / Map", 3);
  page.child(page.window, "array", "", 4);
  const uint32_t outside = page.child(page.root, "object", "Outside", 7);
  page.child(outside, "object", "Y", 3);
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  std::unique_ptr<Aggregates> classes = allClasses(*loaded);
  EXPECT_EQ(classNames(*classes),
            (std::set<std::string>{"Window", "N0", "Y", "(compiled code)", "(system)", "(array)"}));
  // Window retains 10 + 5 + 8 + 3 + 4 = 30: its own size, then Y, code, the hidden node and the
  // array. Outside and the Y below it add nothing.
  EXPECT_EQ(totals(*classes, "Window"), (Totals{1, 10, 30}));
  EXPECT_EQ(totals(*classes, "N0"), (Totals{1, 0, 0}));
  EXPECT_EQ(totals(*classes, "Y"), (Totals{1, 5, 5}));
  const Aggregate& native = *classes->byClassName.at("N0");
  EXPECT_EQ(native.type, "native");
  EXPECT_EQ(native.name, "N0");
  const Aggregate& code = *classes->byClassName.at("(compiled code)");
  EXPECT_EQ(code.type, "code");
  EXPECT_EQ(code.name, "");
  EXPECT_EQ(classes->byClassName.at("(system)")->type, "hidden");
  EXPECT_EQ(classes->byClassName.at("(array)")->name, "");
  // The two tables agree in size only because no two classes here share a name;
  // ClassNameCollisionKeepsTheLaterRecordByName shows them differ.
  EXPECT_EQ(classes->byClassName.size(), classes->byClassIndex.size());
}

TEST(Aggregates, NothingPageOwnedGivesEmptyTables) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // The same Window as in Page, but reached by a property edge and so not page-owned. Its size of
  // 10 must not be enough to get it counted.
  b.edge(root, "property", "w", b.node("object", "Window", 10));
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  std::unique_ptr<Aggregates> classes = allClasses(*loaded);
  EXPECT_TRUE(classes->byClassName.empty());
  EXPECT_TRUE(classes->byClassIndex.empty());
}

// Nesting: L (class C, a leaf) comes first in the walk and must not mark C;
// H1 and H2 head sibling subtrees; K1, F and K2 sit below an object of their
// class; E holds G of its own class D.
TEST(Aggregates, ClassRetainedSizeCountsOnlyOutermostObjects) {
  Page page;
  const uint32_t w = page.window;
  page.child(w, "object", "C", 4);  // L
  const uint32_t h1 = page.child(w, "object", "C", 10);
  page.child(h1, "object", "C", 1);  // K1
  const uint32_t e = page.child(h1, "object", "D", 3);
  page.child(e, "object", "C", 2);  // F
  page.child(e, "object", "D", 4);  // G
  const uint32_t h2 = page.child(w, "object", "C", 20);
  page.child(h2, "object", "C", 2);  // K2
  page.child(w, "object", "D", 6);   // M
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  std::unique_ptr<Aggregates> classes = allClasses(*loaded);
  // Self sizes add up over all six objects: 4 + 10 + 1 + 2 + 20 + 2 = 39. Retained size takes only
  // L (4), H1 (10 + 1 + 3 + 2 + 4 = 20) and H2 (20 + 2 = 22), since K1, F and K2 are already
  // inside those.
  EXPECT_EQ(totals(*classes, "C"), (Totals{6, 39, 4 + 20 + 22}));
  // E retains 3 + 2 + 4 = 9, which includes G, and M adds 6. F, of class C, lies between no two D
  // objects and only adds to E's size.
  EXPECT_EQ(totals(*classes, "D"), (Totals{3, 13, 9 + 6}));
  EXPECT_EQ(totals(*classes, "Window"), (Totals{1, 10, 62}));
}

// When the outer object of a class is left out, the inner one counts.
TEST(Aggregates, IneligibleOuterObjectLetsTheInnerOneCount) {
  Page page;
  const uint32_t outer = page.child(page.window, "object", "C", 10, 101);
  page.child(outer, "object", "C", 5);
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(totals(*allClasses(*loaded), "C"), (Totals{2, 15, 15}));
  PredicateFilter notOuter([](snapshot::HeapSnapshotNode* node) { return node->id() != 101; });
  // The key "allObjects" is the same as in the call before, yet the totals must differ: the result
  // has to follow the filter and not be reused by key alone.
  EXPECT_EQ(totals(*loaded->model->aggregates(true, "allObjects", notOuter), "C"), (Totals{1, 5, 5}));
}

// An "object" and a "native" with the same name form one class, typed after
// the first in node order.
TEST(Aggregates, ObjectAndNativeOfTheSameNameAreOneClass) {
  for (bool nativeFirst : {true, false}) {
    SCOPED_TRACE(nativeFirst ? "native first" : "object first");
    Page page;
    page.child(page.window, nativeFirst ? "native" : "object", "Same", 3);
    page.child(page.window, nativeFirst ? "object" : "native", "Same", 4);
    auto loaded = loadOk(page.b);
    ASSERT_TRUE(loaded->ok());
    std::unique_ptr<Aggregates> classes = allClasses(*loaded);
    // The two nodes are siblings, so neither hides the other and the retained size is 3 + 4 = 7.
    EXPECT_EQ(totals(*classes, "Same"), (Totals{2, 7, 7}));
    EXPECT_EQ(classes->byClassName.at("Same")->type, nativeFirst ? "native" : "object");
    EXPECT_EQ(classes->byClassName.at("Same")->name, "Same");
  }
}

// K1 is page-owned but the distance walk skips the native context's
// "sloppy_function_map", so it has no distance.
TEST(Aggregates, DistanceIsTheSmallestSignedOne) {
  Page page;
  // Size 0 and not native, so the context itself forms no class and only carries K1.
  const uint32_t context = page.b.node("hidden", "system / NativeContext", 0);
  page.b.edge(page.window, "internal", "context", context);
  page.b.edge(context, "internal", "sloppy_function_map", page.b.node("object", "K", 1));
  page.child(page.window, "object", "K", 2);
  const uint32_t j1 = page.child(page.window, "object", "J", 1);
  page.child(j1, "object", "J", 1);
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  std::unique_ptr<Aggregates> classes = allClasses(*loaded);
  // A node without a distance holds a negative value, and the minimum is taken over signed
  // numbers: min(-5, 2) = -5. An unsigned comparison would give 2 instead.
  EXPECT_EQ(classes->byClassName.at("K")->distance, -5);
  // j1 is two steps from the root and the J inside it three, so the smaller one, 2, stands for the
  // class.
  EXPECT_EQ(classes->byClassName.at("J")->distance, 2);
  EXPECT_EQ(classes->byClassName.at("Window")->distance, 1);
}

TEST(Aggregates, SumsPast32BitsAreExact) {
  Page page;
  page.child(page.window, "object", "W", 4294967295u);
  page.child(page.window, "object", "W", 2);
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  // 4294967295 + 2 = 4294967297; a sum kept in 32 bits would wrap to 1.
  EXPECT_EQ(totals(*allClasses(*loaded), "W"), (Totals{2, 4294967297u, 4294967297u}));
}

TEST(Aggregates, NodeListsAreSortedByIdOnRequest) {
  Page page;
  const uint32_t fifty = page.child(page.window, "object", "S", 1, 50);
  const uint32_t thirty = page.child(page.window, "object", "S", 1, 30);
  const uint32_t forty = page.child(page.window, "object", "S", 1, 40);
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  // Ids were given as 50, 30, 40 in node order, so sorting must reorder the list, and the unsorted
  // call below must leave it in node order.
  EXPECT_EQ(allClasses(*loaded, true)->byClassName.at("S")->nodeIndexes,
            (std::vector<uint32_t>{thirty * kFields, forty * kFields, fifty * kFields}));
  EXPECT_EQ(allClasses(*loaded, false)->byClassName.at("S")->nodeIndexes,
            (std::vector<uint32_t>{fifty * kFields, thirty * kFields, forty * kFields}));
}

// An object named "(array)" and an array have different class keys but one
// class name: the name table keeps the record made last.
TEST(Aggregates, ClassNameCollisionKeepsTheLaterRecordByName) {
  for (bool arrayFirst : {true, false}) {
    SCOPED_TRACE(arrayFirst ? "array first" : "object first");
    Page page;
    if (arrayFirst) page.child(page.window, "array", "", 5);
    page.child(page.window, "object", "(array)", 7);
    if (!arrayFirst) page.child(page.window, "array", "", 5);
    auto loaded = loadOk(page.b);
    ASSERT_TRUE(loaded->ok());
    std::unique_ptr<Aggregates> classes = allClasses(*loaded);
    const Aggregate* byName = classes->byClassName.at("(array)");
    EXPECT_EQ(byName->type, arrayFirst ? "object" : "array");
    // Classes that are named by node type are keyed by the bitwise complement of the type code; a
    // code of 1, for instance, would give 4294967294.
    const uint32_t arrayKey = ~static_cast<uint32_t>(SnapshotBuilder::nodeTypeCode("array"));
    ASSERT_EQ(classes->byClassIndex.count(arrayKey), 1u);
    const Aggregate* array = classes->byClassIndex.at(arrayKey);
    EXPECT_EQ(array->type, "array");
    EXPECT_EQ((Totals{array->count, array->selfSize, array->retainedSize}), (Totals{1, 5, 5}));
    EXPECT_EQ(classes->byClassIndex.size(), 3u);  // Window, the array and the object
    EXPECT_EQ(classes->byClassName.size(), 2u);
    // The object's key is not computed here, so its record is found by scanning. With the array
    // made last, the name table no longer leads to it, but its totals must still be intact.
    for (const auto& entry : classes->byClassIndex) {
      if (entry.second != array && entry.second->type == "object" && entry.second->name == "(array)") {
        EXPECT_EQ((Totals{entry.second->count, entry.second->selfSize, entry.second->retainedSize}), (Totals{1, 7, 7}));
      }
    }
  }
}

// Ids above the lower bound, up to and including the upper one.
TEST(NodeFilters, NodeIdFilterBounds) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, 1);
  std::map<uint32_t, uint32_t> ordinalById;
  for (uint32_t id : {10u, 11u, 15u, 20u, 21u}) {
    ordinalById[id] = b.node("object", "N", 1, id);
    b.edge(root, "property", "n", ordinalById[id]);
  }
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  auto accepts = [&](snapshot::HeapSnapshotNodeFilter& filter, uint32_t id) {
    // createNode takes a node index, hence the factor kFields. The node is owned here and lives
    // just long enough for the filter to look at it.
    std::unique_ptr<snapshot::HeapSnapshotNode> node = loaded->model->createNode(ordinalById.at(id) * kFields);
    return filter(node.get());
  };
  snapshot::NodeIdFilter range(10, 20);
  EXPECT_FALSE(accepts(range, 10));
  EXPECT_TRUE(accepts(range, 11));
  EXPECT_TRUE(accepts(range, 20));
  EXPECT_FALSE(accepts(range, 21));
  // With equal bounds the range above 15 up to 15 holds no id, not even 15 itself.
  snapshot::NodeIdFilter empty(15, 15);
  EXPECT_FALSE(accepts(empty, 15));

  snapshot::NodeFilter request{10, 20};
  std::unique_ptr<snapshot::HeapSnapshotNodeFilter> made = loaded->model->createFilter_(request);
  EXPECT_EQ(made->key, "NodeIdRange: 10..20");
  EXPECT_FALSE(accepts(*made, 10));
  EXPECT_TRUE(accepts(*made, 20));
  snapshot::NodeFilter full{0, 4294967295u};
  // The largest bound must be printed as an unsigned number, not as -1.
  EXPECT_EQ(loaded->model->createFilter_(full)->key, "NodeIdRange: 0..4294967295");
}

TEST(NodeFilters, FilteredAggregatesAndClassNodesFilter) {
  Page page;
  page.child(page.window, "object", "A", 1, 11);
  page.child(page.window, "object", "A", 2, 13);
  page.child(page.window, "object", "A", 4, 15);
  const uint32_t outside = page.child(page.root, "object", "Outside", 8, 17);
  auto loaded = loadOk(page.b);
  ASSERT_TRUE(loaded->ok());
  snapshot::NodeFilter request{11, 15};
  std::unique_ptr<Aggregates> classes = loaded->model->aggregatesWithFilter(request);
  EXPECT_EQ(classNames(*classes), std::set<std::string>{"A"});
  // Id 11 equals the excluded lower bound, so only 13 and 15 remain: 2 + 4 = 6.
  EXPECT_EQ(totals(*classes, "A"), (Totals{2, 6, 6}));

  std::unique_ptr<snapshot::HeapSnapshotNodeFilter> pageOwned = loaded->model->classNodesFilter();
  std::unique_ptr<snapshot::HeapSnapshotNode> window = loaded->model->createNode(page.window * kFields);
  std::unique_ptr<snapshot::HeapSnapshotNode> other = loaded->model->createNode(outside * kFields);
  EXPECT_TRUE((*pageOwned)(window.get()));
  EXPECT_FALSE((*pageOwned)(other.get()));
  EXPECT_EQ(pageOwned->key, "");
}

// ---- Random graphs against the definition ----

// A class's retained size is the sum over its eligible objects that have no
// eligible object of the same class above them in the dominator tree.
TEST(AggregatesProperty, MatchTheDefinitionOnRandomPages) {
  std::mt19937 rng(424242);
  // "A" occurs both as object and as native to exercise merged classes. The picks below use rng()
  // % 7, so that number must change with the rows.
  const char* const kinds[][2] = {{"object", "A"}, {"object", "B"}, {"native", "A"}, {"native", "N"},
                                  {"array", ""},   {"code", ""},    {"object", "C"}};
  for (int round = 0; round < 300; ++round) {
    Page page;
    const uint32_t n = 3 + rng() % 12;
    std::vector<uint32_t> ids;
    // Distinct ids, shuffled next so that id order differs from node order and the sorting of
    // nodeIndexes is put to the test.
    for (uint32_t i = 0; i < n; ++i) ids.push_back(2 * i + 5);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::vector<uint32_t> placed{page.window};
    for (uint32_t i = 0; i < n; ++i) {
      const auto& kind = kinds[rng() % 7];
      const uint32_t size = rng() % 4 == 0 ? 0 : rng() % 40;
      // Some subtrees hang off the root by a property edge: not page-owned.
      const uint32_t parent = rng() % 6 == 0 ? page.root : placed[rng() % placed.size()];
      placed.push_back(page.child(parent, kind[0], kind[1], size, ids[i]));
    }
    for (uint32_t i = rng() % n; i > 0; --i) {
      // Extra edges may form cycles, loops or second paths, so a node's dominator need not be the
      // parent it was attached to. About a third are weak.
      page.b.edge(placed[rng() % placed.size()], rng() % 3 ? "property" : "weak", "x", placed[rng() % placed.size()]);
    }
    const std::string json = page.b.json();
    // The seed alone does not pin down the graph, since std::shuffle and the evaluation order of
    // the arguments above vary between toolchains; the JSON in the trace shows the exact input.
    SCOPED_TRACE("round " + std::to_string(round) + ": " + json);
    auto loaded = loadOk(page.b);
    ASSERT_TRUE(loaded->ok());
    snapshot::JSHeapSnapshot& model = *loaded->model;
    const uint32_t rejectedId = ids[rng() % n];
    PredicateFilter filter([&](snapshot::HeapSnapshotNode* node) { return node->id() != rejectedId; });
    std::unique_ptr<Aggregates> classes = model.aggregates(true, "allObjects", filter);

    struct Expected {
      // 32 bits suffice here: at most 14 children of size up to 39 plus Window's 10 make 556.
      uint32_t count = 0, selfSize = 0, retainedSize = 0;
      int32_t distance = 0;
      std::vector<std::pair<uint32_t, uint32_t>> idsAndIndexes;
    };
    std::map<std::string, Expected> expected;
    std::vector<bool> eligible(model.nodeCount);
    std::vector<std::string> className(model.nodeCount);
    for (uint32_t v = 0; v < model.nodeCount; ++v) {
      std::unique_ptr<snapshot::HeapSnapshotNode> node = model.createNode(v * kFields);
      className[v] = node->className();
      eligible[v] = (model.flags[v] & snapshot::nodeFlagPageObject) && node->id() != rejectedId &&
                    (node->selfSize() != 0 || node->type() == "native");
      if (!eligible[v]) continue;
      Expected& e = expected[className[v]];
      // The first object sets the distance, because the initial 0 would otherwise win over every
      // positive one. This has to run before count is raised.
      e.distance = e.count == 0 ? node->distance() : std::min(e.distance, node->distance());
      ++e.count;
      e.selfSize += node->selfSize();
      e.idsAndIndexes.push_back({node->id(), v * kFields});
    }
    for (uint32_t v = 0; v < model.nodeCount; ++v) {
      if (!eligible[v]) continue;
      bool nested = false;
      // Climbs from v through its dominators until it meets an eligible object of the same class
      // or has looked at ordinal 0. The root has size 0 and is not native, so it never counts as
      // an outer object.
      for (uint32_t up = v; up != 0 && !nested;) {
        up = (*model.dominatorsTree)[up];
        nested = eligible[up] && className[up] == className[v];
      }
      if (!nested) expected[className[v]].retainedSize += model.retainedSizes[v];
    }
    // Equal sizes, together with the lookup of each expected name below, show that the model
    // reports no extra class.
    ASSERT_EQ(classes->byClassName.size(), expected.size());
    for (auto& [name, e] : expected) {
      SCOPED_TRACE(name);
      ASSERT_EQ(classes->byClassName.count(name), 1u);
      const Aggregate& actual = *classes->byClassName.at(name);
      EXPECT_EQ((Totals{actual.count, actual.selfSize, actual.retainedSize}),
                (Totals{e.count, e.selfSize, e.retainedSize}));
      EXPECT_EQ(actual.distance, e.distance);
      // Pairs sort by id first, which gives the order that aggregates was asked for with its first
      // argument.
      std::sort(e.idsAndIndexes.begin(), e.idsAndIndexes.end());
      std::vector<uint32_t> byId;
      for (const auto& idAndIndex : e.idsAndIndexes) byId.push_back(idAndIndex.second);
      EXPECT_EQ(actual.nodeIndexes, byId);
    }
    // Stops at the first failing round, so one defect does not print up to 300 graphs.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ovrelin
