// Immediate dominators, retained sizes and dominated-node lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graph/dominators.h"
#include "graph/heap_graph.h"
#include "graph/retention_graph.h"
#include "graph_properties.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

constexpr uint32_t kFields = SnapshotBuilder::kFieldsPerNode;

// Loads quietly: the post-order reports of crafted graphs go to stderr.
std::unique_ptr<testing::Loaded> loadQuietly(const std::string& json) {
  ::testing::internal::CaptureStderr();
  auto loaded = testing::load(json);
  ::testing::internal::GetCapturedStderr();
  return loaded;
}

std::vector<uint32_t> tree(const testing::Loaded& loaded) { return *loaded.model->dominatorsTree; }

TEST(Dominators, ChainGivesNestedRetainedSizes) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 1);
  const uint32_t a = b.node("object", "A", 10);
  const uint32_t c = b.node("object", "B", 100);
  b.edge(root, "property", "a", a).edge(a, "property", "b", c);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{111, 110, 100}));
  EXPECT_EQ(loaded->model->totalSize(), 111u);
}

TEST(Dominators, DiamondJoinBelongsToTheRoot) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 1);
  const uint32_t a = b.node("object", "A", 2);
  const uint32_t c = b.node("object", "B", 4);
  const uint32_t join = b.node("object", "C", 8);
  b.edge(root, "property", "a", a).edge(root, "property", "b", c);
  b.edge(a, "property", "c", join).edge(c, "property", "c", join);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{15, 2, 4, 8}));
}

// Victim is reached both as root -> Holder -> Victim and as
// root -> A -> D -> C -> Victim, so only the root dominates it; D dominates C.
// A sweep that re-examines a node only when a direct retainer's dominator
// changed left Victim under Holder here.
TEST(Dominators, NodeReachedAroundACycleBelongsToTheRoot) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t holder = b.node("object", "Holder", 50);
  const uint32_t a = b.node("object", "A", 10);
  const uint32_t d = b.node("object", "D", 40);
  const uint32_t c = b.node("object", "C", 30);
  const uint32_t victim = b.node("object", "Victim", 1000);
  b.edge(root, "shortcut", "holder", holder).edge(root, "shortcut", "a", a);
  b.edge(holder, "property", "d", d).edge(holder, "property", "victim", victim);
  b.edge(a, "property", "d", d).edge(d, "property", "c", c);
  b.edge(c, "property", "victim", victim).edge(c, "property", "a", a);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{root, root, root, root, d, root}));
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{1130, 50, 10, 70, 30, 1000}));
}

// Weak edges and shortcuts from non-root nodes do not retain: a node held
// only by them hangs off the root (and dominates what only it holds), and one
// also held strongly hangs off the strong retainer.
TEST(Dominators, WeakAndNonRootShortcutEdgesDoNotRetain) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 1);
  const uint32_t a = b.node("object", "A", 2);
  const uint32_t weakOnly = b.node("object", "W", 4);
  const uint32_t shortcutOnly = b.node("object", "S", 8);
  const uint32_t inner = b.node("object", "B", 16);
  const uint32_t mixed = b.node("object", "X", 32);
  const uint32_t weakOnlyChild = b.node("object", "Wc", 64);
  b.edge(root, "property", "a", a).edge(weakOnly, "property", "c", weakOnlyChild);
  b.edge(a, "weak", "w", weakOnly).edge(a, "shortcut", "s", shortcutOnly);
  b.edge(a, "property", "b", inner).edge(a, "weak", "x", mixed).edge(a, "shortcut", "x2", mixed);
  b.edge(inner, "property", "x", mixed);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{0, 0, 0, 0, a, inner, weakOnly}));
  EXPECT_EQ(loaded->model->retainedSizes[a], 2u + 16 + 32);
  EXPECT_EQ(loaded->model->retainedSizes[weakOnly], 4u + 64);
  EXPECT_EQ(loaded->model->retainedSizes[root], 127u);
  EXPECT_TRUE(testing::dominatorTreeIsSane(*loaded->model));
}

