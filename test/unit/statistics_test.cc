// Size statistics by category and self sizes per allocation sample interval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot_builder.h"
#include "worker/heap_snapshot_node.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// Builds small heap snapshots in memory, loads them through the real parser and model, and checks
// two derived records: size totals by category and self sizes per allocation sample interval. The
// statistics fixture builds one graph whose node sizes can be told apart in the sums, and its
// tests read the loaded model. The sample tests share a builder of nodes with chosen ids and vary
// only the sample words or the declared sample fields. Stderr is captured around each load, and a
// failed load is only recorded here, so callers must assert that it succeeded before they touch
// the model.
std::unique_ptr<testing::Loaded> loadOk(const std::string& json) {
  ::testing::internal::CaptureStderr();  // unreachable-node reports
  auto loaded = testing::load(json);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  return loaded;
}

// One row of builder arguments, so that nodes differing only in type, name and size can be added
// in a loop.
struct NodeShape {
  const char* type;
  const char* name;
  uint32_t size;
};

// An array node with the size expected for it: its own self size plus that of a backing store it
// alone retains.
struct ArrayCase {
  uint32_t ordinal;
  uint32_t size;
};

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnapshotBuilder b;
    const uint32_t root = b.node("synthetic", "");
    const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
    const uint32_t strong = b.node("synthetic", "(Strong roots)");
    const uint32_t window = b.node("object", "Window", 10);
    // Window hangs from the root directly, not through the GC roots, so what it reaches counts by
    // type and name.
    b.indexEdge(root, "element", 0, gcRoots).edge(root, "property", "window", window);
    b.indexEdge(gcRoots, "element", 0, strong);
    // Reached only from a GC root: system whatever the type.
    for (const NodeShape& n :
         std::vector<NodeShape>{{"object", "SysObj", 50}, {"native", "SysNative", 7}, {"object", "Array", 9}}) {
      // 50 + 7 + 9 = 66 bytes go to the system sum, though one node is native and one is named
      // like an array.
      b.edge(strong, "property", "s", b.node(n.type, n.name, n.size));
    }
    const uint32_t x = b.node("object", "X", 1);
    b.edge(window, "property", "x", x).edge(x, "property", "n", b.node("native", "N", 30));  // distance 3
    // Type decides before name: the native "Array" adds 11 to the native sum and the string
    // "Array" adds 12 to the strings, neither to the arrays.
    for (const NodeShape& n : std::vector<NodeShape>{{"code", "C", 40},
                                                     {"string", "s", 5},
                                                     {"concatenated string", "cs", 6},
                                                     {"sliced string", "ss", 8},
                                                     {"native", "Array", 11},  // native before the name rule
                                                     {"string", "Array", 12}}) {
      b.edge(window, "property", "p", b.node(n.type, n.name, n.size));
    }
    // Each array also gets an edge from Window, otherwise it would be an unreached node.
    auto array = [&](uint32_t size) {
      const uint32_t ordinal = b.node("object", "Array", size);
      b.edge(window, "property", "a", ordinal);
      return ordinal;
    };
    // The store starts without a retainer; the edges added below decide whether it counts towards
    // an array.
    auto store = [&](uint32_t size) { return b.node("array", "(elements)", size); };
    // The backing store counts only when the array is its only retainer.
    const uint32_t soleStore = array(16);
    // Counts as 16 + 100 = 116.
    b.edge(soleStore, "internal", "elements", store(100));
    const uint32_t sharedStore = array(17);
    const uint32_t shared = store(200);
    // The edge from Window is a second retainer, so the array stays at 17 and the 200 shows up
    // only in the totals.
    b.edge(sharedStore, "internal", "elements", shared).edge(window, "property", "shared", shared);
    // Only the first internal edge named "elements" is looked at.
    const uint32_t propertyFirst = array(18);
    // The property edge is passed over although it comes first, giving 18 + 300 = 318 and leaving
    // out the 1000.
    b.edge(propertyFirst, "property", "elements", store(1000)).edge(propertyFirst, "internal", "elements", store(300));
    const uint32_t twoStores = array(19);
    // 19 + 400 = 419; the 500 behind the second edge is ignored.
    b.edge(twoStores, "internal", "elements", store(400)).edge(twoStores, "internal", "elements", store(500));
    const uint32_t noElements = array(20);
    b.edge(noElements, "internal", "other", store(600));
    // Unreached nodes are classified by type and name.
    b.node("native", "Lost", 21);
    // No edge leads here, yet its 22 bytes are still expected in the array sum.
    const uint32_t lostArray = b.node("object", "Array", 22);
    arrays_ = {{soleStore, 116}, {sharedStore, 17}, {propertyFirst, 318},
               {twoStores, 419}, {noElements, 20},  {lostArray, 22}};
    loaded_ = loadOk(b.json());
  }

  std::unique_ptr<testing::Loaded> loaded_;
  std::vector<ArrayCase> arrays_;
};

