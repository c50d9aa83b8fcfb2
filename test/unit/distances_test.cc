// Roots, distances from them, and the edge filters of the JavaScript heap.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "graph/heap_graph.h"
#include "snapshot_builder.h"
#include "worker/heap_snapshot_edge.h"
#include "worker/heap_snapshot_node.h"
#include "worker/js_heap_snapshot.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// Builds small heap graphs, loads them, and checks the distance each node was given, the roots the
// walk starts from, and which edges the filters let through. The numbers returned by the builder
// are node ordinals and index nodeDistances directly, so the order in which a test adds its nodes
// matters. Loading already computes the distances; some tests then run calculateDistances_ again
// with another filter, which overwrites the same vector. Nodes that were not reached hold the
// negative value below.
constexpr int32_t kNoDistance = -5;
// Start value for roots that are not user roots; nodes found from them count up from here. It lies
// far above the distances from user roots in these tests, even those of the chain of 1200000
// nodes, so the two ranges do not mix.
constexpr int32_t kOther = 100000000;

using testing::loadOk;

// Two passes show in the result: user roots start at 1 and are walked first, then the remaining
// roots start at kOther. A node keeps the first distance it gets.
TEST(Distances, UserRootsCountFromOneOtherRootsFromAHundredMillion) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window");
  const uint32_t document = b.node("synthetic", "(Document DOM trees)");
  const uint32_t a = b.node("object", "a");
  const uint32_t c = b.node("object", "c");
  const uint32_t weakOnly = b.node("object", "w");
  const uint32_t documentChild = b.node("object", "dc");
  const uint32_t strong = b.node("synthetic", "(Strong roots)");
  const uint32_t handles = b.node("synthetic", "(Handles)");
  const uint32_t x = b.node("object", "x");
  const uint32_t y = b.node("object", "y");
  const uint32_t z = b.node("object", "z");
  const uint32_t beyond = b.node("object", "beyond");
  // The window and the document node below are the user roots here; "(GC roots)" is also a child
  // of the root but belongs to the second group.
  b.indexEdge(root, "element", 0, gcRoots).edge(root, "shortcut", "window", window);
  b.indexEdge(root, "element", 1, document);
  b.edge(window, "property", "a", a).edge(a, "property", "c", c).edge(window, "weak", "w", weakOnly);
  b.edge(document, "property", "dc", documentChild);
  b.indexEdge(gcRoots, "element", 0, strong).indexEdge(gcRoots, "element", 1, handles);
  // a is reached by a user root first and keeps its small distance.
  b.edge(strong, "property", "x", x).edge(strong, "property", "a", a).edge(strong, "weak", "z", z);
  // y can be reached through x, which would give kOther + 1, but it is also a child of "(Handles)"
  // and so is itself a root at kOther. beyond hangs only on y and comes one step later.
  b.edge(x, "property", "y", y).edge(handles, "property", "y", y).edge(y, "property", "beyond", beyond);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  // Listed by ordinal, that is, in the order of the node calls above; a node added in between
  // would shift everything after it.
  const std::vector<int32_t> expected{
      kNoDistance,  // root: no edge leads to it
      kOther,       // "(GC roots)" is offered as a root child
      1,
      1,  // the document DOM trees root is a user root
      2,           3,
      kNoDistance,  // weak edges are not followed
      2,           kOther, kOther,
      kOther,  // offered as a sub-root's child before the walk starts
      kOther,  // offered as the child of the second sub-root
      kOther,  // sub-root children are offered over any edge, weak included
      kOther + 1,
  };
  EXPECT_EQ(loaded->model->nodeDistances, expected);
}

TEST(Distances, RootGetsADistanceWhenAnEdgeLeadsToIt) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window");
  const uint32_t a = b.node("object", "a");
  // The window hangs on a plain property edge and not on a shortcut, and still counts as a user
  // root with distance 1.
  b.indexEdge(root, "element", 0, gcRoots).edge(root, "property", "window", window);
  // Closes a cycle: window 1, a 2, root 3. When the walk then leaves the root again, the window
  // already has its 1 and keeps it.
  b.edge(window, "property", "a", a).edge(a, "property", "root", root);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  // The walk goes on through the root, so "(GC roots)" is reached in the first pass.
  EXPECT_EQ(loaded->model->nodeDistances, (std::vector<int32_t>{3, 4, 1, 2}));
}

