// Queries over an analysed snapshot: objects, retainers, retainer paths,
// dominator chains, statistics and their JSON.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "json/json_writer.h"
#include "queries/containment_queries.h"
#include "queries/object_queries.h"
#include "queries/retention_queries.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using queries::ObjectOrder;
using queries::RetainerPath;
using testing::SnapshotBuilder;

// Ordinal 0 has the id 1, ordinal 5 has the id 11; an even id belongs to no object.
uint32_t idOf(uint32_t ordinal) { return 2 * ordinal + 1; }  // the builder's ids

// A page: a Window that holds cache.items[7], a handler closure whose context
// holds `ctx`, two owners of one shared object and an object held only
// weakly; and a GC sub-root that holds system objects.
struct Heap {
  // The order of the node calls fixes the ordinals, and so the ids and the order of ties. The
  // sizes are part of many expected values, whose sum is 526; changing one here changes the tests
  // below.
  SnapshotBuilder b;
  uint32_t root, gcRoots, strongRoots, window, cache, items, leaky, second, bus, handlers, closure, context, held,
      ownerA, ownerB, bag, shared, weakling, zero, sysObj, sysChild;

  Heap() {
    root = b.node("synthetic", "");
    gcRoots = b.node("synthetic", "(GC roots)");
    strongRoots = b.node("synthetic", "(Strong roots)");
    window = b.node("object", "Window", 10);
    cache = b.node("object", "Object", 20);
    items = b.node("object", "Array", 16);
    // Both widgets have the same size and the same holder, which makes them a tie in retained size
    // that only the id can settle.
    leaky = b.node("object", "LeakyWidget", 100);
    second = b.node("object", "LeakyWidget", 100);
    bus = b.node("object", "EventBus", 8);
    handlers = b.node("object", "Array", 16);
    closure = b.node("closure", "onEvent", 32);
    context = b.node("hidden", "system / Context", 24);
    held = b.node("object", "Held", 50);
    // The owners' sizes are chosen against their retained sizes: A is the smaller by itself (8 to
    // 12) and the larger once its bag is counted (58 to 12).
    ownerA = b.node("object", "Owner", 8);
    ownerB = b.node("object", "Owner", 12);
    bag = b.node("object", "Bag", 50);
    shared = b.node("object", "Shared", 40);
    weakling = b.node("object", "Weakling", 4);
    zero = b.node("object", "Zero", 0);
    sysObj = b.node("object", "SysObj", 30);
    sysChild = b.node("object", "SysChild", 6);
    b.indexEdge(root, "element", 0, gcRoots).edge(root, "shortcut", "window", window);
    // System objects hang below "(Strong roots)", which hangs below "(GC roots)"; no window leads
    // to them, and that keeps them out of the page scope.
    b.indexEdge(gcRoots, "element", 0, strongRoots).indexEdge(strongRoots, "element", 0, sysObj);
    b.edge(sysObj, "property", "x", sysChild);
    b.edge(window, "property", "cache", cache).edge(cache, "property", "items", items);
    b.indexEdge(items, "element", 3, second).indexEdge(items, "element", 7, leaky);
    b.edge(window, "property", "bus", bus).edge(bus, "property", "handlers", handlers);
    b.indexEdge(handlers, "element", 0, closure).edge(closure, "internal", "context", context);
    b.edge(context, "context", "ctx", held);
    b.edge(window, "property", "a", ownerA).edge(window, "property", "b", ownerB).edge(ownerA, "property", "own", bag);
    // With two owners, neither one alone keeps the shared object alive, so its 40 bytes count for
    // the window and not for an owner.
    b.edge(ownerA, "property", "shared", shared).edge(ownerB, "property", "shared", shared);
    b.edge(window, "weak", "w", weakling).edge(window, "property", "z", zero);
  }
};

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded_ = testing::loadOk(heap_.b);
    // Built after the load, because it indexes the nodes of the finished model.
    ids_ = std::make_unique<queries::NodeIdIndex>(model());
  }
  snapshot::JSHeapSnapshot& model() { return *loaded_->model; }
  const queries::NodeIdIndex& ids() const { return *ids_; }

  // "holder-class label" per step, the way a reader follows the path.
  static std::vector<std::string> steps(const RetainerPath& path) {
    std::vector<std::string> result;
    for (const queries::Retainer& step : path) result.push_back(step.holder.className + " " + step.edge.label);
    return result;
  }

  // Members are destroyed in reverse order, so the id index goes before the model it was built
  // from.
  Heap heap_;
  std::unique_ptr<testing::Loaded> loaded_;
  std::unique_ptr<queries::NodeIdIndex> ids_;
};

TEST_F(QueriesTest, ObjectsOfAClassLargestFirstWithALimit) {
  struct Case {
    ObjectOrder order;
    uint32_t limit;
    std::vector<uint32_t> ordinals;
  };
  const Heap& h = heap_;
  // Owner A retains its bag (58 bytes), owner B only itself (12): the orders differ.
  for (const Case& c : std::vector<Case>{{ObjectOrder::RetainedSize, 0, {h.ownerA, h.ownerB}},
                                         {ObjectOrder::SelfSize, 0, {h.ownerB, h.ownerA}},
                                         {ObjectOrder::RetainedSize, 1, {h.ownerA}},
                                         {ObjectOrder::SelfSize, 5, {h.ownerB, h.ownerA}}}) {
    SCOPED_TRACE(c.limit);
    const auto result = queries::objectsOfClass(model(), "Owner", Scope::Page, c.order, c.limit);
    ASSERT_TRUE(result.ok());
    // The count is that of the whole class, even where the limit cuts the list down to one object.
    // A limit of 0 means no limit, and one above the count does no harm.
    EXPECT_EQ(result.value().count, 2u);
    std::vector<uint32_t> ids;
    for (const queries::ObjectInfo& object : result.value().objects) ids.push_back(object.id);
    std::vector<uint32_t> expected;
    for (uint32_t ordinal : c.ordinals) expected.push_back(idOf(ordinal));
    EXPECT_EQ(ids, expected);
  }
  const auto widgets = queries::objectsOfClass(model(), "LeakyWidget", Scope::Page, ObjectOrder::RetainedSize, 0);
  ASSERT_TRUE(widgets.ok());
  ASSERT_EQ(widgets.value().objects.size(), 2u);
  const queries::ObjectInfo& first = widgets.value().objects[0];
  EXPECT_EQ(first.id, idOf(h.leaky)) << "equal sizes: the smaller id first";
  EXPECT_EQ(first.name, "LeakyWidget");
  EXPECT_EQ(first.type, "object");
  EXPECT_EQ(first.selfSize, 100u);
  EXPECT_EQ(first.retainedSize, 100u);
  // The window has distance 1, the cache 2, the array 3 and the widget 4.
  EXPECT_EQ(first.distance, 4u);
  EXPECT_EQ(first.distanceFrom, queries::DistanceFrom::UserRoots);
  EXPECT_EQ(first.detachedness, queries::Detachedness::Unknown);
}