// P is page-owned; X is not. X's edge does not count for P, in either order
// of the root's edges.
TEST(Dominators, PageOwnedObjectIgnoresNonUserRetainer) {
  for (bool shortcutFirst : {false, true}) {
    SCOPED_TRACE(shortcutFirst ? "shortcut first" : "property first");
    SnapshotBuilder b;
    const uint32_t root = b.node("synthetic", "");
    const uint32_t other = b.node("object", "X", 1);
    const uint32_t user = b.node("object", "U", 2);
    const uint32_t owned = b.node("object", "P", 4);
    if (shortcutFirst) b.edge(root, "shortcut", "u", user);
    b.edge(root, "property", "x", other);
    if (!shortcutFirst) b.edge(root, "shortcut", "u", user);
    b.edge(other, "property", "p", owned).edge(user, "property", "p", owned);
    auto loaded = loadQuietly(b.json());
    ASSERT_TRUE(loaded->ok());
    ASSERT_EQ(loaded->model->flags[owned] & snapshot::nodeFlagPageObject, snapshot::nodeFlagPageObject);
    ASSERT_EQ(loaded->model->flags[other] & snapshot::nodeFlagPageObject, 0u);
    EXPECT_EQ(tree(*loaded)[owned], user);
    EXPECT_EQ(loaded->model->retainedSizes[user], 6u);
    EXPECT_EQ(loaded->model->retainedSizes[other], 1u);
  }
}

// P and what it holds are page-owned but held strongly only by the non-user
// X: no retainer counts, so they end without a dominator and get the root.
TEST(Dominators, PageOwnedObjectsHeldOnlyByNonUserObjectsGetTheRoot) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t other = b.node("object", "X", 1);
  const uint32_t user = b.node("object", "U", 2);
  const uint32_t owned = b.node("object", "P", 4);
  const uint32_t below = b.node("object", "Q", 8);
  b.edge(root, "property", "x", other).edge(root, "shortcut", "u", user);
  b.edge(user, "shortcut", "p", owned).edge(other, "property", "p", owned).edge(owned, "property", "q", below);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok());
  ASSERT_NE(loaded->model->flags[below] & snapshot::nodeFlagPageObject, 0u);
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(testing::dominatorTreeIsSane(*loaded->model));
}

// A dominator with children of ordinals 3, 5 and 9 lists them as 9, 5, 3,
// whatever the edge order; groups follow the dominators' ordinals.
TEST(Dominators, DominatedNodesAreGroupedByDominatorInDescendingOrdinals) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A", 1);
  for (int i = 2; i <= 9; ++i) b.node("object", "N" + std::to_string(i), 1);
  b.edge(root, "property", "a", a);
  for (uint32_t child : {9u, 3u, 5u}) b.edge(a, "property", "c" + std::to_string(child), child);
  for (uint32_t child : {2u, 8u, 4u, 6u, 7u}) b.edge(root, "property", "r" + std::to_string(child), child);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok());
  const auto& model = *loaded->model;
  const std::vector<uint32_t> expected{8 * kFields, 7 * kFields, 6 * kFields, 4 * kFields, 2 * kFields,
                                       1 * kFields, 9 * kFields, 5 * kFields, 3 * kFields};
  EXPECT_EQ(model.dominatedNodes, expected);
  EXPECT_EQ(model.firstDominatedNodeIndex, (std::vector<uint32_t>{0, 6, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
}

TEST(Dominators, SingleNode) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 7);
  b.edge(root, "property", "self", root);  // a snapshot needs at least one edge
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(tree(*loaded), std::vector<uint32_t>{0});
  EXPECT_EQ(loaded->model->retainedSizes, std::vector<uint64_t>{7});
  EXPECT_TRUE(loaded->model->dominatedNodes.empty());
  EXPECT_EQ(loaded->model->firstDominatedNodeIndex, (std::vector<uint32_t>{0, 0}));
}

TEST(Dominators, RetainedSizesPast32BitsAreExact) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t big = b.node("object", "Big", 4294967295u);
  const uint32_t small = b.node("object", "Small", 2);
  b.edge(root, "property", "big", big).edge(big, "property", "small", small);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{4294967297u, 4294967297u, 2}));
  EXPECT_EQ(loaded->model->totalSize(), 4294967297u);
}

// ---- Random graphs against the definition ----

const char* const kRetainingTypes[] = {"property", "element", "internal", "hidden", "context"};
const char* const kAllTypes[] = {"property", "element", "internal", "hidden", "context", "weak", "shortcut"};

void addEdge(SnapshotBuilder& b, uint32_t from, const std::string& type, uint32_t to, uint32_t serial) {
  if (type == "element" || type == "hidden") {
    b.indexEdge(from, type, serial, to);
  } else {
    b.edge(from, type, "e" + std::to_string(serial % 4), to);
  }
}

struct RandomGraph {
  std::string json;
  uint32_t nodeCount;
};

