// The object-by-object diff inside the model: a base snapshot exports its
// objects per class, a later one merges them with its own by node id.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "snapshot_builder.h"

namespace ovrelin {
namespace {

// Compares two generated pages through the model's diff: the base exports per-class records with
// aggregatesForDiff, and the later page merges them with its own in calculateSnapshotDiff. Objects
// are matched by node id, so a changed size under the same id is no change. Node indexes belong to
// the page they came from, which is why each Page maps ids to its own indexes. The later tests
// check caching: the base records are built once, and a diff is kept under the key it was first
// asked with.
struct Object {
  uint32_t id;
  uint32_t selfSize;
};

// A page whose window holds the given "Foo" objects and one "Keep" object
// that is the same in every page. Remembers each Foo's node index by id.
struct Page {
  // The fixed nodes take ids from 100001 up, clear of the small ids the tests give to Foo objects.
  // Keep has the same id and size in every page, so it should not show up in a diff between two
  // pages.
  explicit Page(const std::vector<Object>& foos) {
    testing::SnapshotBuilder b;
    const uint32_t root = b.node("synthetic", "", 0, 100001);
    const uint32_t gcRoots = b.node("synthetic", "(GC roots)", 0, 100003);
    const uint32_t window = b.node("object", "Window", 0, 100005);
    const uint32_t keep = b.node("object", "Keep", 4, 100007);
    // The shortcut edge makes the window's objects page-owned. Without it no class is collected,
    // as the last test shows.
    b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
    b.edge(window, "property", "keep", keep);
    for (const Object& foo : foos) {
      const uint32_t ordinal = b.node("object", "Foo", foo.selfSize, foo.id);
      b.edge(window, "property", "foo" + std::to_string(foo.id), ordinal);
      // The diff reports positions in the flat node array, not ordinals. The first Foo has ordinal
      // 4, after the four fixed nodes, and so index 4 * kFieldsPerNode.
      indexOfId[foo.id] = ordinal * testing::SnapshotBuilder::kFieldsPerNode;
    }
    loaded = testing::load(b.json());
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  }

  snapshot::JSHeapSnapshot& model() { return *loaded->model; }

  // Keeps the order of `ids`, so callers list them ascending to match the diff. An id the page
  // does not hold makes at() throw.
  std::vector<uint32_t> indexesOf(const std::vector<uint32_t>& ids) const {
    std::vector<uint32_t> indexes;
    for (uint32_t id : ids) indexes.push_back(indexOfId.at(id));
    return indexes;
  }