// Scope and the class table's rules: system objects are not the page's, an
// object of size 0 is in no class, a class may have no objects at all.
TEST_F(QueriesTest, ObjectsOfAClassFollowTheClassTable) {
  struct Case {
    const char* className;
    Scope scope;
    uint32_t count;
  };
  // Closures and hidden nodes are grouped under the fixed class names "(closure)" and "(system)",
  // whatever their own names are. The one page object in "(system)" is the context of the closure.
  for (const Case& c : std::vector<Case>{{"SysObj", Scope::Page, 0},
                                         {"SysObj", Scope::All, 1},
                                         {"Zero", Scope::All, 0},
                                         {"NoSuchClass", Scope::All, 0},
                                         {"(closure)", Scope::Page, 1},
                                         {"(system)", Scope::Page, 1}}) {
    SCOPED_TRACE(c.className);
    const auto result = queries::objectsOfClass(model(), c.className, c.scope, ObjectOrder::RetainedSize, 0);
    // A class without objects is an answer with a count of 0 and not a failure, unlike an unknown
    // id.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().count, c.count);
    EXPECT_EQ(result.value().objects.size(), c.count);
  }
  EXPECT_EQ(json::toJson(queries::objectsOfClass(model(), "NoSuchClass", Scope::Page, ObjectOrder::RetainedSize, 10)),
            R"({"className":"NoSuchClass","count":0,"objects":[]})");
}

TEST_F(QueriesTest, LargestObjectsLeaveOutSyntheticNodesAndNameTheirDominator) {
  const auto all = queries::largestObjects(model(), 0);
  ASSERT_TRUE(all.ok());
  // 18 of the 21 nodes remain. Unlike the class table, this list keeps the object of size 0.
  EXPECT_EQ(all.value().size(), model().nodeCount - 3);  // root, (GC roots), (Strong roots)
  for (size_t position = 1; position < all.value().size(); ++position) {
    EXPECT_GE(all.value()[position - 1].object.retainedSize, all.value()[position].object.retainedSize);
  }
  // The cache retains 20 + 16 + 100 + 100 = 236 bytes, more than the event bus with 8 + 16 + 32 +
  // 24 + 50 = 130, so it follows the window.
  const auto top = queries::largestObjects(model(), 3);
  ASSERT_TRUE(top.ok());
  ASSERT_EQ(top.value().size(), 3u);
  EXPECT_EQ(top.value()[0].object.className, "Window");
  // The dominator is given as an id and is the immediate one: the root for the window, and the
  // window for the cache.
  EXPECT_EQ(top.value()[0].dominatorId, idOf(heap_.root));
  EXPECT_EQ(top.value()[1].object.className, "Object");  // the cache, with both widgets
  EXPECT_EQ(top.value()[1].dominatorId, idOf(heap_.window));
}

TEST_F(QueriesTest, RetainersNameTheHolderAndTheEdge) {
  const auto result = queries::retainersOf(model(), ids(), idOf(heap_.shared));
  ASSERT_TRUE(result.ok());
  const auto& retainers = result.value().retainers;
  ASSERT_EQ(retainers.size(), 2u);
  EXPECT_EQ(retainers[0].holder.id, idOf(heap_.ownerA));
  EXPECT_EQ(retainers[1].holder.id, idOf(heap_.ownerB));
  EXPECT_EQ(retainers[0].holder.className, "Owner");
  // A's 8 bytes and its bag's 50; the shared object is left out because B holds it too.
  EXPECT_EQ(retainers[0].holder.retainedSize, 58u);
  EXPECT_EQ(retainers[0].edge.type, "property");
  EXPECT_EQ(retainers[0].edge.name, "shared");

  const auto leaky = queries::retainersOf(model(), ids(), idOf(heap_.leaky));
  ASSERT_TRUE(leaky.ok());
  ASSERT_EQ(leaky.value().retainers.size(), 1u);
  const queries::EdgeInfo& edge = leaky.value().retainers[0].edge;
  // An element edge is identified by a number and not by a string, so index is meaningful only
  // where hasIndex is set.
  EXPECT_TRUE(edge.hasIndex);
  EXPECT_EQ(edge.index, 7u);
  EXPECT_EQ(edge.label, "[7]");
}

// Each edge as a JavaScript user reads it.
TEST(QueryLabels, EdgesReadAsJavaScript) {
  struct Case {
    const char* type;
    std::string name;  // empty: a numbered edge
    uint32_t index;
    const char* label;
  };
  // A name that is a valid identifier, with $ and non-ASCII letters allowed, follows a dot; a
  // number, even as a property's name, goes in brackets; other names are quoted and escaped.
  // Hidden, internal and weak edges show their type because no script could write them, and a
  // context variable is its bare name.
  const std::vector<Case> cases{{"property", "handlers", 0, ".handlers"},
                                {"property", "my key", 0, R"(["my key"])"},
                                {"property", R"(say "hi")", 0, R"(["say \"hi\""])"},
                                {"property", "2", 0, "[2]"},
                                {"property", "$élan_1", 0, ".$élan_1"},
                                {"shortcut", "window", 0, ".window"},
                                {"element", "", 3, "[3]"},
                                {"hidden", "", 5, "(hidden) 5"},
                                {"internal", "elements", 0, "(internal) elements"},
                                {"weak", "map", 0, "(weak) map"},
                                {"context", "ctx", 0, "ctx"}};
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t holder = b.node("object", "Holder", 1);
  b.edge(root, "property", "holder", holder);
  std::vector<uint32_t> targets;
  for (const Case& c : cases) {
    // One target for each case, so that asking for its retainers gives exactly the edge under
    // test.
    targets.push_back(b.node("object", "Target", 1));
    if (c.name.empty()) {
      b.indexEdge(holder, c.type, c.index, targets.back());
    } else {
      b.edge(holder, c.type, c.name, targets.back());
    }
  }
  auto loaded = testing::loadOk(b);
  const queries::NodeIdIndex ids(*loaded->model);
  for (size_t position = 0; position < cases.size(); ++position) {
    SCOPED_TRACE(cases[position].label);
    const auto result = queries::retainersOf(*loaded->model, ids, idOf(targets[position]));
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.value().retainers.size(), 1u);
    EXPECT_EQ(result.value().retainers[0].edge.type, cases[position].type);
    EXPECT_EQ(result.value().retainers[0].edge.label, cases[position].label);
  }
}