// A random spanning tree over retaining edges from the root, plus random
// extra edges of every type (self loops and edges back to the root too).
// `rootShortcuts` lets the root own pages; otherwise no node is page-owned.
RandomGraph randomReachableGraph(std::mt19937& rng, bool rootShortcuts) {
  SnapshotBuilder b;
  const uint32_t n = 2 + rng() % 11;
  b.node("synthetic", "", rng() % 50);
  for (uint32_t ordinal = 1; ordinal < n; ++ordinal) b.node("object", "N" + std::to_string(ordinal), rng() % 50);
  std::vector<uint32_t> order;
  for (uint32_t ordinal = 1; ordinal < n; ++ordinal) order.push_back(ordinal);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<uint32_t> placed{0};
  uint32_t serial = 0;
  for (uint32_t child : order) {
    const uint32_t parent = placed[rng() % placed.size()];
    std::string type = kRetainingTypes[rng() % 5];
    if (parent == 0 && rootShortcuts && rng() % 2) type = "shortcut";
    addEdge(b, parent, type, child, serial++);
    placed.push_back(child);
  }
  const uint32_t extra = rng() % (2 * n);
  for (uint32_t i = 0; i < extra; ++i) {
    const uint32_t from = rng() % n;
    const uint32_t to = rng() % n;
    std::string type = kAllTypes[rng() % 7];
    if (from == 0 && type == "shortcut" && !rootShortcuts) type = "property";
    addEdge(b, from, type, to, serial++);
  }
  return {b.json(), n};
}

TEST(DominatorsProperty, MatchTheDefinitionOnRandomReachableGraphs) {
  std::mt19937 rng(1234567);
  for (int round = 0; round < 300; ++round) {
    RandomGraph graph = randomReachableGraph(rng, false);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + graph.json);
    auto loaded = loadQuietly(graph.json);
    ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
    const snapshot::JSHeapSnapshot& model = *loaded->model;
    // A map of clear flags, not an empty map: the user-object rules must
    // stay inert.
    std::unique_ptr<snapshot::UserObjectsMapAndFlag> users = loaded->model->userObjectsMapAndFlag();
    ASSERT_EQ(users->map.size(), graph.nodeCount);
    for (uint32_t word : users->map) ASSERT_EQ(word & users->flag, 0u);
    const std::vector<int64_t> idom =
        testing::bruteForceImmediateDominators(model.nodeCount, testing::retainingGraph(model));
    for (uint32_t v = 1; v < model.nodeCount; ++v) {
      ASSERT_EQ(idom[v] >= 0, true) << "generator left node " << v << " unreachable";
      EXPECT_EQ((*model.dominatorsTree)[v], static_cast<uint32_t>(idom[v])) << "node " << v;
    }
    EXPECT_EQ(model.retainedSizes, testing::bruteForceRetainedSizes(model, testing::retainingGraph(model)));
    EXPECT_TRUE(testing::dominatorTreeIsSane(model));
    if (::testing::Test::HasFailure()) break;
  }
}

// With page-owned nodes, the definition applies to the graph without the
// edges that enter a page-owned node from a non-user node other than the root.
TEST(DominatorsProperty, MatchTheDefinitionWithPageOwnedNodes) {
  std::mt19937 rng(7654321);
  int checked = 0;
  for (int round = 0; round < 600; ++round) {
    RandomGraph graph = randomReachableGraph(rng, true);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + graph.json);
    auto loaded = loadQuietly(graph.json);
    ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
    const snapshot::JSHeapSnapshot& model = *loaded->model;
    EXPECT_TRUE(testing::dominatorTreeIsSane(model));
    const std::vector<int64_t> idom =
        testing::bruteForceImmediateDominators(model.nodeCount, testing::retainingGraph(model));
    bool allReachable = true;
    for (uint32_t v = 1; v < model.nodeCount; ++v) allReachable = allReachable && idom[v] >= 0;
    if (!allReachable) continue;
    ++checked;
    for (uint32_t v = 1; v < model.nodeCount; ++v) {
      EXPECT_EQ((*model.dominatorsTree)[v], static_cast<uint32_t>(idom[v])) << "node " << v;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(checked, 200);
}

// ---- Graphs whose post-order puts nodes below their dominators ----

// W has no retainer and V is held only weakly, so both hang off the root;
// V reaches q and A, W reaches p, and p and q hold each other. Post-order:
// A 0, q 1, p 2, W 3, V 4, root 5, so p and q come before the nodes they
// are reached through. q is reached through V and through W -> p, p through
// W and through V -> q: everything belongs to the root.
TEST(DominatorsCrafted, WeakOnlyNodesPointingBackIntoTheMainGraph) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 1);
  const uint32_t a = b.node("object", "A", 2);
  const uint32_t v = b.node("object", "V", 4);
  const uint32_t w = b.node("object", "W", 8);
  const uint32_t p = b.node("object", "p", 16);
  const uint32_t q = b.node("object", "q", 32);
  b.edge(root, "property", "a", a).edge(a, "weak", "v", v);
  b.edge(v, "property", "q", q).edge(v, "property", "a", a);
  b.edge(w, "property", "p", p).edge(p, "property", "q", q).edge(q, "property", "p", p);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  std::unique_ptr<snapshot::PostOrderResult> order = loaded->model->buildPostOrderIndex_();
  ASSERT_EQ(*order->postOrderIndex2NodeOrdinal, (std::vector<uint32_t>{a, q, p, w, v, root}));
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{63, 2, 4, 8, 16, 32}));
  EXPECT_TRUE(testing::dominatorTreeIsSane(*loaded->model));
}