TEST(Distances, WithoutGCRootsChildNothingGetsADistance) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window");
  const uint32_t holder = b.node("object", "holder");
  // Has the right name but sits below holder and not directly under the root, which is where the
  // node is looked for.
  const uint32_t deepGcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t a = b.node("object", "a");
  b.edge(root, "shortcut", "window", window).edge(window, "property", "holder", holder);
  b.indexEdge(holder, "element", 0, deepGcRoots).edge(deepGcRoots, "property", "a", a);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  // The parentheses matter: they make five copies of the value, while braces would make the two
  // elements 5 and -5. Even the window, otherwise a user root, stays without a distance.
  EXPECT_EQ(loaded->model->nodeDistances, std::vector<int32_t>(5, kNoDistance));
}

// A native context's "sloppy_function_map" is not followed; the same edge
// from any other node is.
struct SloppyGraph {
  std::string json;
  // Ordinals of the edge targets, named after the node the edge comes from. siblingEdge is the
  // target of the native context's other edge.
  uint32_t fromNativeContext, fromOtherHidden, siblingEdge, fromObject;
};

// One edge matches the filter's rule, and three differ from it in a single respect: another edge
// name, another node name, or a node of type "object" and not "hidden". The window is at 1 and the
// sources at 2, so every target that is followed ends up at 3.
SloppyGraph sloppyGraph() {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window");
  const uint32_t context = b.node("hidden", "system / NativeContext");
  const uint32_t otherHidden = b.node("hidden", "system / Context");
  const uint32_t object = b.node("object", "system / NativeContext");
  SloppyGraph graph;
  graph.fromNativeContext = b.node("object", "m1");
  graph.siblingEdge = b.node("object", "m2");
  graph.fromOtherHidden = b.node("object", "m3");
  graph.fromObject = b.node("object", "m4");
  b.indexEdge(root, "element", 0, gcRoots).edge(root, "property", "window", window);
  b.edge(window, "internal", "c", context).edge(window, "internal", "o", otherHidden);
  b.edge(window, "property", "n", object);
  b.edge(context, "internal", "sloppy_function_map", graph.fromNativeContext);
  b.edge(context, "internal", "other", graph.siblingEdge);
  b.edge(otherHidden, "internal", "sloppy_function_map", graph.fromOtherHidden);
  b.edge(object, "property", "sloppy_function_map", graph.fromObject);
  graph.json = b.json();
  return graph;
}

TEST(Distances, SloppyFunctionMapOfANativeContextIsNotFollowed) {
  SloppyGraph graph = sloppyGraph();
  auto loaded = testing::load(graph.json);
  ASSERT_TRUE(loaded->ok());
  // A reference on purpose: the second calculation below writes to the model's vector, and the
  // last check has to see the new value.
  const std::vector<int32_t>& distances = loaded->model->nodeDistances;
  EXPECT_EQ(distances[graph.fromNativeContext], kNoDistance);
  EXPECT_EQ(distances[graph.siblingEdge], 3);
  EXPECT_EQ(distances[graph.fromOtherHidden], 3);
  EXPECT_EQ(distances[graph.fromObject], 3);

  // The filter is the only thing that keeps the edge out: the base one follows it.
  snapshot::HeapSnapshotNodeEdgeFilter followAll;
  const graph::HeapGraph walked(*loaded->model, 1);
  // The caller owns the returned result, so it goes straight into a unique_ptr.
  std::unique_ptr<MaybeError> result(loaded->model->calculateDistances_(walked, followAll));
  EXPECT_FALSE(result->failed);
  EXPECT_EQ(distances[graph.fromNativeContext], 3);
}