TEST_F(QueriesTest, PathThroughGlobalCacheItems) {
  const auto result = queries::retainerPaths(model(), ids(), idOf(heap_.leaky), 0);
  ASSERT_TRUE(result.ok());
  // The last argument counts further paths beyond the shortest one, so 0 still gives one path.
  ASSERT_EQ(result.value().paths.size(), 1u);
  // A path runs from the root down to the object. Each step names a holder and the edge it holds
  // by, so the object itself is not a step, and four steps lead to the widget.
  EXPECT_EQ(steps(result.value().paths[0]),
            (std::vector<std::string>{"(synthetic) .window", "Window .cache", "Object .items", "Array [7]"}));
  EXPECT_EQ(result.value().paths[0][3].holder.id, idOf(heap_.items));
  // The array's own 16 bytes and the two widgets of 100 each.
  EXPECT_EQ(result.value().paths[0][3].holder.retainedSize, 216u);
  const std::string json = json::toJson(result);
  // The JSON of a numbered edge has an index where a named one has a name.
  EXPECT_NE(json.find(R"({"type":"element","index":7,"label":"[7]"})"), std::string::npos) << json;
}

TEST_F(QueriesTest, PathThroughAClosureContextShowsTheVariable) {
  const auto result = queries::retainerPaths(model(), ids(), idOf(heap_.held), 0);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.value().paths.size(), 1u);
  // The closure does not hold the object directly: an internal edge leads to its context, and the
  // context's edge carries the name of the variable. The two holders show as "(closure)" and
  // "(system)" because steps() prints class names.
  EXPECT_EQ(steps(result.value().paths[0]),
            (std::vector<std::string>{"(synthetic) .window", "Window .bus", "EventBus .handlers", "Array [0]",
                                      "(closure) (internal) context", "(system) ctx"}));
  EXPECT_EQ(result.value().paths[0].back().edge.type, "context");
}

// Roots of the second pass step through their GC sub-root to "(GC roots)".
TEST_F(QueriesTest, PathOfASystemObjectGoesThroughItsGcSubRoot) {
  struct Case {
    uint32_t ordinal;
    std::vector<std::string> steps;
  };
  const Heap& h = heap_;
  // Several expected steps look alike since each synthetic holder has the same class name and
  // holds by element 0; the names of the holders are checked after the loop. The sub-roots
  // themselves are valid targets, with shorter paths.
  for (const Case& c :
       std::vector<Case>{{h.sysChild, {"(synthetic) [0]", "(synthetic) [0]", "(synthetic) [0]", "SysObj .x"}},
                         {h.sysObj, {"(synthetic) [0]", "(synthetic) [0]", "(synthetic) [0]"}},
                         {h.strongRoots, {"(synthetic) [0]", "(synthetic) [0]"}},
                         {h.gcRoots, {"(synthetic) [0]"}},
                         {h.window, {"(synthetic) .window"}},
                         {h.root, {}}}) {
    SCOPED_TRACE(c.ordinal);
    const auto result = queries::retainerPaths(model(), ids(), idOf(c.ordinal), 0);
    ASSERT_TRUE(result.ok());
    // The root has one path too, an empty one, so an object that is reached can be told from one
    // that is not by the number of paths.
    ASSERT_EQ(result.value().paths.size(), 1u);
    EXPECT_EQ(steps(result.value().paths[0]), c.steps);
  }
  const auto sysChild = queries::retainerPaths(model(), ids(), idOf(h.sysChild), 0);
  ASSERT_TRUE(sysChild.ok());
  EXPECT_EQ(sysChild.value().paths[0][1].holder.name, "(GC roots)");
  EXPECT_EQ(sysChild.value().paths[0][2].holder.name, "(Strong roots)");
}

// Distances as users read them: from a user root counting from 1, from the
// engine's roots without the model's base of 100000000; none for an object
// that no root holds strongly. Its JSON says which roots.
TEST_F(QueriesTest, DistancesCountFromTheRootsThatReachTheObject) {
  using queries::DistanceFrom;
  struct Case {
    uint32_t ordinal;
    int32_t modelDistance;
    DistanceFrom from;
    uint32_t shown;
    const char* json;
  };
  const Heap& h = heap_;
  // For system objects the shown distance is the model's less 100000000: SysChild's 100000001
  // becomes 1. A shown 0 is therefore ambiguous without distanceFrom, being a real distance for
  // SysObj and a filler for the weakly held object, whose JSON says null.
  for (const Case& c : std::vector<Case>{
           {h.window, 1, DistanceFrom::UserRoots, 1, R"("distance":1,"distanceFrom":"user")"},
           {h.leaky, 4, DistanceFrom::UserRoots, 4, R"("distance":4,"distanceFrom":"user")"},
           {h.sysObj, 100000000, DistanceFrom::EngineRoots, 0, R"("distance":0,"distanceFrom":"engine")"},
           {h.sysChild, 100000001, DistanceFrom::EngineRoots, 1, R"("distance":1,"distanceFrom":"engine")"},
           {h.weakling, -5, DistanceFrom::None, 0, R"("distance":null,"distanceFrom":null)"},
           {h.root, -5, DistanceFrom::None, 0, R"("distance":null,"distanceFrom":null)"}}) {
    SCOPED_TRACE(c.ordinal);
    // The query only translates the distance for the reader; the stored value must stay, since
    // other steps of the model work with it.
    EXPECT_EQ(model().nodeDistances[c.ordinal], c.modelDistance) << "the model keeps its own distances";
    const auto result = queries::retainersOf(model(), ids(), idOf(c.ordinal));
    ASSERT_TRUE(result.ok());
    const queries::ObjectInfo& object = result.value().object;
    EXPECT_EQ(object.distanceFrom, c.from);
    EXPECT_EQ(object.distance, c.shown);
    EXPECT_NE(json::toJson(object).find(c.json), std::string::npos) << json::toJson(object);
  }
}