// As above, but only W's path leads into the cycle: W dominates p and q,
// and p dominates q, although p and q come before W in post-order.
TEST(DominatorsCrafted, NodeWithoutRetainersDominatesWhatOnlyItReaches) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 1);
  const uint32_t a = b.node("object", "A", 2);
  const uint32_t w = b.node("object", "W", 4);
  const uint32_t p = b.node("object", "p", 8);
  const uint32_t q = b.node("object", "q", 16);
  b.edge(root, "property", "a", a).edge(a, "weak", "p", p);
  b.edge(w, "property", "p", p).edge(p, "property", "q", q).edge(q, "property", "p", p);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(tree(*loaded), (std::vector<uint32_t>{0, 0, 0, w, p}));
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{31, 2, 28, 24, 16}));
  EXPECT_TRUE(testing::dominatorTreeIsSane(*loaded->model));
}

// Cycles that nothing reaches, one of them touched by a weak edge from the
// main graph: the root does not reach them, so all take the root.
TEST(DominatorsCrafted, CyclesUnreachableFromTheRoot) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 1);
  const uint32_t a = b.node("object", "A", 2);
  const uint32_t c1 = b.node("object", "C1", 4);
  const uint32_t c2 = b.node("object", "C2", 8);
  const uint32_t c3 = b.node("object", "C3", 16);
  const uint32_t loop = b.node("object", "L", 32);
  const uint32_t d1 = b.node("object", "D1", 64);
  const uint32_t d2 = b.node("object", "D2", 128);
  b.edge(root, "property", "a", a).edge(a, "weak", "c1", c1);
  b.edge(c1, "property", "n", c2).edge(c2, "property", "n", c3).edge(c3, "property", "n", c1);
  b.edge(c3, "property", "back", a).edge(loop, "property", "self", loop);
  b.edge(d1, "property", "n", d2).edge(d2, "property", "n", d1).edge(d2, "weak", "l", loop);
  auto loaded = loadQuietly(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(tree(*loaded), std::vector<uint32_t>(8, 0));
  EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{255, 2, 4, 8, 16, 32, 64, 128}));
  EXPECT_TRUE(testing::dominatorTreeIsSane(*loaded->model));
}

// What the random graphs of any shape exercised, counted in rounds.
struct Coverage {
  int weakEdge = 0;
  int rootShortcut = 0;
  int otherShortcut = 0;
  int pageOwnedEnteredFromNonUser = 0;
  int heldOnlyByTheRoot = 0;  // no retaining edge enters a node
  int unreachable = 0;
  int deepDominator = 0;  // some node's dominator is neither the root nor its only retainer
};