TEST_F(StatisticsTest, NodesAreSortedIntoCategories) {
  ASSERT_TRUE(loaded_->ok());
  const snapshot::Statistics* statistics = loaded_->model->statistics.get();
  ASSERT_NE(statistics, nullptr);
  // Every node counts once, 3422 in all, including stores that no array claims and the unreached
  // nodes. The synthetic nodes add nothing.
  const uint32_t total = 10 + 50 + 7 + 9 + 1 + 30 + 40 + 5 + 6 + 8 + 11 + 12 + 16 + 100 + 17 + 200 + 18 + 1000 + 300 +
                         19 + 400 + 500 + 20 + 600 + 21 + 22;
  EXPECT_EQ(statistics->total, total);
  EXPECT_EQ(statistics->nativeSize, 30u + 11 + 21);
  // The complement of the native sum, 3422 - 62 = 3360, so it includes the 7 bytes of SysNative,
  // which count as system and not as native.
  EXPECT_EQ(statistics->nonNativeSize, total - (30 + 11 + 21));
  EXPECT_EQ(statistics->codeSize, 40u);
  EXPECT_EQ(statistics->stringsSize, 5u + 6 + 8 + 12);
  // 912 in all. It takes in the stores of 100, 300 and 400; those of 200, 500, 600 and 1000 belong
  // to no category sum.
  EXPECT_EQ(statistics->jsArraysSize, 116u + 17 + 318 + 419 + 20 + 22);
  EXPECT_EQ(statistics->systemSize, 50u + 7 + 9);
}

TEST_F(StatisticsTest, ArraySizeAddsAStoreHeldOnlyByTheArray) {
  ASSERT_TRUE(loaded_->ok());
  // Checks array by array what the category test sees only as one sum, where two errors could
  // cancel out.
  for (const ArrayCase& c : arrays_) {
    std::unique_ptr<snapshot::HeapSnapshotNode> node =
        loaded_->model->createNode(c.ordinal * SnapshotBuilder::kFieldsPerNode);
    EXPECT_EQ(loaded_->model->calculateArraySize_(node.get()), c.size) << "array at ordinal " << c.ordinal;
  }
}

TEST(Statistics, SumsPast32BitsAreExact) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 2);
  b.edge(root, "property", "window", window);
  // Three nodes of the largest 32-bit size. The exact sum is 12884901885, while 32-bit arithmetic
  // would wrap to 4294967293.
  for (int i = 0; i < 3; ++i) b.edge(window, "property", "n", b.node("native", "N", 4294967295u));
  auto loaded = loadOk(b.json());
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(loaded->model->statistics->total, 3 * 4294967295ull + 2);
  EXPECT_EQ(loaded->model->statistics->nativeSize, 3 * 4294967295ull);
  EXPECT_EQ(loaded->model->statistics->nonNativeSize, 2u);
}

// Nodes with ids 9, 11, 15, 21, 23, 33 and the even 16 and root id 2.
std::string samplesSnapshot(const std::vector<uint32_t>& words) {
  SnapshotBuilder b;
  // The root's size of 128 would stand out in any interval sum that wrongly took in its even id.
  const uint32_t root = b.node("synthetic", "", 128, 2);
  // The sizes are distinct powers of two, so an interval's sum tells exactly which nodes went into
  // it. The ids are out of order on purpose of the check: assignment must not depend on node
  // order.
  const std::vector<std::pair<uint32_t, uint32_t>> idsAndSizes{{15, 1},  {21, 2},  {23, 4}, {9, 8},
                                                               {33, 16}, {16, 32}, {11, 64}};
  for (const auto& [id, size] : idsAndSizes) b.edge(root, "property", "n", b.node("object", "N", size, id));
  b.samples(words);
  return b.json();
}