TEST_F(QueriesTest, TwoOwnersGiveTwoPathsAndTheirCommonHolderDominates) {
  const auto paths = queries::retainerPaths(model(), ids(), idOf(heap_.shared), 5);
  ASSERT_TRUE(paths.ok());
  // Five further paths are asked for, but the object has just two retainers, and a path ends with
  // a different one each time.
  ASSERT_EQ(paths.value().paths.size(), 2u);
  // Step 0 is held by the root and step 1 by the window, so step 2 is where the two paths part.
  EXPECT_EQ(paths.value().paths[0][2].holder.id, idOf(heap_.ownerA));
  EXPECT_EQ(paths.value().paths[1][2].holder.id, idOf(heap_.ownerB));
  const auto fewer = queries::retainerPaths(model(), ids(), idOf(heap_.shared), 0);
  ASSERT_TRUE(fewer.ok());
  EXPECT_EQ(fewer.value().paths.size(), 1u);

  const auto chain = queries::dominatorChain(model(), ids(), idOf(heap_.shared));
  ASSERT_TRUE(chain.ok());
  // The chain starts with the immediate dominator and ends with the root. Neither owner is in it,
  // since the object survives the loss of either one.
  ASSERT_EQ(chain.value().dominators.size(), 2u);
  EXPECT_EQ(chain.value().dominators[0].id, idOf(heap_.window));
  EXPECT_EQ(chain.value().dominators[1].id, idOf(heap_.root));
  EXPECT_EQ(chain.value().dominators[0].retainedSize, model().retainedSizes[heap_.window]);

  const auto bagChain = queries::dominatorChain(model(), ids(), idOf(heap_.bag));
  ASSERT_TRUE(bagChain.ok());
  // The bag has a single owner, so that owner comes first, followed by the window and the root.
  ASSERT_EQ(bagChain.value().dominators.size(), 3u);
  EXPECT_EQ(bagChain.value().dominators[0].id, idOf(heap_.ownerA));
}

TEST_F(QueriesTest, AnObjectHeldOnlyWeaklyHasNoStrongPath) {
  const auto result = queries::retainerPaths(model(), ids(), idOf(heap_.weakling), 3);
  // Being held only weakly is an answer and not an error: strong is false, the paths are empty and
  // the weak retainers are listed in their place.
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().strong);
  EXPECT_TRUE(result.value().paths.empty());
  ASSERT_EQ(result.value().weakRetainers.size(), 1u);
  EXPECT_EQ(result.value().weakRetainers[0].holder.id, idOf(heap_.window));
  EXPECT_EQ(result.value().weakRetainers[0].edge.label, "(weak) w");
  EXPECT_NE(json::toJson(result).find(R"("message":"no strong path")"), std::string::npos);
}

TEST_F(QueriesTest, UnknownIdsAreClearErrors) {
  // The ids of this heap end at 41, twice the last ordinal 20 plus 1.
  const uint32_t unknown = 999999;
  const std::string message = "No object has the id @999999";
  EXPECT_EQ(queries::retainersOf(model(), ids(), unknown).message(), message);
  EXPECT_EQ(queries::retainerPaths(model(), ids(), unknown, 1).message(), message);
  EXPECT_EQ(queries::dominatorChain(model(), ids(), unknown).message(), message);
  EXPECT_EQ(json::toJson(queries::dominatorChain(model(), ids(), unknown)),
            R"({"error":"No object has the id @999999"})");
}

TEST(QueryFailures, AModelNotAnalysedAnswersNothing) {
  Heap heap;
  // Loaded with false, the model is parsed but its steps are not run.
  auto loaded = testing::load(heap.b.json(), false);
  snapshot::JSHeapSnapshot& model = *loaded->model;
  const std::string message = "The snapshot has not been analysed";
  // The lookup walks the nodes instead of building an index. Id 1 is the root and does exist, so
  // the failures below come from the missing analysis and not from an unknown id.
  const queries::NodeIdIndex ids(model, queries::NodeIdIndex::Lookup::Walk);
  EXPECT_EQ(queries::objectsOfClass(model, "Owner", Scope::All, ObjectOrder::SelfSize, 0).message(), message);
  EXPECT_EQ(queries::largestObjects(model, 0).message(), message);
  EXPECT_EQ(queries::heapStatistics(model).message(), message);
  EXPECT_EQ(queries::retainersOf(model, ids, 1).message(), message);
  EXPECT_EQ(queries::retainerPaths(model, ids, 1, 1).message(), message);
  EXPECT_EQ(queries::dominatorChain(model, ids, 1).message(), message);
}

TEST_F(QueriesTest, StatisticsCoverEveryNode) {
  const auto result = queries::heapStatistics(model());
  ASSERT_TRUE(result.ok());
  const queries::HeapStatistics& statistics = result.value();
  EXPECT_EQ(statistics.objectCount, model().nodeCount);
  // The queries sort nodes by type, so the object that only a GC sub-root reaches counts as other
  // here.
  EXPECT_EQ(statistics.totalSize, 526u);  // every self size
  // By type: the hidden system / Context, not SysObj and SysChild, which
  // only a GC sub-root reaches (the model's own statistics count those).
  EXPECT_EQ(statistics.systemSize, 24u);
  // The model's figure is SysObj and SysChild, 30 + 6, and leaves out the hidden context of 24
  // bytes.
  EXPECT_EQ(model().statistics->systemSize, 36u);
  // The two arrays, items and handlers, with 16 bytes each.
  EXPECT_EQ(statistics.jsArraysSize, 32u);
  EXPECT_EQ(statistics.otherSize, 526 - 24 - 32);
  EXPECT_EQ(json::toJson(result), R"({"scope":"all","totalSize":526,"objectCount":21,"native":0,"code":0,"strings":0,)"
                                  R"("jsArrays":32,"system":24,"other":470,"extraNativeBytes":0})");
}

// Whether the step's holder has an edge of the step's type and name to `target`.
bool hasEdge(const snapshot::JSHeapSnapshot& model, const queries::Retainer& step, uint32_t target) {
  // Node indexes count words in the node array, while the per-node tables are indexed by ordinal,
  // hence the division.
  const uint32_t ordinal = step.holder.nodeIndex / model.nodeFieldCount;
  // A node's edges run from its own entry to the next node's, so the table needs one entry past
  // the last node.
  for (uint32_t edgeIndex = model.firstEdgeIndexes[ordinal]; edgeIndex < model.firstEdgeIndexes[ordinal + 1];
       edgeIndex += model.edgeFieldsCount) {
    const uint32_t type = model.containmentEdges[edgeIndex + model.edgeTypeOffset];
    const uint32_t name = model.containmentEdges[edgeIndex + model.edgeNameOffset];
    // The edge stores its target as a node index, so target must be one as well and not an
    // ordinal.
    if (model.containmentEdges[edgeIndex + model.edgeToNodeOffset] != target) continue;
    if (step.edge.type != model.edgeTypes[type]) continue;
    // The same word of an edge is a plain number for numbered edges and a position in the string
    // table for the others, so it must be read according to hasIndex.
    if (step.edge.hasIndex ? name == step.edge.index : step.edge.name == model.strings[name]) return true;
  }
  return false;
}