void countCoverage(const snapshot::JSHeapSnapshot& model, const std::vector<int64_t>& idom, Coverage& coverage) {
  const std::vector<testing::PlainEdge> edges = testing::plainEdges(model);
  auto pageOwned = [&](uint32_t v) { return (model.flags[v] & snapshot::nodeFlagPageObject) != 0; };
  bool weak = false, rootShortcut = false, otherShortcut = false, fromNonUser = false;
  std::vector<int> retainers(model.nodeCount, 0);
  for (const testing::PlainEdge& edge : edges) {
    weak = weak || edge.type == static_cast<uint32_t>(model.edgeWeakType);
    if (edge.type == static_cast<uint32_t>(model.edgeShortcutType)) {
      (edge.from == 0 ? rootShortcut : otherShortcut) = true;
    }
    if (!testing::retainsByDefinition(model, edge)) continue;
    ++retainers[edge.to];
    fromNonUser = fromNonUser || (pageOwned(edge.to) && edge.from != 0 && !pageOwned(edge.from));
  }
  bool heldOnlyByTheRoot = false, unreachable = false, deep = false;
  for (uint32_t v = 1; v < model.nodeCount; ++v) {
    heldOnlyByTheRoot = heldOnlyByTheRoot || retainers[v] == 0;
    unreachable = unreachable || idom[v] < 0;
    deep = deep || (idom[v] > 0 && retainers[v] > 1);
  }
  coverage.weakEdge += weak;
  coverage.rootShortcut += rootShortcut;
  coverage.otherShortcut += otherShortcut;
  coverage.pageOwnedEnteredFromNonUser += fromNonUser;
  coverage.heldOnlyByTheRoot += heldOnlyByTheRoot;
  coverage.unreachable += unreachable;
  coverage.deepDominator += deep;
}

// The search reaches exactly the nodes the root reaches, each from a graph
// predecessor numbered before it, and is depth first: an edge to a node
// numbered later leads to a descendant.
::testing::AssertionResult isDepthFirstSearch(const graph::RetentionDfs& dfs,
                                              const std::vector<testing::PlainEdge>& graph, uint32_t nodeCount) {
  const std::vector<bool> reachable = testing::reachableAvoiding(nodeCount, graph, -1);
  const uint32_t reached = static_cast<uint32_t>(dfs.preorder.size());
  for (uint32_t v = 0; v < nodeCount; ++v) {
    const bool numbered = dfs.numbers[v] != graph::RetentionDfs::kNotReached;
    if (numbered != reachable[v]) return ::testing::AssertionFailure() << "node " << v << " reached: " << numbered;
    if (numbered && dfs.preorder[dfs.numbers[v]] != v) return ::testing::AssertionFailure() << "numbers of " << v;
  }
  if (reached == 0 || dfs.preorder[0] != 0) return ::testing::AssertionFailure() << "the root is not first";
  auto isAncestor = [&](uint32_t a, uint32_t b) {  // preorder numbers
    while (b > a) b = dfs.parents[b];
    return a == b;
  };
  for (uint32_t number = 1; number < reached; ++number) {
    const uint32_t parent = dfs.parents[number];
    const bool edge = std::any_of(graph.begin(), graph.end(), [&](const testing::PlainEdge& e) {
      return e.from == dfs.preorder[parent] && e.to == dfs.preorder[number];
    });
    if (parent >= number || !edge) return ::testing::AssertionFailure() << "parent of number " << number;
  }
  for (const testing::PlainEdge& e : graph) {
    if (!reachable[e.from]) continue;
    const uint32_t from = dfs.numbers[e.from];
    const uint32_t to = dfs.numbers[e.to];
    if (to > from && !isAncestor(from, to)) {
      return ::testing::AssertionFailure() << "edge " << e.from << " -> " << e.to << " crosses to a later subtree";
    }
  }
  return ::testing::AssertionSuccess();
}

// The order in which retained sizes add up: every node once, each after
// all the nodes it dominates, the root last; and the tree the pipeline kept.
::testing::AssertionResult isPostOrderOfTheTree(const graph::DominatorTree& tree,
                                                const snapshot::JSHeapSnapshot& model) {
  if (tree.dominatorOf != *model.dominatorsTree) return ::testing::AssertionFailure() << "another tree";
  const uint32_t n = model.nodeCount;
  std::vector<uint32_t> position(n, n);
  for (uint32_t at = 0; at < tree.postOrder.size(); ++at) {
    if (tree.postOrder[at] >= n || position[tree.postOrder[at]] != n) {
      return ::testing::AssertionFailure() << "not every node once";
    }
    position[tree.postOrder[at]] = at;
  }
  if (tree.postOrder.size() != n || tree.postOrder.back() != 0) return ::testing::AssertionFailure() << "root not last";
  for (uint32_t v = 1; v < n; ++v) {
    if (position[v] >= position[tree.dominatorOf[v]]) return ::testing::AssertionFailure() << "node " << v;
  }
  return ::testing::AssertionSuccess();
}