// The breadth-first walks give back their queue's pages behind its head
// once past a million entries: a chain longer than that is walked whole,
// its distances counting up and each of its nodes marked page-owned.
TEST(Distances, AQueuePastAMillionNodesIsWalkedWhole) {
  constexpr uint32_t kChain = 1200000;
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window");
  b.indexEdge(root, "element", 0, gcRoots).edge(root, "shortcut", "window", window);
  uint32_t previous = window;
  // Ordinals are handed out in sequence, so link number i of the chain is node first + i. That
  // holds only while nothing but chain nodes is added in the loop below.
  const uint32_t first = previous + 1;
  for (uint32_t link = 0; link < kChain; ++link) {
    const uint32_t next = b.node("object", "L", 8);
    b.edge(previous, "property", "next", next);
    previous = next;
  }
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  const snapshot::JSHeapSnapshot& model = *loaded->model;
  // Mismatches are counted and checked once at the end, so that a broken walk does not print over
  // a million failures. A node that is wrong in both respects counts twice.
  uint32_t wrong = 0;
  for (uint32_t link = 0; link < kChain; ++link) {
    const uint32_t ordinal = first + link;
    // The window has distance 1, so link 0 is at 2 and the last link, 1199999, is at 1200001.
    if (model.nodeDistances[ordinal] != static_cast<int32_t>(link) + 2) ++wrong;
    // The ownership mark spreads from the window, which the root holds by a shortcut edge.
    if ((model.flags[ordinal] & snapshot::nodeFlagPageObject) == 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

// The JavaScript filter asked about every edge, as the base filter is.
class EveryEdgeAsked : public snapshot::JSHeapSnapshotCalculateDistanceNodeEdgeFilter {
 public:
  // Returning false names no nodes, so the walk has to ask about each edge. Which edges are
  // refused is still decided by the inherited filter.
  bool markNodesItMayRefuse(snapshot::HeapSnapshot&, std::vector<uint64_t>&) override { return false; }
};

// The walk asks the filter only about the nodes it names as those it may
// refuse edges of: the distances are those of asking about every edge.
TEST(Distances, AskingOnlyTheNodesTheFilterNamesChangesNothing) {
  SnapshotBuilder descriptors;
  const uint32_t root = descriptors.node("synthetic", "");
  const uint32_t gcRoots = descriptors.node("synthetic", "(GC roots)");
  // This node and the next share the name but not the type, so a choice of nodes by name alone and
  // one by name and type both get something to work on.
  const uint32_t list = descriptors.node("array", "(map descriptors)");
  const uint32_t hidden = descriptors.node("hidden", "(map descriptors)");
  descriptors.indexEdge(root, "element", 0, gcRoots)
      .edge(root, "property", "l", list)
      .edge(root, "property", "h", hidden);
  // Indexes 0 to 10 take in the entries 4, 7 and 10 that the filter refuses, along with their
  // neighbours.
  for (uint32_t index = 0; index <= 10; ++index) {
    descriptors.indexEdge(list, "element", index, descriptors.node("object", "d" + std::to_string(index)));
    descriptors.indexEdge(hidden, "element", index, descriptors.node("object", "h" + std::to_string(index)));
  }
  // The two graphs cover the two rules of the filter: the function map of a native context and the
  // map descriptor entries.
  for (const std::string& json : {sloppyGraph().json, descriptors.json()}) {
    auto loaded = testing::load(json);
    ASSERT_TRUE(loaded->ok());
    // Must be a copy, since the second calculation overwrites the vector it comes from.
    const std::vector<int32_t> narrowed = loaded->model->nodeDistances;
    EveryEdgeAsked everyEdge;
    const graph::HeapGraph walked(*loaded->model, 1);
    std::unique_ptr<MaybeError> result(loaded->model->calculateDistances_(walked, everyEdge));
    EXPECT_FALSE(result->failed);
    EXPECT_EQ(loaded->model->nodeDistances, narrowed);
    EXPECT_NE(std::count(narrowed.begin(), narrowed.end(), kNoDistance), 0);
  }
}

// From a "(map descriptors)" array, entries 4, 7, 10, ... are not followed.
TEST(Distances, EveryThirdMapDescriptorEntryFromFourIsNotFollowed) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window");
  const uint32_t descriptors = b.node("array", "(map descriptors)");
  const uint32_t otherArray = b.node("array", "(other)");
  std::vector<uint32_t> entries;
  for (uint32_t index = 0; index <= 10; ++index) entries.push_back(b.node("object", "d" + std::to_string(index)));
  const uint32_t namedSeven = b.node("object", "p7");
  const uint32_t namedTwelve = b.node("object", "p12");
  const uint32_t otherFour = b.node("object", "e4");
  b.indexEdge(root, "element", 0, gcRoots).edge(root, "property", "window", window);
  // Both arrays are at distance 2, so whatever they hold is at 3 when the edge is followed.
  b.edge(window, "internal", "descriptors", descriptors).edge(window, "internal", "other", otherArray);
  for (uint32_t index = 0; index <= 10; ++index) b.indexEdge(descriptors, "element", index, entries[index]);
  // A string name counts by its leading number.
  b.edge(descriptors, "property", "7", namedSeven).edge(descriptors, "property", "12abc", namedTwelve);
  // The same index 4, but from an array with another name, which shows that the rule depends on
  // the source node too.
  b.indexEdge(otherArray, "element", 4, otherFour);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  const std::vector<int32_t>& distances = loaded->model->nodeDistances;
  for (uint32_t index = 0; index <= 10; ++index) {
    // The series starts at 4, so entry 1 is followed even though it also fits the step of three.
    const bool skipped = index == 4 || index == 7 || index == 10;
    EXPECT_EQ(distances[entries[index]], skipped ? kNoDistance : 3) << "entry " << index;
  }
  EXPECT_EQ(distances[namedSeven], kNoDistance);
  EXPECT_EQ(distances[namedTwelve], 3);
  EXPECT_EQ(distances[otherFour], 3);
}

// Records the ordinals that forEachRoot offers.
class RecordRoots : public snapshot::HeapSnapshotNodeAction {
 public:
  // Repeats are kept, so the list shows both the order of the offers and whether a node was
  // offered more than once.
  void operator()(snapshot::HeapSnapshotNode* node) override { ordinals.push_back(node->ordinal()); }
  std::vector<uint32_t> ordinals;
};

// The text of a graph together with the ordinals of its nodes, so that tests can name the roots
// they expect. Its root is always node 0 and is not listed.
struct RootsGraph {
  std::string json;
  uint32_t gcRoots, window, document, synthetic, strong, handles, x, y, z;
};

// Gives a graph with repeated paths to its roots: the window has two edges from the root, y
// belongs to both sub-roots, and "(Strong roots)" is a child of "(GC roots)" and of "(Handles)". A
// version that did not remove repeats would offer these nodes twice.
RootsGraph rootsGraph(bool withGcRoots) {
  SnapshotBuilder b;
  RootsGraph g;
  const uint32_t root = b.node("synthetic", "");
  // Without GC roots the node is still there, with a space after its name. Shape and ordinals stay
  // the same, so only the name comparison can make a difference.
  g.gcRoots = b.node("synthetic", withGcRoots ? "(GC roots)" : "(GC roots) ");
  g.window = b.node("object", "Window");
  g.document = b.node("synthetic", "(Document DOM trees)");
  g.synthetic = b.node("synthetic", "(Other)");
  g.strong = b.node("synthetic", "(Strong roots)");
  g.handles = b.node("synthetic", "(Handles)");
  g.x = b.node("object", "x");
  g.y = b.node("object", "y");
  g.z = b.node("object", "z");
  b.indexEdge(root, "element", 0, g.gcRoots).edge(root, "shortcut", "window", g.window);
  b.edge(root, "property", "window", g.window).indexEdge(root, "element", 1, g.document);
  b.indexEdge(root, "element", 2, g.synthetic);
  b.indexEdge(g.gcRoots, "element", 0, g.strong).indexEdge(g.gcRoots, "element", 1, g.handles);
  b.edge(g.strong, "property", "x", g.x).edge(g.strong, "property", "y", g.y);
  b.edge(g.handles, "property", "y", g.y).edge(g.handles, "property", "z", g.z);
  b.edge(g.handles, "property", "strong", g.strong);
  g.json = b.json();
  return g;
}

std::vector<uint32_t> offered(snapshot::JSHeapSnapshot& model, bool userRootsOnly, bool base) {
  RecordRoots action;
  if (base) {
    // The qualified name calls the base version directly; a plain call would reach the JavaScript
    // one, as below.
    model.snapshot::HeapSnapshot::forEachRoot(action, userRootsOnly);
  } else {
    model.forEachRoot(action, userRootsOnly);
  }
  return action.ordinals;
}

TEST(Roots, JavaScriptRootsAreOfferedOnceInTheirOrder) {
  RootsGraph g = rootsGraph(true);
  auto loaded = testing::load(g.json);
  ASSERT_TRUE(loaded->ok());
  // "(Other)" is a child of the root too, but as a synthetic node that is not the document DOM
  // trees it is no user root.
  EXPECT_EQ(offered(*loaded->model, true, false), (std::vector<uint32_t>{g.window, g.document}));
  // Each sub-root's children come before the sub-root itself: x and y, then strong. Under handles,
  // y and strong have already been offered, so only z is new. "(GC roots)" follows, then the user
  // roots, and last the remaining child of the root.
  EXPECT_EQ(offered(*loaded->model, false, false),
            (std::vector<uint32_t>{g.x, g.y, g.strong, g.z, g.handles, g.gcRoots, g.window, g.document, g.synthetic}));
}

// The base version offers every target of the root's edges, once per edge.
TEST(Roots, BaseRootsAreTheRootsTargetsPerEdge) {
  for (bool withGcRoots : {true, false}) {
    RootsGraph g = rootsGraph(withGcRoots);
    auto loaded = testing::load(g.json);
    ASSERT_TRUE(loaded->ok());
    // In the order of the root's edges. The window appears twice because both a shortcut and a
    // property edge lead to it. The same list is expected for either value of userRootsOnly and
    // for either name of the GC roots node.
    const std::vector<uint32_t> expected{g.gcRoots, g.window, g.window, g.document, g.synthetic};
    EXPECT_EQ(offered(*loaded->model, true, true), expected);
    EXPECT_EQ(offered(*loaded->model, false, true), expected);
  }
}

// The name must match exactly; without the node no root is offered at all.
TEST(Roots, WithoutGCRootsNoJavaScriptRootIsOffered) {
  RootsGraph g = rootsGraph(false);
  auto loaded = testing::load(g.json);
  ASSERT_TRUE(loaded->ok());
  // Even the window, which needs nothing from "(GC roots)" itself, is not offered.
  EXPECT_EQ(offered(*loaded->model, true, false), std::vector<uint32_t>{});
  EXPECT_EQ(offered(*loaded->model, false, false), std::vector<uint32_t>{});
}

TEST(EdgeFilters, ContainmentAndRetainingEdges) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "a");
  const uint32_t c = b.node("object", "b");
  const uint32_t hidden = b.node("object", "c");
  const uint32_t d = b.node("object", "d");
  // The edges are numbered by these calls: the root's edge is 0 and those of a are 1 to 6. The
  // expected list below relies on that order.
  b.edge(root, "property", "a", a);
  b.edge(a, "property", "root", root);
  b.edge(a, "weak", "b", c);
  b.edge(a, "7", "c", hidden);  // 7: the appended "invisible" type
  b.edge(a, "internal", "d", d);
  b.edge(a, "7", "root", root);
  b.edge(a, "weak", "root", root);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  auto& model = *loaded->model;
  struct Expected {
    bool containment;
    bool retaining;
  };
  // Containment refuses only the two invisible edges, 3 and 5. Retaining refuses those as well,
  // plus the weak edges 2 and 6 and the edges that lead to the root, such as 1. Edge 0 starts at
  // the root but does not lead to it, so it passes both.
  const std::vector<Expected> expected{{true, true}, {true, false},  {true, false}, {false, false},
                                       {true, true}, {false, false}, {true, false}};
  std::unique_ptr<snapshot::HeapSnapshotEdgeFilter> containment = model.containmentEdgesFilter();
  std::unique_ptr<snapshot::HeapSnapshotEdgeFilter> retaining = model.retainingEdgesFilter();
  for (uint32_t position = 0; position < expected.size(); ++position) {
    SCOPED_TRACE("edge " + std::to_string(position));
    // An edge is addressed by the index of its first field in the flat edge array and not by its
    // position, hence the multiplication.
    std::unique_ptr<snapshot::HeapSnapshotEdge> edge = model.createEdge(position * model.edgeFieldsCount);
    EXPECT_EQ((*containment)(edge.get()), expected[position].containment);
    EXPECT_EQ((*retaining)(edge.get()), expected[position].retaining);
  }
}

}  // namespace
}  // namespace ovrelin