// The root, "(GC roots)" and its children: the nodes whose edges offer roots.
bool isRootOffer(const snapshot::JSHeapSnapshot& model, uint32_t nodeIndex) {
  const uint32_t gcRoots = model.nodeFieldCount;  // second in every random graph
  if (nodeIndex == model.rootNodeIndex || nodeIndex == gcRoots) return true;
  // The edges of ordinal 1, which is "(GC roots)" as long as the graphs add it straight after the
  // root.
  for (uint32_t edgeIndex = model.firstEdgeIndexes[1]; edgeIndex < model.firstEdgeIndexes[2];
       edgeIndex += model.edgeFieldsCount) {
    if (model.containmentEdges[edgeIndex + model.edgeToNodeOffset] == nodeIndex) return true;
  }
  return false;
}

// Adds `edges` random edges of `types` from any of the `count` nodes to one
// of those from `firstTarget` on; numbered edges get an index, the others a name.
void addRandomEdges(SnapshotBuilder& b, std::mt19937& random, uint32_t edges, const std::vector<std::string>& types,
                    uint32_t firstTarget, uint32_t count) {
  for (uint32_t edge = 0; edge < edges; ++edge) {
    const uint32_t from = random() % count;
    // The target lies from firstTarget up to count - 1. firstTarget must be below count, or the
    // modulo would divide by zero.
    const uint32_t to = firstTarget + random() % (count - firstTarget);
    const std::string& type = types[random() % types.size()];
    if (type == "element" || type == "hidden") {
      // Ten indexes here and three names below are few enough that holders often have edges that
      // differ only in their target, which hasEdge has to tell apart.
      b.indexEdge(from, type, random() % 10, to);
    } else {
      b.edge(from, type, "e" + std::to_string(random() % 3), to);
    }
  }
}

// Random graphs: every query answers every id without failing on a known one,
// the same through the id index as by walking the nodes, and every path is a
// real chain of edges from the root whose length is the object's distance.
TEST(QueriesFuzz, RandomGraphsAndIds) {
  // The seed is fixed, so a failing round can be run again.
  std::mt19937 random(12);
  const std::vector<std::string> edgeTypes{"property", "element", "internal", "hidden", "shortcut", "weak", "context"};
  for (int round = 0; round < 30; ++round) {
    SnapshotBuilder b;
    // From 2 to 41 nodes; the smallest graph is the root and "(GC roots)" alone.
    const uint32_t count = 2 + random() % 40;
    const uint32_t root = b.node("synthetic", "");
    const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
    b.indexEdge(root, "element", 0, gcRoots);
    for (uint32_t ordinal = 2; ordinal < count; ++ordinal) {
      b.node(random() % 4 == 0 ? "synthetic" : "object", "C" + std::to_string(random() % 5), random() % 50);
    }
    addRandomEdges(b, random, 2 * count, edgeTypes, 0, count);
    b.strengthenRootOffers(gcRoots);  // StrongPaths.HoldNoWeakEdge has a root's weak edge
    auto loaded = testing::loadOk(b);
    ASSERT_TRUE(loaded->ok());
    snapshot::JSHeapSnapshot& model = *loaded->model;
    const queries::NodeIdIndex ids(model);
    const queries::NodeIdIndex walk(model, queries::NodeIdIndex::Lookup::Walk);
    // The ten probes past the nodes take random ids, which are expected to be unknown.
    for (uint32_t probe = 0; probe < count + 10; ++probe) {
      const uint32_t id = probe < count ? idOf(probe) : static_cast<uint32_t>(random());
      const bool known = probe < count;
      const uint32_t morePaths = random() % 3;
      const auto paths = queries::retainerPaths(model, ids, id, morePaths);
      EXPECT_EQ(paths.ok(), known);
      // Comparing the JSON covers the whole answer at once, the error text included.
      EXPECT_EQ(json::toJson(paths), json::toJson(queries::retainerPaths(model, walk, id, morePaths)));
      const auto retainers = queries::retainersOf(model, ids, id);
      EXPECT_EQ(retainers.ok(), known);
      EXPECT_EQ(json::toJson(retainers), json::toJson(queries::retainersOf(model, walk, id)));
      const auto chain = queries::dominatorChain(model, ids, id);
      EXPECT_EQ(chain.ok(), known);
      EXPECT_EQ(json::toJson(chain), json::toJson(queries::dominatorChain(model, walk, id)));
      if (!known) continue;
      const int32_t distance = model.nodeDistances[probe];
      // A strong path exists exactly where the distance step reached the object; the root counts
      // as strongly held whether or not it has a distance.
      EXPECT_EQ(paths.value().strong, distance != model.noDistance || probe == root);
      for (const RetainerPath& path : paths.value().paths) {
        // The root's only path is empty, so there are no steps to check.
        if (probe == root) break;
        const bool shortest = &path == &paths.value().paths.front();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.front().holder.nodeIndex, model.rootNodeIndex);
        for (size_t step = 0; step < path.size(); ++step) {
          const queries::Retainer& link = path[step];
          // A step leads to the holder of the next step, and the last one leads to the object
          // itself.
          const uint32_t next = step + 1 < path.size() ? path[step + 1].holder.nodeIndex : probe * model.nodeFieldCount;
          EXPECT_TRUE(hasEdge(model, link, next)) << link.holder.id << " " << link.edge.label;
          // Past the roots, each step is one the distance step took; the other
          // paths end with another first retainer, at whatever distance.
          EXPECT_NE(link.edge.type, "weak");
          // Edges out of the root, "(GC roots)" and its children hand out starting points and do
          // not add one to a distance, so the check below does not hold for them.
          if (isRootOffer(model, link.holder.nodeIndex)) continue;
          // On the other paths, the last step may come from a retainer that is further away than
          // the shortest one, so only the steps before it are held to the rule.
          if (shortest || step + 1 < path.size()) {
            EXPECT_EQ(model.nodeDistances[next / model.nodeFieldCount],
                      model.nodeDistances[link.holder.nodeIndex / model.nodeFieldCount] + 1);
          }
        }
      }
      // Random edges may lead back to the root here. If that gives the root a distance of its own,
      // the length of a path need no longer equal the object's distance.
      const bool rootHasDistance = model.nodeDistances[root] != model.noDistance;
      if (distance > 0 && distance < 100000000 && probe != root && !rootHasDistance) {
        ASSERT_FALSE(paths.value().paths.empty());
        // The step out of the root counts as the first, so a distance of 4 means a path of four
        // steps. Distances from the engine's roots are excluded by the range, as their base is no
        // path length.
        EXPECT_EQ(paths.value().paths[0].size(), static_cast<size_t>(distance));
      }
    }
    // The limits cover no limit, one object, and two values that no class can exceed.
    for (uint32_t limit : {0u, 1u, count, 10 * count}) {
      const auto objects = queries::objectsOfClass(model, "C1", Scope::All, ObjectOrder::SelfSize, limit);
      ASSERT_TRUE(objects.ok());
      const size_t expected = limit == 0 ? objects.value().count : std::min<size_t>(limit, objects.value().count);
      EXPECT_EQ(objects.value().objects.size(), expected);
      EXPECT_TRUE(queries::largestObjects(model, limit).ok());
    }
  }
}