// Any shape at all, with every edge rule: weak edges, shortcuts from the
// root (which make page-owned nodes) and from other nodes, page-owned nodes
// held by non-user nodes, cycles, nodes without retaining edges, nodes the
// root does not reach. Half the graphs first hang most nodes on a random
// tree, so that long chains with shared descendants are common. Sizes near
// 2^32 make the sums wrap.
std::string randomGraphOfAnyShape(std::mt19937& rng) {
  SnapshotBuilder b;
  const uint32_t n = 2 + rng() % 11;
  b.node("synthetic", "", rng() % 20);
  for (uint32_t ordinal = 1; ordinal < n; ++ordinal) {
    b.node("object", "N" + std::to_string(ordinal), rng() % 8 == 0 ? 0xFFFFFFF0u + rng() % 16 : rng() % 20);
  }
  uint32_t serial = 0;
  if (rng() % 2) {
    std::vector<uint32_t> order;
    for (uint32_t ordinal = 1; ordinal < n; ++ordinal) order.push_back(ordinal);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint32_t> placed{0};
    for (uint32_t child : order) {
      if (rng() % 4) addEdge(b, placed[rng() % placed.size()], kAllTypes[rng() % 7], child, serial++);
      placed.push_back(child);
    }
  }
  const uint32_t extra = rng() % (3 * n);
  for (uint32_t i = 0; i < extra; ++i) addEdge(b, rng() % n, kAllTypes[rng() % 7], rng() % n, serial++);
  if (serial == 0) b.edge(0, "weak", "self", 0);
  return b.json();
}

TEST(DominatorsProperty, MatchTheDefinitionOnGraphsOfAnyShape) {
  std::mt19937 rng(99991);
  Coverage coverage;
  constexpr int kRounds = 4000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string json = randomGraphOfAnyShape(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + json);
    auto loaded = loadQuietly(json);
    ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
    const snapshot::JSHeapSnapshot& model = *loaded->model;
    const std::vector<testing::PlainEdge> retaining = testing::retainingGraph(model);
    const std::vector<int64_t> idom = testing::bruteForceImmediateDominators(model.nodeCount, retaining);
    for (uint32_t v = 1; v < model.nodeCount; ++v) {
      EXPECT_EQ((*model.dominatorsTree)[v], idom[v] < 0 ? 0u : static_cast<uint32_t>(idom[v])) << "node " << v;
    }
    EXPECT_EQ(model.retainedSizes, testing::bruteForceRetainedSizes(model, retaining));
    EXPECT_TRUE(testing::dominatorTreeIsSane(model));
    const graph::HeapGraph heap(model, 1);
    const graph::RetentionGraph retention = graph::buildRetentionGraph(heap, loaded->model->userObjectsView_(), 1);
    EXPECT_TRUE(isDepthFirstSearch(graph::searchRetentionGraph(heap, retention), retaining, model.nodeCount));
    EXPECT_TRUE(isPostOrderOfTheTree(
        graph::buildDominatorTree(model, retention, graph::searchRetentionGraph(heap, retention)), model));
    if (::testing::Test::HasFailure()) break;
    countCoverage(model, idom, coverage);
  }
  for (int rounds :
       {coverage.weakEdge, coverage.rootShortcut, coverage.otherShortcut, coverage.pageOwnedEnteredFromNonUser,
        coverage.heldOnlyByTheRoot, coverage.unreachable, coverage.deepDominator}) {
    EXPECT_GT(rounds, kRounds / 20);
  }
}

// The reports on nodes the root does not reach are the post-order walk's,
// word for word, quiet and verbose, wherever the pipeline takes them from.
TEST(DominatorsProperty, UnreachableNodeReportsAreThePostOrderWalks) {
  std::mt19937 rng(4242);
  int withReports = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string json = randomGraphOfAnyShape(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + json);
    for (bool verbose : {false, true}) {
      ::testing::internal::CaptureStderr();
      auto loaded = testing::load(json, true, verbose);
      const std::string pipeline = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
      ::testing::internal::CaptureStderr();
      loaded->model->buildPostOrderIndex_();
      const std::string walk = ::testing::internal::GetCapturedStderr();
      if (!verbose) {
        EXPECT_EQ(pipeline, walk);
        withReports += !walk.empty();
        continue;
      }
      const std::string from = "Building postorder index\n";
      const size_t begin = pipeline.find(from);
      const size_t end = pipeline.find("Calculating retained sizes\n");
      ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << pipeline;
      EXPECT_EQ(pipeline.substr(begin + from.size(), end - begin - from.size()), walk);
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(withReports, 100);
}

}  // namespace
}  // namespace ovrelin