  std::unique_ptr<testing::Loaded> loaded;
  std::map<uint32_t, uint32_t> indexOfId;
};

TEST(ObjectDiff, ClassesAreMergedByNodeId) {
  struct Case {
    const char* what;
    std::vector<Object> base;
    std::vector<Object> current;
    bool changed;
    uint32_t addedCount;
    uint32_t removedCount;
    int32_t countDelta;
    uint64_t addedSize;
    uint64_t removedSize;
    int64_t sizeDelta;
    std::vector<uint32_t> deletedIds;  // ascending, as the indexes must be
    std::vector<uint32_t> addedIds;
  };
  // In the first row id 3 is on both sides and drops out, although its size went from 30 to 33. Id
  // 4 is added with 40, ids 1 and 5 are removed with 10 + 50 = 60, so the deltas are 1 - 2 = -1
  // and 40 - 60 = -20.
  const Case cases[] = {
      {"two of three base objects gone, one new",
       {{5, 50}, {1, 10}, {3, 30}},
       {{4, 40}, {3, 33}},
       true,
       1,
       2,
       -1,
       40,
       60,
       -20,
       {1, 5},
       {4}},
      {"only in the base", {{9, 8}, {7, 8}}, {}, true, 0, 2, -2, 0, 16, -16, {7, 9}, {}},
      {"only in this snapshot", {}, {{4, 6}, {2, 5}}, true, 2, 0, 2, 11, 0, 11, {}, {2, 4}},
      {"same ids, other sizes", {{1, 10}, {2, 20}}, {{2, 99}, {1, 1}}, false, 0, 0, 0, 0, 0, 0, {}, {}},
      {"interleaved",
       {{8, 1}, {2, 1}, {6, 1}, {4, 1}},
       {{9, 3}, {1, 3}, {5, 3}, {4, 1}, {8, 1}},
       true,
       3,
       2,
       1,
       9,
       2,
       7,
       {2, 6},
       {1, 5, 9}},
      {"sizes past 32 bits add up exactly",
       {{1, 3000000000u}},
       {{3, 3000000000u}, {2, 3000000000u}},
       true,
       2,
       1,
       1,
       6000000000u,
       3000000000u,
       3000000000,
       {1},
       {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page base(c.base);
    Page current(c.current);
    snapshot::SnapshotDiff diffs = current.model().calculateSnapshotDiff("base", base.model().aggregatesForDiff());
    EXPECT_EQ(diffs.count("Keep"), 0u) << "an unchanged class has no entry";
    ASSERT_EQ(diffs.count("Foo"), c.changed ? 1u : 0u);
    // An unchanged class has no entry, so at("Foo") below would throw.
    if (!c.changed) continue;
    const snapshot::Diff& diff = *diffs.at("Foo");
    EXPECT_EQ(diff.addedCount, c.addedCount);
    EXPECT_EQ(diff.removedCount, c.removedCount);
    EXPECT_EQ(diff.countDelta, c.countDelta);
    EXPECT_EQ(diff.addedSize, c.addedSize);
    EXPECT_EQ(diff.removedSize, c.removedSize);
    EXPECT_EQ(diff.sizeDelta, c.sizeDelta);
    EXPECT_EQ(diff.deletedIndexes, base.indexesOf(c.deletedIds)) << "base node indexes";
    EXPECT_EQ(diff.addedIndexes, current.indexesOf(c.addedIds)) << "this snapshot's node indexes";
  }
}

TEST(ObjectDiff, BaseListsAreSortedByIdAndComputedOnce) {
  // Ids are given out of order, so the ascending lists expected below must come from a sort that
  // moves ids, sizes and indexes together.
  Page base({{9, 90}, {2, 20}, {5, 50}});
  snapshot::AggregatesForDiff first = base.model().aggregatesForDiff();
  first.at("Keep")->selfSizes[0] = 12345;  // a mark that only the same record carries
  snapshot::AggregatesForDiff second = base.model().aggregatesForDiff();
  EXPECT_EQ(first, second) << "the same records, by pointer";
  EXPECT_EQ(second.at("Keep")->selfSizes[0], 12345u) << "not computed again";
  // Foo and Keep; the window, though an object too, gets no record.
  ASSERT_EQ(first.size(), 2u);
  const snapshot::AggregateForDiff& foo = *first.at("Foo");
  EXPECT_EQ(foo.ids, (std::vector<uint64_t>{2, 5, 9}));
  EXPECT_EQ(foo.selfSizes, (std::vector<uint64_t>{20, 50, 90}));
  EXPECT_EQ(foo.indexes, base.indexesOf({2, 5, 9}));
  EXPECT_EQ(first.at("Keep")->ids, (std::vector<uint64_t>{100007}));
}

TEST(ObjectDiff, ABaseKeyAlreadyUsedReturnsTheFirstResult) {
  Page base({{1, 10}});
  Page otherBase({{1, 10}, {2, 20}, {3, 30}});
  Page current({{1, 10}, {2, 20}});
  snapshot::SnapshotDiff first = current.model().calculateSnapshotDiff("base", base.model().aggregatesForDiff());
  // Were this computed from otherBase, it would show none added and id 3 removed. The used key
  // gives back the first answer instead: id 2 added, none removed.
  snapshot::SnapshotDiff again = current.model().calculateSnapshotDiff("base", otherBase.model().aggregatesForDiff());
  EXPECT_EQ(first, again) << "the same records, by pointer";
  ASSERT_EQ(again.count("Foo"), 1u);
  EXPECT_EQ(again.at("Foo")->addedCount, 1u);
  EXPECT_EQ(again.at("Foo")->removedCount, 0u);

  // The same base under a new key is computed afresh, with the counts the reused key did not give.
  snapshot::SnapshotDiff other = current.model().calculateSnapshotDiff("other", otherBase.model().aggregatesForDiff());
  ASSERT_EQ(other.count("Foo"), 1u);
  EXPECT_EQ(other.at("Foo")->addedCount, 0u);
  EXPECT_EQ(other.at("Foo")->removedCount, 1u);
  EXPECT_EQ(first.at("Foo")->addedCount, 1u) << "the first result is kept";
}

TEST(ObjectDiff, ModelsWithoutClassesGiveEmptyTables) {
  testing::SnapshotBuilder b;
  b.node("synthetic", "");  // no shortcut edge: nothing is page-owned
  b.node("object", "Foo", 32);
  b.indexEdge(0, "element", 1, 1);
  auto empty = testing::load(b.json());
  ASSERT_TRUE(empty->ok()) << empty->parsed.message << empty->initializeMessage;
  EXPECT_TRUE(empty->model->aggregatesForDiff().empty());
  // Asked twice so that an empty result is also tried on a repeated call.
  EXPECT_TRUE(empty->model->aggregatesForDiff().empty());
  EXPECT_TRUE(empty->model->calculateSnapshotDiff("none", {}).empty());

  Page current({{3, 30}});
  snapshot::SnapshotDiff diffs = current.model().calculateSnapshotDiff("empty", empty->model->aggregatesForDiff());
  ASSERT_EQ(diffs.size(), 2u) << "every class of this snapshot is new";
  EXPECT_EQ(diffs.at("Foo")->addedIndexes, current.indexesOf({3}));
  // Keep counts as added here because the empty base has no record of it.
  EXPECT_EQ(diffs.at("Keep")->addedCount, 1u);
}

}  // namespace
}  // namespace ovrelin