// Random graphs, paths that ignore objects: no ignored object is on a path,
// each step is a real edge, around a root's weak edge too; ignoring objects
// off the shortest path leaves it as it was; and an empty list changes nothing.
TEST(QueriesFuzz, PathsThatIgnoreObjects) {
  std::mt19937 random(26);
  const std::vector<std::string> edgeTypes{"property", "element", "internal", "shortcut", "weak"};
  for (int round = 0; round < 60; ++round) {
    SnapshotBuilder b;
    // At least 4 nodes, so that besides the object asked about there is another one to ignore.
    const uint32_t count = 4 + random() % 40;
    const uint32_t root = b.node("synthetic", "");
    const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
    b.indexEdge(root, "element", 0, gcRoots);
    for (uint32_t ordinal = 2; ordinal < count; ++ordinal) b.node("object", "C" + std::to_string(random() % 5), 8);
    // No edge leads back to the root or "(GC roots)".
    addRandomEdges(b, random, 3 * count, edgeTypes, 2, count);
    // A root's weak edge sends the path query around it, on a path the
    // distances do not give, which may then differ from the one kept.
    const bool strengthened = round % 2 == 0;
    if (strengthened) b.strengthenRootOffers(gcRoots);
    auto loaded = testing::loadOk(b);
    ASSERT_TRUE(loaded->ok());
    snapshot::JSHeapSnapshot& model = *loaded->model;
    const queries::NodeIdIndex ids(model);
    for (uint32_t probe = 2; probe < count; ++probe) {
      const auto plain = queries::retainerPaths(model, ids, idOf(probe), 0);
      ASSERT_TRUE(plain.ok());
      // The first call leaves the optional arguments out and this one passes them empty, so a
      // difference would mean that an empty list is treated as a list.
      EXPECT_EQ(json::toJson(queries::retainerPaths(model, ids, idOf(probe), 0, nullptr, {}, {}).value()),
                json::toJson(plain.value()));
      std::vector<uint64_t> ignore;
      // The same objects as in ignore, but as node indexes, because that is how the steps of a
      // path name their holders.
      std::set<uint32_t> ignoredIndexes;
      // The bound is drawn again on each turn: the first pick is always made, a second and a third
      // only by chance, and never a fourth.
      for (uint32_t pick = 0; pick < 1 + random() % 3; ++pick) {
        const uint32_t ordinal = 2 + random() % (count - 2);
        // The object asked about is never ignored. When each pick hits it, the list stays empty,
        // which is tested for further down.
        if (ordinal == probe) continue;
        ignore.push_back(idOf(ordinal));
        ignoredIndexes.insert(ordinal * model.nodeFieldCount);
      }
      const auto avoiding = queries::retainerPaths(model, ids, idOf(probe), 2, nullptr, {}, ignore);
      ASSERT_TRUE(avoiding.ok());
      // All the returned paths are checked, the two further ones as well as the shortest.
      for (const RetainerPath& path : avoiding.value().paths) {
        for (size_t step = 0; step < path.size(); ++step) {
          EXPECT_EQ(ignoredIndexes.count(path[step].holder.nodeIndex), 0u) << "round " << round;
          const uint32_t next = step + 1 < path.size() ? path[step + 1].holder.nodeIndex : probe * model.nodeFieldCount;
          EXPECT_TRUE(hasEdge(model, path[step], next));
        }
      }
      // Without a strong path there is nothing that ignoring objects could have preserved.
      if (!plain.value().strong || plain.value().paths.empty()) continue;
      const RetainerPath& shortest = plain.value().paths.front();
      const bool offPath = std::none_of(shortest.begin(), shortest.end(), [&](const queries::Retainer& step) {
        return ignoredIndexes.count(step.holder.nodeIndex) != 0;
      });
      if (offPath && !ignore.empty()) {
        // The plain path avoids the ignored objects, so at least that one is still available and
        // the answer must be strong.
        ASSERT_TRUE(avoiding.value().strong) << "round " << round;
        // With a weak edge at a root the plain path may be a detour, so another path may rightly
        // take its place; only the strengthened graphs must give the same one again.
        if (!strengthened) continue;
        const RetainerPath& kept = avoiding.value().paths.front();
        ASSERT_EQ(kept.size(), shortest.size());
        for (size_t step = 0; step < kept.size(); ++step) {
          // Both the holder and the label are compared, since two holders can share a label and
          // one holder can have several edges.
          EXPECT_EQ(kept[step].holder.nodeIndex, shortest[step].holder.nodeIndex);
          EXPECT_EQ(kept[step].edge.label, shortest[step].edge.label);
        }
      }
    }
  }
}

