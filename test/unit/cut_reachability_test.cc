// What cutting edges frees, against its definition: the nodes the root
// reaches over the retention graph with the cut edges and no longer without
// them; the peeling way's answer is part of it; a WeakMap's value goes with
// its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graph/cut_reachability.h"
#include "graph_properties.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// The nodes that the root reaches over the retention graph, and no longer
// without `excluded`'s nodes (and every edge into or out of them) and edges.
std::vector<uint32_t> freedByDefinition(const snapshot::JSHeapSnapshot& model, const graph::Exclusions& excluded) {
  const std::vector<testing::PlainEdge> graph = testing::retainingGraph(model);
  std::vector<testing::PlainEdge> kept;
  auto isExcluded = [&](uint32_t ordinal) {
    return ordinal != 0 && std::find(excluded.nodes.begin(), excluded.nodes.end(), ordinal) != excluded.nodes.end();
  };
  for (const testing::PlainEdge& edge : graph) {
    if (isExcluded(edge.from) || isExcluded(edge.to)) continue;
    if (std::find(excluded.edges.begin(), excluded.edges.end(), edge.edgeIndex) != excluded.edges.end()) continue;
    kept.push_back(edge);
  }
  const std::vector<bool> before = testing::reachableWithout(model.nodeCount, graph, {});
  const std::vector<bool> after = testing::reachableWithout(model.nodeCount, kept, {});
  std::vector<uint32_t> freed;
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
    if (before[ordinal] && !after[ordinal]) freed.push_back(ordinal);
  }
  return freed;
}

// The same without the edges of `cut` alone.
std::vector<uint32_t> freedByDefinition(const snapshot::JSHeapSnapshot& model, const std::vector<uint32_t>& cut) {
  return freedByDefinition(model, graph::Exclusions{{}, cut});
}

std::vector<uint32_t> sorted(std::vector<uint32_t> values) {
  std::sort(values.begin(), values.end());
  return values;
}

uint64_t bytesOf(const snapshot::HeapSnapshot& model, const std::vector<uint32_t>& ordinals) {
  uint64_t bytes = 0;
  for (const uint32_t ordinal : ordinals)
    bytes += model.nodes[ordinal * model.nodeFieldCount + model.nodeSelfSizeOffset];
  return bytes;
}

// The edge index of `from`'s edge number `position`.
uint32_t edgeAt(const snapshot::HeapSnapshot& model, uint32_t from, uint32_t position) {
  return model.firstEdgeIndexes[from] + position * model.edgeFieldsCount;
}

// A tree from the root, so that most nodes are reached, then edges of every type anywhere.
// `pages`: the root's tree edges may be shortcuts, which make page-owned
// nodes, and so nodes that only non-page-owned ones hold, which the root does not reach.
SnapshotBuilder randomGraph(std::mt19937& random, bool pages = false) {
  const char* edgeTypes[] = {"property", "element", "internal", "hidden", "shortcut", "weak", "context"};
  SnapshotBuilder b;
  const uint32_t count = 3 + random() % 30;
  const uint32_t root = b.node("synthetic", "");
  for (uint32_t ordinal = 1; ordinal < count; ++ordinal) b.node("object", "C", 1 + random() % 50);
  for (uint32_t ordinal = 1; ordinal < count; ++ordinal) {
    const uint32_t from = random() % 5 == 0 ? root : random() % ordinal;
    b.edge(from, pages && from == root && random() % 2 ? "shortcut" : "property", "t", ordinal);
  }
  for (uint32_t edge = 0; edge < 2 * count; ++edge) {
    const uint32_t from = random() % count;
    const uint32_t to = random() % count;
    const std::string type = edgeTypes[random() % 7];
    if (type == "element" || type == "hidden") {
      b.indexEdge(from, type, random() % 4, to);
    } else {
      b.edge(from, type, "e", to);
    }
  }
  return b;
}

std::vector<uint32_t> allEdgesOf(const snapshot::HeapSnapshot& model) {
  std::vector<uint32_t> edges;
  for (uint32_t e = 0; e < model.edgeCount; ++e) edges.push_back(e * model.edgeFieldsCount);
  return edges;
}

TEST(CutReachability, FreesWhatOnlyTheCutHeldOnRandomGraphs) {
  std::mt19937 random(24);
  for (int round = 0; round < 400; ++round) {
    SnapshotBuilder b = randomGraph(random);
    auto loaded = testing::loadOk(b);
    const snapshot::JSHeapSnapshot& model = *loaded->model;
    graph::CutReachability exact(model);
    graph::CutReachability peeling(model, 0);
    const std::vector<uint32_t> allEdges = allEdgesOf(model);
    for (int cutRound = 0; cutRound < 5 && !allEdges.empty(); ++cutRound) {
      std::vector<uint32_t> cut;
      const uint32_t edges = 1 + random() % 3;
      for (uint32_t each = 0; each < edges; ++each) cut.push_back(allEdges[random() % allEdges.size()]);
      SCOPED_TRACE("round " + std::to_string(round) + " cut " + ::testing::PrintToString(cut));
      const std::vector<uint32_t> expected = freedByDefinition(model, cut);
      const graph::Freed freed = exact.freedBy(cut);
      EXPECT_EQ(sorted(freed.ordinals), expected);
      EXPECT_EQ(freed.bytes, bytesOf(model, expected));
      // Peeling frees no node that the cut would not.
      const std::vector<uint32_t> peeled = sorted(peeling.freedBy(cut).ordinals);
      EXPECT_TRUE(std::includes(expected.begin(), expected.end(), peeled.begin(), peeled.end()));
      // Where the pass would peel, taking the edges away walks the graph, exactly.
      EXPECT_EQ(sorted(peeling.freedWithout({{}, cut}).ordinals), expected);
    }
  }
}