TEST(Samples, SelfSizesGoToTheFirstIntervalNotBelowTheId) {
  // The words are pairs of timestamp and last assigned id. Timestamps are divided by 1000 and cut,
  // so 1999 becomes 1.
  auto loaded = loadOk(samplesSnapshot({1999, 11, 5000, 21, 7000, 31}));
  ASSERT_TRUE(loaded->ok());
  const snapshot::Samples* samples = loaded->model->samples.get();
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples->timestamps, (std::vector<uint32_t>{1, 5, 7}));
  // Bounds are inclusive: id 11 falls in the first interval and id 21 in the second.
  EXPECT_EQ(samples->lastAssignedIds, (std::vector<uint32_t>{11, 21, 31}));
  // 9 and 11 in the first; 15 and 21 in the second; 23 in the third; 33 and
  // the even ids nowhere.
  EXPECT_EQ(samples->intervalSelfSizes, (std::vector<uint64_t>{8 + 64, 1 + 2, 4}));
}

TEST(Samples, TrailingOddWordIsIgnored) {
  // Five words make two pairs and the 3000 is dropped. Ids 23 and 33 then lie above the last
  // bound, 21, and are counted nowhere.
  auto loaded = loadOk(samplesSnapshot({1000, 11, 2000, 21, 3000}));
  ASSERT_TRUE(loaded->ok());
  const snapshot::Samples* samples = loaded->model->samples.get();
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples->timestamps, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(samples->lastAssignedIds, (std::vector<uint32_t>{11, 21}));
  EXPECT_EQ(samples->intervalSelfSizes, (std::vector<uint64_t>{8 + 64, 1 + 2}));

  // One word is no sample, but the list was not empty: a record without samples.
  auto single = loadOk(samplesSnapshot({1000}));
  ASSERT_TRUE(single->ok());
  ASSERT_NE(single->model->samples, nullptr);
  EXPECT_TRUE(single->model->samples->timestamps.empty());
  EXPECT_TRUE(single->model->samples->intervalSelfSizes.empty());
}

TEST(Samples, NoSamplesLeaveTheRecordAbsent) {
  auto loaded = loadOk(samplesSnapshot({}));
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(loaded->model->samples, nullptr);
}

// Swaps the declared field list and leaves the sample words alone. The standard text must occur in
// the JSON, since replacing at a position that was not found throws; `fields` brings its own
// brackets.
std::string withSampleFields(const std::string& json, const std::string& fields) {
  const std::string standard = R"("sample_fields":["timestamp_us","last_assigned_id"])";
  std::string result = json;
  result.replace(result.find(standard), standard.size(), "\"sample_fields\":" + fields);
  return result;
}

TEST(Samples, SwappedFieldsAreReadFromTheirPositions) {
  // Each pair now holds the id first, so 11 is an id and 1999 a timestamp.
  auto loaded =
      loadOk(withSampleFields(samplesSnapshot({11, 1999, 21, 5000}), R"(["last_assigned_id","timestamp_us"])"));
  ASSERT_TRUE(loaded->ok());
  const snapshot::Samples* samples = loaded->model->samples.get();
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples->timestamps, (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(samples->lastAssignedIds, (std::vector<uint32_t>{11, 21}));
}

// A missing field, or one whose position would read past the list, leaves
// the record absent.
TEST(Samples, MissingOrMisplacedFieldsLeaveTheRecordAbsent) {
  // The first four lists lack at least one exact name. The last two have both names but put the id
  // at position 2, outside a pair.
  for (const char* fields :
       {R"([])", R"(["timestamp_us"])", R"(["last_assigned_id"])", R"(["timestamp","last_assigned_id"])",
        R"(["x","timestamp_us","last_assigned_id"])", R"(["timestamp_us","x","last_assigned_id"])"}) {
    SCOPED_TRACE(fields);
    // The load itself must still succeed; only the samples record is missing.
    auto loaded = loadOk(withSampleFields(samplesSnapshot({1000, 11, 2000, 21}), fields));
    ASSERT_TRUE(loaded->ok());
    EXPECT_EQ(loaded->model->samples, nullptr);
  }
}

}  // namespace
}  // namespace ovrelin