// The edges of a holder: the largest target first, ties in edge order,
// paged; primitive targets with their values.
TEST(ContainmentQueries, EdgesLargestFirstPagedWithValues) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t holder = b.node("object", "Holder", 16);
  const uint32_t big = b.node("object", "Big", 100);
  const uint32_t text = b.node("string", "hello", 24);
  const uint32_t number = b.node("number", "-2.5e3", 16);
  // A number node whose name is not a numeral: it has a type but no value to show, unlike the one
  // named "-2.5e3".
  const uint32_t boxed = b.node("number", "heap number", 16);
  // A hidden node named "false" stands for the primitive value, so this target shows as false.
  const uint32_t yes = b.node("hidden", "false", 0);
  b.edge(root, "shortcut", "window", holder);
  b.edge(holder, "property", "flag", yes);
  b.edge(holder, "property", "n", number);
  b.edge(holder, "property", "boxed", boxed);
  b.edge(holder, "property", "text", text);
  b.indexEdge(holder, "element", 3, big);
  auto loaded = testing::loadOk(b);
  ASSERT_TRUE(loaded->ok());
  snapshot::JSHeapSnapshot& model = *loaded->model;
  const queries::NodeIdIndex ids(model);
  // The two numbers are the limit and then the offset; 0 and 0 ask for all the edges.
  const auto all = queries::outgoingEdges(model, ids, idOf(holder), 0, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value().count, 5u);
  std::vector<std::string> labels;
  for (const queries::OutgoingEdge& edge : all.value().edges) labels.push_back(edge.edge.label);
  // By the target's size: 100, 24, 16, 16 and 0. The two of 16 bytes keep their edge order, n
  // before boxed, although the edges were added with the smallest target first.
  EXPECT_EQ(labels, (std::vector<std::string>{"[3]", ".text", ".n", ".boxed", ".flag"}));
  EXPECT_EQ(all.value().edges[1].value.text, "hello");
  // Two edges after skipping two, which are the pair that tied.
  const auto page = queries::outgoingEdges(model, ids, idOf(holder), 2, 2);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page.value().edges.size(), 2u);
  EXPECT_EQ(page.value().edges[0].edge.label, ".n");
  EXPECT_EQ(page.value().edges[0].value.kind, queries::PrimitiveValue::Kind::Number);
  EXPECT_EQ(page.value().edges[0].value.number, -2500.0);
  EXPECT_EQ(page.value().edges[1].value.kind, queries::PrimitiveValue::Kind::None);
  // No limit and an offset of 4 leave just the last edge, while the count is still the full 5.
  const std::string json = json::toJson(queries::outgoingEdges(model, ids, idOf(holder), 0, 4).value());
  EXPECT_NE(json.find(R"("label":".flag","target":{"id":)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("value":false}}],"count":5})"), std::string::npos) << json;
  // An offset at the end gives an empty page and no error.
  EXPECT_TRUE(queries::outgoingEdges(model, ids, idOf(holder), 1, 5).value().edges.empty());
  EXPECT_EQ(queries::outgoingEdges(model, ids, 999, 0, 0).kind(), FailureKind::NoObject);
  EXPECT_EQ(queries::rootObject(model).value().nodeIndex, model.rootNodeIndex);
}

// A snapshot that Node.js writes of a known workload. Skipped where no
// `node` is on the path.
class QueriesOnARealSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so this must be a writable
    // array and not a string literal.
    char directory[] = "/tmp/ovrelin-queries-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    directory_ = directory;
    const std::string script = directory_ + "/workload.js";
    // Gives each class a single instance with a known path: a widget at index 7 of a global array,
    // an object that only a closure's variable holds, and one shared by two globals. The stream is
    // closed at the end of the statement, before node reads the script.
    std::ofstream(script) << R"(
      class LeakyWidget {}
      globalThis.cache = { items: [] };
      for (let i = 0; i < 10; i++) globalThis.cache.items.push(i === 7 ? new LeakyWidget() : {});
      class ContextHeld {}
      function makeHandler() { const ctx = new ContextHeld(); return () => ctx; }
      globalThis.handler = makeHandler();
      class SharedThing {}
      const shared = new SharedThing();
      globalThis.ownerA = { shared };
      globalThis.ownerB = { shared };
      require('v8').writeHeapSnapshot(process.argv[2]);
    )";
    const std::string file = directory_ + "/workload.heapsnapshot";
    // A failing script counts the same as a missing node: both give a nonzero status and skip the
    // test. TearDown still runs after a skip.
    if (std::system(("node " + script + " " + file + " > /dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << "no node to write a snapshot";
    }
    api::ReadOptions options;
    options.compat = true;  // what current V8 writes
    api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(file, options);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    snapshot_ = std::move(loaded.value());
  }
  void TearDown() override {
    std::remove((directory_ + "/workload.js").c_str());
    std::remove((directory_ + "/workload.heapsnapshot").c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(directory_.c_str());
  }

  // The shortest paths to the one object of a class.
  queries::RetainerPaths pathsOfOnly(const std::string& className, uint32_t morePaths) {
    const auto objects =
        queries::objectsOfClass(snapshot_->model(), className, Scope::All, ObjectOrder::RetainedSize, 0);
    EXPECT_TRUE(objects.ok());
    EXPECT_EQ(objects.value().count, 1u) << className;
    // Returns an empty answer rather than reading past the end, so callers must assert that there
    // are paths before they index them.
    if (objects.value().objects.empty()) return {};
    const auto paths =
        queries::retainerPaths(snapshot_->model(), snapshot_->nodeIds(), objects.value().objects[0].id, morePaths);
    EXPECT_TRUE(paths.ok());
    EXPECT_FALSE(paths.value().paths.empty()) << className;
    return paths.value();
  }

  static std::vector<std::string> labels(const RetainerPath& path) {
    std::vector<std::string> result;
    for (size_t step = 1; step < path.size(); ++step) result.push_back(path[step].edge.label);  // past the root's
    return result;
  }

  std::string directory_;
  std::unique_ptr<api::AnalysedSnapshot> snapshot_;
};

TEST_F(QueriesOnARealSnapshot, AnswersTheWorkloadsQuestions) {
  const queries::RetainerPaths widget = pathsOfOnly("LeakyWidget", 0);
  ASSERT_FALSE(widget.paths.empty());
  // The path is compared from its second step on, so the way node's root names the global object
  // does not matter.
  EXPECT_EQ(labels(widget.paths[0]), (std::vector<std::string>{".cache", ".items", "[7]"}));

  const queries::RetainerPaths held = pathsOfOnly("ContextHeld", 0);
  ASSERT_FALSE(held.paths.empty());
  // The variable's name is on the last edge, from the context to the object.
  EXPECT_EQ(held.paths[0].back().edge.type, "context");
  EXPECT_EQ(held.paths[0].back().edge.label, "ctx");
  EXPECT_EQ(labels(held.paths[0]).front(), ".handler");

  // Both owners hang off the global object, which dominates the shared object.
  const queries::RetainerPaths shared = pathsOfOnly("SharedThing", 1);
  // One path beyond the shortest is asked for, and the two owners give exactly two.
  ASSERT_EQ(shared.paths.size(), 2u);
  std::vector<std::vector<std::string>> owners{labels(shared.paths[0]), labels(shared.paths[1])};
  std::sort(owners.begin(), owners.end());  // which owner comes first is the snapshot's node order
  EXPECT_EQ(owners, (std::vector<std::vector<std::string>>{{".ownerA", ".shared"}, {".ownerB", ".shared"}}));
  const auto chain = queries::dominatorChain(snapshot_->model(), snapshot_->nodeIds(), shared.object.id);
  ASSERT_TRUE(chain.ok());
  ASSERT_FALSE(chain.value().dominators.empty());
  // Step 0 of a path is held by the root, so the holder in step 1 is the global object, which is
  // common to both owners.
  EXPECT_EQ(chain.value().dominators[0].id, shared.paths[0][1].holder.id);  // the holder of .ownerA
}

}  // namespace
}  // namespace ovrelin