// One node alone (the dominator tree's answer), several, and nodes with edges (the walk's).
TEST(CutReachability, TakingNodesAndEdgesAwayFreesWhatOnlyTheyHeldOnRandomGraphs) {
  std::mt19937 random(25);
  for (int round = 0; round < 400; ++round) {
    SnapshotBuilder b = randomGraph(random);
    auto loaded = testing::loadOk(b);
    const snapshot::JSHeapSnapshot& model = *loaded->model;
    graph::CutReachability reachability(model);
    const std::vector<uint32_t> allEdges = allEdgesOf(model);
    for (int question = 0; question < 6; ++question) {
      graph::Exclusions excluded;
      const uint32_t nodes = question < 2 ? 1 : random() % 4;
      for (uint32_t each = 0; each < nodes; ++each) excluded.nodes.push_back(random() % model.nodeCount);
      const uint32_t edges = question < 2 || allEdges.empty() ? 0 : random() % 3;
      for (uint32_t each = 0; each < edges; ++each) excluded.edges.push_back(allEdges[random() % allEdges.size()]);
      SCOPED_TRACE("round " + std::to_string(round) + " nodes " + ::testing::PrintToString(excluded.nodes) + " edges " +
                   ::testing::PrintToString(excluded.edges));
      const std::vector<uint32_t> expected = freedByDefinition(model, excluded);
      const graph::Freed freed = reachability.freedWithout(excluded);
      EXPECT_EQ(sorted(freed.ordinals), expected);
      EXPECT_EQ(freed.bytes, bytesOf(model, expected));
    }
  }
}

// A fresh reachability for each question, so that one node alone is
// answered before anything walks what the root reaches, on graphs where it
// does not reach every node.
TEST(CutReachability, TakingNodesAwayBeforeAnyWalkOnGraphsWithUnreachedNodes) {
  std::mt19937 random(26);
  int unreached = 0;
  for (int round = 0; round < 400; ++round) {
    SnapshotBuilder b = randomGraph(random, true);
    auto loaded = testing::loadOk(b);
    const snapshot::JSHeapSnapshot& model = *loaded->model;
    const std::vector<bool> reached = testing::reachableWithout(model.nodeCount, testing::retainingGraph(model), {});
    unreached += static_cast<int>(std::count(reached.begin(), reached.end(), false));
    for (int question = 0; question < 4; ++question) {
      graph::CutReachability reachability(model);
      graph::Exclusions excluded;
      const uint32_t nodes = question < 2 ? 1 : 2 + random() % 3;
      for (uint32_t each = 0; each < nodes; ++each) excluded.nodes.push_back(random() % model.nodeCount);
      SCOPED_TRACE("round " + std::to_string(round) + " nodes " + ::testing::PrintToString(excluded.nodes));
      const std::vector<uint32_t> expected = freedByDefinition(model, excluded);
      EXPECT_EQ(sorted(reachability.freedWithout(excluded).ordinals), expected);
    }
  }
  EXPECT_GT(unreached, 0);
}

// root → window → holder → a, b (the cut); a → shared ← holder; a → z, b → z.
TEST(CutReachability, PeelingKeepsWhatOthersHoldAndMissesOnlyWhatNoFreedNodeDominates) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t holder = b.node("object", "Holder", 10);
  const uint32_t a = b.node("object", "A", 100);
  const uint32_t bNode = b.node("object", "B", 200);
  const uint32_t shared = b.node("object", "Shared", 1000);
  const uint32_t z = b.node("object", "Z", 5000);
  const uint32_t underA = b.node("object", "UnderA", 7);
  b.edge(root, "property", "holder", holder);
  b.edge(holder, "property", "a", a).edge(holder, "property", "b", bNode).edge(holder, "property", "shared", shared);
  b.edge(a, "property", "shared", shared).edge(a, "property", "z", z).edge(a, "property", "under", underA);
  b.edge(bNode, "property", "z", z);
  // A chain below `shared` makes the pass look at more than its budget.
  uint32_t previous = shared;
  for (int i = 0; i < 10; ++i) {
    const uint32_t next = b.node("object", "Link", 1);
    b.edge(previous, "property", "next", next);
    previous = next;
  }
  auto loaded = testing::loadOk(b);
  const snapshot::HeapSnapshot& model = *loaded->model;
  const std::vector<uint32_t> cut = {edgeAt(model, holder, 0), edgeAt(model, holder, 1)};
  EXPECT_EQ(sorted(graph::CutReachability(model).freedBy(cut).ordinals), (std::vector<uint32_t>{a, bNode, z, underA}));
  const graph::Freed peeled = graph::CutReachability(model, 0).freedBy(cut);
  EXPECT_EQ(sorted(peeled.ordinals), (std::vector<uint32_t>{a, bNode, underA}));
  EXPECT_EQ(peeled.bytes, 307u);
}

// root → widgets → key, root → map → table; the key's and the table's
// edges of one entry hold the value; cutting the key's holder frees both.
TEST(CutReachability, AWeakMapsValueGoesWithItsKey) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t widgets = b.node("object", "Array", 16, 11);
  const uint32_t map = b.node("object", "WeakMap", 24, 13);
  const uint32_t table = b.node("array", "", 64, 15);
  const uint32_t key = b.node("object", "Widget", 32, 17);
  const uint32_t value = b.node("object", "WidgetState", 400, 19);
  const uint32_t pixels = b.node("object", "Array", 4000, 21);
  b.edge(root, "property", "widgets", widgets).edge(root, "property", "states", map);
  b.indexEdge(widgets, "element", 0, key);
  b.edge(map, "internal", "table", table);
  const std::string entry = " / part of key (Widget @17) -> value (WidgetState @19) pair in WeakMap (table @15)";
  b.edge(key, "internal", "1" + entry, value);
  b.edge(table, "internal", "7" + entry, value).edge(table, "weak", "4", key).edge(table, "weak", "5", value);
  b.edge(value, "property", "pixels", pixels);
  auto loaded = testing::loadOk(b);
  const snapshot::HeapSnapshot& model = *loaded->model;
  graph::CutReachability reachability(model);
  const graph::Freed freed = reachability.freedBy({edgeAt(model, widgets, 0)});
  EXPECT_EQ(sorted(freed.ordinals), (std::vector<uint32_t>{key, value, pixels}));
  EXPECT_EQ(freed.bytes, 4432u);
  // Taking the key away (the dominator tree's answer, then the entry's round) frees the same.
  EXPECT_EQ(sorted(reachability.freedWithout({{key}, {}}).ordinals), (std::vector<uint32_t>{key, value, pixels}));
  // The map alone frees its table only: the key holds the value.
  EXPECT_EQ(sorted(reachability.freedBy({edgeAt(model, map, 0)}).ordinals), (std::vector<uint32_t>{table}));
}

// Many entries, one key freed: the entries are found by the freed nodes' edges.
TEST(CutReachability, OneKeyOfManyEntriesTakesItsValue) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t widgets = b.node("object", "Array", 16, 11);
  const uint32_t map = b.node("object", "WeakMap", 24, 13);
  const uint32_t table = b.node("array", "", 64, 15);
  b.edge(root, "property", "widgets", widgets).edge(root, "property", "states", map);
  b.edge(map, "internal", "table", table);
  std::vector<uint32_t> keys, values;
  for (uint32_t at = 0; at < 6; ++at) {
    const uint32_t key = b.node("object", "Widget", 32, 101 + 4 * at);
    const uint32_t value = b.node("object", "WidgetState", 400, 103 + 4 * at);
    const std::string entry = " / part of key (Widget @" + std::to_string(101 + 4 * at) + ") -> value (WidgetState @" +
                              std::to_string(103 + 4 * at) + ") pair in WeakMap (table @15)";
    b.indexEdge(widgets, "element", at, key);
    b.edge(key, "internal", "1" + entry, value).edge(table, "internal", std::to_string(7 + at) + entry, value);
    keys.push_back(key);
    values.push_back(value);
  }
  auto loaded = testing::loadOk(b);
  const snapshot::HeapSnapshot& model = *loaded->model;
  graph::CutReachability reachability(model);
  EXPECT_EQ(sorted(reachability.freedBy({edgeAt(model, widgets, 2)}).ordinals),
            (std::vector<uint32_t>{keys[2], values[2]}));
  EXPECT_EQ(sorted(reachability.freedWithout({{keys[4]}, {}}).ordinals), (std::vector<uint32_t>{keys[4], values[4]}));
}

TEST(CutReachability, DominationByTheTreesIntervals) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A");
  const uint32_t c = b.node("object", "C");
  const uint32_t d = b.node("object", "D");
  b.edge(root, "property", "a", a)
      .edge(a, "property", "c", c)
      .edge(root, "property", "d", d)
      .edge(d, "property", "c", c);
  auto loaded = testing::loadOk(b);
  const graph::CutReachability reachability(*loaded->model);
  EXPECT_TRUE(reachability.isDominatedBy(a, root));
  EXPECT_TRUE(reachability.isDominatedBy(a, a));
  EXPECT_FALSE(reachability.isDominatedBy(c, a));  // d holds it too
  EXPECT_TRUE(reachability.isDominatedBy(c, root));
  EXPECT_FALSE(reachability.isDominatedBy(root, a));
}

}  // namespace
}  // namespace ovrelin
