// Whether two snapshots come from one process: the part of OLD's ids that
// NEW has, and the part of those that name another kind of node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_workload.h"
#include "queries/snapshot_relation.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

struct Node {
  const char* type;
  std::string name;
  uint32_t id;
};

// A model of a root (id 1) and `nodes`, every node held by the root.
std::unique_ptr<testing::Loaded> model(const std::vector<Node>& nodes) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, 1);
  for (const Node& n : nodes) b.edge(root, "property", "p", b.node(n.type, n.name, 8, n.id));
  return testing::loadOk(b);
}

// `count` objects of class Item with ids firstId, firstId + 2, ...; the
// first `renamed` of them of class Other instead.
std::vector<Node> items(uint32_t count, uint32_t renamed = 0, uint32_t firstId = 3) {
  std::vector<Node> nodes;
  for (uint32_t i = 0; i < count; ++i) nodes.push_back({"object", i < renamed ? "Other" : "Item", firstId + 2 * i});
  return nodes;
}

queries::SnapshotRelation relate(const std::vector<Node>& oldNodes, const std::vector<Node>& newNodes) {
  auto oldModel = model(oldNodes);
  auto newModel = model(newNodes);
  return queries::relateSnapshots(*oldModel->model, *newModel->model);
}

TEST(SnapshotRelation, Thresholds) {
  struct Case {
    const char* what;
    std::vector<Node> oldNodes;
    std::vector<Node> newNodes;
    uint64_t shared;
    uint64_t mismatching;
    bool unrelated;
  };
  // 199 items and the root: 200 ids.
  const Case cases[] = {
      {"the same objects", items(199), items(199), 200, 0, false},
      {"2 of 200 shared ids renamed: 1 %", items(199), items(199, 2), 200, 2, false},
      {"3 of 200 shared ids renamed: above 1 %", items(199), items(199, 3), 200, 3, true},
      {"NEW has 20 of OLD's 200 ids: 10 %", items(199), items(19), 20, 0, false},
      {"NEW has 19 of OLD's 200 ids: below 10 %", items(199), items(18), 19, 0, true},
      {"new ids do not count", items(19), items(199), 20, 0, false},
      {"only the root is shared", items(199), items(199, 0, 1001), 1, 0, true},
      // Ids far above the node count, as natives named by their address: the sorted lists, beside the table.
      {"ids far above the node count", items(199, 0, 3000000001u), items(199, 3, 3000000001u), 200, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const queries::SnapshotRelation relation = relate(c.oldNodes, c.newNodes);
    EXPECT_EQ(relation.oldIds, c.oldNodes.size() + 1);
    EXPECT_EQ(relation.sharedIds, c.shared);
    EXPECT_EQ(relation.mismatchingIds, c.mismatching);
    EXPECT_EQ(relation.unrelated, c.unrelated);
    EXPECT_DOUBLE_EQ(relation.sharedFraction(), static_cast<double>(c.shared) / relation.oldIds);
  }
}

TEST(SnapshotRelation, WhatCountsAsAnotherKindOfNode) {
  struct Case {
    Node before;
    Node after;
    bool mismatch;
  };
  const Case cases[] = {
      {{"object", "Item", 3}, {"array", "Item", 3}, true},
      {{"object", "Item", 3}, {"object", "Item2", 3}, true},
      {{"native", "<div>", 3}, {"native", "<span>", 3}, true},
      {{"native", "<div class=\"a\">", 3}, {"native", "<div class=\"b\">", 3}, false},
      {{"string", "one text", 3}, {"string", "another", 3}, false},
      {{"closure", "f", 3}, {"closure", "g", 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.name + " -> " + c.after.name);
    const queries::SnapshotRelation relation = relate({c.before}, {c.after});
    EXPECT_EQ(relation.sharedIds, 2u);
    EXPECT_EQ(relation.mismatchingIds, c.mismatch ? 1u : 0u);
  }
}

TEST(SnapshotRelation, TinySnapshots) {
  // A root and one object each, the same.
  const queries::SnapshotRelation same = relate(items(1), items(1));
  EXPECT_EQ(same.oldIds, 2u);
  EXPECT_EQ(same.sharedIds, 2u);
  EXPECT_FALSE(same.unrelated);
  // The object is another class: half the shared ids.
  const queries::SnapshotRelation renamed = relate(items(1), items(1, 1));
  EXPECT_EQ(renamed.mismatchingIds, 1u);
  EXPECT_DOUBLE_EQ(renamed.mismatchFraction(), 0.5);
  EXPECT_TRUE(renamed.unrelated);
  // Only the root shared: half of OLD's ids, none mismatching.
  EXPECT_FALSE(relate(items(1), items(1, 0, 1001)).unrelated);
  // An id listed twice counts once.
  const queries::SnapshotRelation twice = relate({{"object", "Item", 3}, {"object", "Item", 3}}, items(1));
  EXPECT_EQ(twice.oldIds, 2u);
  EXPECT_EQ(twice.sharedIds, 2u);
}

// Snapshots of real processes.
const char kWorkload[] =
    "class Item { constructor(i) { this.i = i; this.data = new Array(10).fill(i); } }\n"
    "globalThis.kept = [];\n"
    "for (let i = 0; i < 300; i++) kept.push(new Item(i));\n";
const char kOtherWorkload[] =
    "const m = new Map(); for (let i = 0; i < 500; i++) m.set('k' + i, { v: i, s: 'x'.repeat(i % 7) });\n"
    "globalThis.m = m;\n";

TEST(SnapshotRelation, RealProcesses) {
  if (!testing::NodeWorkload::nodeAvailable()) GTEST_SKIP() << "node is not on PATH";
  const testing::NodeWorkload one(std::string(kWorkload) + testing::writeSnapshot("1.heapsnapshot") +
                                  "for (let i = 0; i < 300; i++) kept.push(new Item(i));\nkept.splice(0, 100);\n" +
                                  testing::writeSnapshot("2.heapsnapshot"));
  const testing::NodeWorkload other(std::string(kOtherWorkload) + testing::writeSnapshot("3.heapsnapshot"));
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(other.ok());
  auto first = one.load("1.heapsnapshot");
  auto second = one.load("2.heapsnapshot");
  auto third = other.load("3.heapsnapshot");
  ASSERT_TRUE(first && second && third);

  const queries::SnapshotRelation sameProcess = queries::relateSnapshots(first->model(), second->model());
  EXPECT_FALSE(sameProcess.unrelated);
  EXPECT_EQ(sameProcess.mismatchingIds, 0u);
  EXPECT_GT(sameProcess.sharedFraction(), 0.9);

  // Another process numbers its objects from the same start, so most ids are
  // shared, but many of them name something else.
  for (api::AnalysedSnapshot* old : {first.get(), second.get()}) {
    const queries::SnapshotRelation otherProcess = queries::relateSnapshots(old->model(), third->model());
    EXPECT_TRUE(otherProcess.unrelated);
    EXPECT_GT(otherProcess.mismatchFraction(), 0.05);
  }
}

}  // namespace
}  // namespace ovrelin