namespace ovrelin {
namespace {

// A window holding `count` items, each also held by a holder of its own
// under the window, so that the last item has `count` paths.
std::unique_ptr<testing::Loaded> manyItems(uint32_t count, const std::string& itemName = "Item") {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // The window and the target are added second and third, which gives them the ids 3 and 5 that
  // the limit test relies on.
  const uint32_t window = b.node("object", "Window", 8);
  const uint32_t target = b.node("object", itemName, 4);
  b.indexEdge(root, "element", 0, b.node("synthetic", "(GC roots)")).edge(root, "shortcut", "window", window);
  for (uint32_t k = 0; k < count; ++k) {
    // The holders share the target's class name, so a class query finds count + 1 objects.
    const uint32_t holder = b.node("object", itemName, 4);
    b.edge(window, "property", "h" + std::to_string(k), holder);
    b.edge(holder, "property", "next", target);
  }
  return testing::loadOk(b);
}

// The failure's message, or nothing when the query answered.
template <typename T>
std::string messageOf(const api::Result<T>& result) {
  return result.ok() ? "" : result.message();
}

// An answer past what the limits leave fails before it is built, with the
// budget's message or the longest string's; one within them is built.
TEST(AnswerLimits, QueriesFailEarlyPastThem) {
  // With 2000 holders, each query below has about 2000 records to give, twice what the two tight
  // limits allow.
  const auto loaded = manyItems(2000);
  snapshot::JSHeapSnapshot& model = *loaded->model;
  const queries::NodeIdIndex ids(model);
  const uint32_t target = 5;  // the id of the item every holder holds
  const uint32_t window = 3;  // the id of the window, which holds every holder
  api::AnswerLimits tight;
  tight.budget = 1u << 30;
  // Room for a thousand records. The budget itself does not set the limit here; it is the figure
  // that the message quotes.
  tight.room = 1000 * api::kAnswerBytesPerRecord;
  api::AnswerLimits shortText;
  // A thousand times the least JSON that a record can take. A longer list cannot fit however short
  // its names are, so it can be refused before a record is written.
  shortText.longestText = 1000 * api::kLeastJsonPerRecord;
  const std::string overBudget =
      "ovrelin: the answer needs more memory than the budget of 1073741824 bytes leaves for it";
  const std::string tooLong = "ovrelin: the report is longer than the longest JavaScript string";
  const struct {
    const char* name;
    std::function<std::string(const api::AnswerLimits&)> query;
  } cases[] = {
      {"objects of a class",
       [&](const api::AnswerLimits& limits) {
         return messageOf(queries::objectsOfClass(model, "Item", Scope::All, queries::ObjectOrder::RetainedSize, 0,
                                                  nullptr, nullptr, limits));
       }},
      {"largest objects",
       [&](const api::AnswerLimits& limits) { return messageOf(queries::largestObjects(model, 0, nullptr, limits)); }},
      {"retainers",
       [&](const api::AnswerLimits& limits) {
         return messageOf(queries::retainersOf(model, ids, target, nullptr, limits));
       }},
      {"paths",
       [&](const api::AnswerLimits& limits) {
         // 5000 further paths are asked for and 2000 exist in all, still more than the limits
         // allow. With the default limits the same request is answered.
         return messageOf(queries::retainerPaths(model, ids, target, 5000, nullptr, limits));
       }},
      {"edges of the window",
       [&](const api::AnswerLimits& limits) {
         return messageOf(queries::outgoingEdges(model, ids, window, 0, 0, nullptr, limits));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.query(tight), overBudget);
    EXPECT_EQ(c.query(shortText), tooLong);
    // The default limits refuse none of these, which shows that the two failures above come from
    // the limits and not from the queries.
    EXPECT_EQ(c.query(api::AnswerLimits()), "");
  }
  // The same queries asking for less fit.
  const api::Result<queries::RetainerPaths> hundred = queries::retainerPaths(model, ids, target, 100, nullptr, tight);
  ASSERT_TRUE(hundred.ok()) << hundred.message();
  // The shortest path and a hundred more.
  EXPECT_EQ(hundred.value().paths.size(), 101u);
  EXPECT_TRUE(queries::largestObjects(model, 100, nullptr, tight).ok());
  // A hundred edges from position 1500 on: what counts is the size of the page, not the number of
  // edges the window has.
  EXPECT_TRUE(queries::outgoingEdges(model, ids, window, 100, 1500, nullptr, tight).ok());
  // Long names count: a hundred objects of a class named by 8 KB.
  const auto named = manyItems(100, std::string(8000, 'N'));
  EXPECT_EQ(messageOf(queries::objectsOfClass(*named->model, std::string(8000, 'N'), Scope::All,
                                              queries::ObjectOrder::RetainedSize, 0, nullptr, nullptr, tight)),
            overBudget);
}

// The room is what the budget leaves once the snapshot is loaded.
TEST(AnswerLimits, TheRoomIsWhatTheBudgetLeaves) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "shortcut", "window", b.node("object", "Window", 8));
  const std::string path = ::testing::TempDir() + "ovrelin-answer-room.heapsnapshot";
  std::ofstream(path) << b.json();
  api::ReadOptions options;
  // 64 MiB, far more than this snapshot of two nodes should need, so that loading succeeds and
  // leaves some room.
  options.maxMemory = 64u << 20;
  options.longestAnswerText = 12345;
  const auto loaded = api::AnalysedSnapshot::load(path, options);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const api::AnswerLimits limits = loaded.value()->answerLimits();
  EXPECT_EQ(limits.budget, options.maxMemory);
  // What the loaded snapshot holds is taken off the budget, so an answer and the snapshot together
  // stay within it.
  EXPECT_EQ(limits.room, options.maxMemory - loaded.value()->heldBytes());
  // The room is reckoned from heldBytes, the larger of the two figures, so using footprint there
  // would promise an answer too much.
  EXPECT_GT(loaded.value()->heldBytes(), loaded.value()->footprint());
  EXPECT_EQ(limits.longestText, 12345u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovrelin
