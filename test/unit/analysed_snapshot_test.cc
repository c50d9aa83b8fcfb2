// The host programs' queries: the value result, the scope as a parameter of
// each query, and the JSON texts of the typed results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/analysed_snapshot.h"
#include "api/api.h"
#include "api/result.h"
#include "json/json_writer.h"
#include "queries/class_queries.h"
#include "queries/duplicated_strings.h"
#include "queries/object_queries.h"
#include "queries/retention_queries.h"
#include "snapshot_builder.h"
#include "temporary_files.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// Window (page-owned) holds Foo; NotOwned hangs off the root by a property
// edge, so the page does not own it.
std::string pageJson(uint32_t fooSize = 32) {
  // Each node() call returns the node's ordinal in order of creation, and edge() takes such
  // ordinals. Because the order is fixed, the two pages of the diff test get the same ids and
  // differ only in Foo's self size, 32 against 48.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 10);
  b.edge(root, "shortcut", "window", window);
  b.edge(window, "property", "foo", b.node("object", "Foo", fooSize));
  b.edge(root, "property", "other", b.node("object", "NotOwned", 99));
  return b.json();
}

using testing::TemporaryFiles;
using AnalysedSnapshotQueries = TemporaryFiles;

TEST(Result, HoldsAValueOrAMessage) {
  // Both results hold the same text, so ok() has to go by the type that was passed in, not by the
  // content.
  const api::Result<std::string> value = std::string("text");
  const api::Result<std::string> failure = api::Failure{"text"};
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "text");
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.message(), "text");
  // Zero is still a value: ok() tells which of the two kinds is held, not whether the value counts
  // as true.
  const api::Result<int> number = 0;
  EXPECT_TRUE(number.ok());
}

TEST(ClassScope, ParsesItsThreeNames) {
  EXPECT_EQ(api::parseScope("page").value(), Scope::Page);
  EXPECT_EQ(api::parseScope("all").value(), Scope::All);
  EXPECT_EQ(api::parseScope("auto").value(), Scope::Auto);
  // Names match by exact case, and the message quotes the refused word.
  EXPECT_EQ(api::parseScope("Page").message(), "needs page, all or auto, not 'Page'");
}

TEST_F(AnalysedSnapshotQueries, TheScopeIsAParameterOfEachQuery) {
  std::unique_ptr<api::AnalysedSnapshot> snapshot = load(pageJson());
  ASSERT_TRUE(snapshot);
  // The page text is taken before any other query has run on this snapshot, and the later answers
  // are compared with it. Taken after the All query, it would already contain whatever that query
  // had left behind.
  const std::string page = json::toJson(queries::classes(*snapshot, Scope::Page), true);
  const queries::ClassReport all = queries::classes(*snapshot, Scope::All);
  EXPECT_EQ(all.scope, Scope::All);
  EXPECT_EQ(all.classes.count("NotOwned"), 1u);
  EXPECT_EQ(all.classes.count("Foo"), 1u);
  // Nothing of the all-objects query is left on the model.
  EXPECT_EQ(json::toJson(queries::classes(*snapshot, Scope::Page), true), page);
  // Without this check the equality above would also hold if the page scope filtered nothing at
  // all.
  EXPECT_EQ(page.find("NotOwned"), std::string::npos);
  EXPECT_EQ(api::extractAggregateInfo(snapshot->model())->count("NotOwned"), 0u);
  // Nor of the detached query, which counts every object.
  EXPECT_TRUE(queries::detachedClasses(*snapshot).ok());
  // Auto settles on Page because the page owns Window and Foo. The text names the scope that was
  // settled on, so it equals the page text to the letter.
  EXPECT_EQ(json::toJson(queries::classes(*snapshot, Scope::Auto), true), page);
}

// The index that open() asks for is what the budget counts beyond the same
// load without it, and finds each node as the walk does.
TEST_F(AnalysedSnapshotQueries, TheIdIndexCountsInWhatTheSnapshotHolds) {
  api::ReadOptions indexed;
  indexed.indexNodeIds = true;
  const auto walked = load(pageJson());
  const auto sorted = load(pageJson(), indexed);
  ASSERT_TRUE(walked && sorted);
  const snapshot::JSHeapSnapshot& model = sorted->model();
  // Without the option there is no index to count, and the lookups below have to walk the nodes.
  EXPECT_EQ(walked->nodeIds().bytes(), 0u);
  // The index costs one 32-bit word a node: four nodes in pageJson(), so 16 bytes.
  EXPECT_EQ(sorted->nodeIds().bytes(), 4u * model.nodeCount);
  // Both loads read the same document, so the index has to account for the whole difference in
  // held bytes.
  EXPECT_EQ(sorted->heldBytes(), walked->heldBytes() + sorted->nodeIds().bytes());
  // A node index is a position in the flat array of words, not an ordinal. At seven words a node
  // the four nodes start at 0, 7, 14 and 21, and find() has to return those starts.
  for (uint32_t nodeIndex = 0; nodeIndex < model.nodesLength(); nodeIndex += model.nodeFieldCount) {
    EXPECT_EQ(sorted->nodeIds().find(model.nodeId(nodeIndex)), nodeIndex);
    EXPECT_EQ(walked->nodeIds().find(model.nodeId(nodeIndex)), nodeIndex);
  }
}

TEST_F(AnalysedSnapshotQueries, AutoIsAllWhenThePageOwnsNothing) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // A property edge from the root, unlike the shortcut edge in pageJson(), does not make its
  // target page-owned. Foo is reachable, yet no page owns it.
  b.edge(root, "property", "foo", b.node("object", "Foo", 32));
  std::unique_ptr<api::AnalysedSnapshot> snapshot = load(b.json());
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->hasPageOwnedNodes());
  const queries::ClassReport report = queries::classes(*snapshot, Scope::Auto);
  // The report carries the scope Auto settled on rather than Auto itself, which is how a caller
  // learns that it widened to all objects.
  EXPECT_EQ(report.scope, Scope::All);
  EXPECT_EQ(json::toJson(report, true),
            R"({"aggregate":[{"constructor":"Foo","count":1,"shallowSize":32,"retainedSize":32}],"scope":"all"})");
  // An explicit Page does not widen: it succeeds with an empty table, and without the scope key
  // nothing in the text tells which scope was asked for.
  EXPECT_EQ(json::toJson(queries::classes(*snapshot, Scope::Page), false), R"({"aggregate":[]})");
}

TEST_F(AnalysedSnapshotQueries, WithoutTheScopeKeyTheTextIsAggregates) {
  const std::string path = write(pageJson());
  ::testing::internal::CaptureStderr();
  // The file-level call supplies the expected text, so this test holds the two paths together
  // without spelling out the classes.
  const api::Result<std::string> aggregate = api::aggregateSnapshotFile(path, 0, 0, false);
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(path, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(aggregate.ok() && loaded.ok());
  EXPECT_EQ(json::toJson(queries::classes(*loaded.value(), Scope::Page), false), aggregate.value());
  // Dropping the last character removes the closing brace, so the scope can follow as one more
  // member: {"aggregate":[]} would become {"aggregate":[],"scope":"page"}.
  EXPECT_EQ(json::toJson(queries::classes(*loaded.value(), Scope::Page), true),
            aggregate.value().substr(0, aggregate.value().size() - 1) + R"(,"scope":"page"})");
}

// The words of the array `key` of `json`, each passed through `change`
// (its position, its text), which may drop it by returning "".
template <typename Change>
void rewriteArray(std::string& json, const std::string& key, Change change) {
  // The 4 covers the two quotes, the colon and the bracket around the key, so start is the first
  // character inside the array. The key has to be present, and the array has to be flat: the first
  // closing bracket is taken as its end.
  const size_t start = json.find("\"" + key + "\":[") + key.size() + 4;
  const size_t end = json.find(']', start);
  std::string words;
  size_t position = start;
  for (size_t word = 0; position < end; ++word) {
    size_t comma = json.find(',', position);
    // The last word has no comma of its own, and find() may return one that lies behind the array.
    // Clamping to end cuts the word correctly, and position then becomes end + 1, which stops the
    // loop.
    if (comma == std::string::npos || comma > end) comma = end;
    const std::string changed = change(word, json.substr(position, comma - position));
    // The separator goes in front of a kept word, and only once something has been written. A
    // dropped word, even the first or the last, therefore leaves no stray comma.
    if (!changed.empty()) words += (words.empty() ? "" : ",") + changed;
    position = comma + 1;
  }
  json.replace(start, end - start, words);
}

// The same snapshot with six words a node: no "detachedness" field.
std::string withoutDetachedness(std::string json) {
  // The closing bracket is part of the pattern, so it matches only where the field is the last of
  // its list. That is also why the last word of each node is the one to drop below.
  const std::string field = R"(,"detachedness"])";
  json.replace(json.find(field), field.size(), "]");
  const uint32_t fields = SnapshotBuilder::kFieldsPerNode;
  rewriteArray(json, "nodes", [&](size_t word, const std::string& text) {
    return word % fields == fields - 1 ? std::string() : text;
  });
  rewriteArray(json, "edges", [&](size_t word, const std::string& text) {
    // The third word of an edge is the index of its target's first word, so it shrinks with the
    // nodes. With seven fields, 14 is node 2, which now starts at 14 / 7 * 6 = 12. Dividing first
    // keeps the arithmetic exact.
    return word % 3 == 2 ? std::to_string(std::stoul(text) / fields * (fields - 1)) : text;
  });
  return json;
}

TEST_F(AnalysedSnapshotQueries, DetachedClassesNeedTheDetachednessField) {
  std::unique_ptr<api::AnalysedSnapshot> withField = load(pageJson());
  ASSERT_TRUE(withField);
  EXPECT_TRUE(withField->hasDetachedness());
  // The field is there but marks no node, so the query succeeds with an empty list. Only a missing
  // field, as below, makes it a failure.
  EXPECT_EQ(json::toJson(queries::detachedClasses(*withField).value()), R"({"detached":[]})");

  std::unique_ptr<api::AnalysedSnapshot> without = load(withoutDetachedness(pageJson()));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->hasDetachedness());
  EXPECT_EQ(queries::detachedClasses(*without).message(), "the snapshot has no detachedness field");
  // The class table does not depend on the field. Equal texts also show that the edge targets were
  // moved correctly, since a wrong target would change what the page owns or retains.
  EXPECT_EQ(json::toJson(queries::classes(*without, Scope::Page), false),
            json::toJson(queries::classes(*withField, Scope::Page), false));
}

TEST_F(AnalysedSnapshotQueries, DiffTextsAreTheDiffReportWithTheObjectsAndTheScopeAfterIt) {
  std::unique_ptr<api::AnalysedSnapshot> older = load(pageJson(32));
  std::unique_ptr<api::AnalysedSnapshot> newer = load(pageJson(48));
  ASSERT_TRUE(older && newer);
  const queries::SnapshotDiffReport classes = queries::diffSnapshots(*older, *newer, Scope::Page, false);
  // Without the flag, objects stays null and the text has no "objectDiff" key. With the flag, an
  // empty comparison still writes the key with an empty array, as the last expectation shows.
  EXPECT_EQ(classes.objects, nullptr);
  const std::string report = *api::diffAndSerialize(older->model(), newer->model());
  EXPECT_EQ(json::toJson(classes), report.substr(0, report.size() - 1) + R"(,"scope":"page"})");

  // Same ids, other sizes: the class changed, no object was added or deleted.
  const queries::SnapshotDiffReport same = queries::diffSnapshots(*older, *newer, Scope::Page, true);
  EXPECT_EQ(json::toJson(same), report.substr(0, report.size() - 1) + R"(,"objectDiff":[],"scope":"page"})");
}

TEST_F(AnalysedSnapshotQueries, ObjectDiffByLargestGrowthThenName) {
  SnapshotBuilder before;
  const uint32_t root = before.node("synthetic", "");
  // The ids are given by hand because objects are matched by id across the two snapshots. 101 is
  // missing from the newer one and 201, 203 and 205 from the older, which makes one deletion and
  // three additions.
  before.edge(root, "property", "gone", before.node("object", "Gone", 8, 101));
  std::unique_ptr<api::AnalysedSnapshot> older = load(before.json());
  SnapshotBuilder after;
  const uint32_t newRoot = after.node("synthetic", "");
  after.edge(newRoot, "property", "a", after.node("object", "Small", 4, 201));
  after.edge(newRoot, "property", "b", after.node("object", "Big", 64, 203));
  after.edge(newRoot, "property", "c", after.node("object", "Also", 4, 205));
  std::unique_ptr<api::AnalysedSnapshot> newer = load(after.json());
  ASSERT_TRUE(older && newer);
  // No page owns these: only the all-objects scope sees them.
  const std::string page = json::toJson(queries::diffSnapshots(*older, *newer, Scope::Page, true));
  EXPECT_NE(page.find(R"("objectDiff":[])"), std::string::npos) << page;
  const std::string all = json::toJson(queries::diffSnapshots(*older, *newer, Scope::All, true));
  const std::string objects = all.substr(all.find(R"(,"objectDiff":)"));
  // The order is by signed sizeDelta, largest first: Big at 64, the two at 4, then Gone at -8,
  // which would precede the 4s if the sign were ignored. Also and Small tie, so the name decides,
  // although Small was built first.
  EXPECT_EQ(
      objects,
      R"(,"objectDiff":[)"
      R"({"constructor":"Big","newObjects":1,"deletedObjects":0,"countDelta":1,"allocatedSize":64,"freedSize":0,"sizeDelta":64},)"
      R"({"constructor":"Also","newObjects":1,"deletedObjects":0,"countDelta":1,"allocatedSize":4,"freedSize":0,"sizeDelta":4},)"
      R"({"constructor":"Small","newObjects":1,"deletedObjects":0,"countDelta":1,"allocatedSize":4,"freedSize":0,"sizeDelta":4},)"
      R"({"constructor":"Gone","newObjects":0,"deletedObjects":1,"countDelta":-1,"allocatedSize":0,"freedSize":8,"sizeDelta":-8}],)"
      R"("scope":"all"})");
}

// Totals of a class: count, shallow and retained size.
std::vector<uint64_t> totals(const queries::ClassReport& report, const std::string& name) {
  const auto found = report.classes.find(name);
  // An absent class gives an empty vector, which equals none of the three-number expectations. The
  // test then fails with a readable comparison instead of dereferencing the end iterator.
  if (found == report.classes.end()) return {};
  return {found->second->count, found->second->shallowSize, found->second->retainedSize};
}

TEST_F(AnalysedSnapshotQueries, DomElementsByTagAreOneClassCountedOnceWhereNested) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 8);
  const uint32_t outer = b.node("native", "<div class=\"outer\">", 10);
  const uint32_t inner = b.node("native", "<div class=\"inner\">", 20);
  b.edge(root, "shortcut", "window", window).edge(window, "property", "app", outer);
  // The nesting is what matters here: outer retains inner, and inner retains the span. Retained
  // sizes are thus 35 for outer (10 + 20 + 5), 25 for inner and 5 for the span.
  b.indexEdge(outer, "element", 0, inner).indexEdge(inner, "element", 0, b.node("native", "<span>", 5));
  std::unique_ptr<api::AnalysedSnapshot> snapshot = load(b.json());
  ASSERT_TRUE(snapshot);
  const queries::ClassReport byTag = queries::classes(*snapshot, Scope::All, queries::ClassNaming::DomTag);
  // Shallow sizes add up, 10 + 20 = 30, but inner's 25 retained bytes already lie within outer's
  // 35. Adding both would give 60, so only the outermost element of the class counts towards the
  // retained size.
  EXPECT_EQ(totals(byTag, "<div>"), (std::vector<uint64_t>{2, 30, 35}));
  EXPECT_EQ(totals(byTag, "<span>"), (std::vector<uint64_t>{1, 5, 5}));
  EXPECT_EQ(byTag.classes.count("<div class=\"outer\">"), 0u);
  // By markup, and as the model names them (aggregate()'s keys), each element is its own class.
  for (const queries::ClassNaming naming : {queries::ClassNaming::DomMarkup, queries::ClassNaming::Model}) {
    const queries::ClassReport report = queries::classes(*snapshot, Scope::All, naming);
    EXPECT_EQ(totals(report, "<div class=\"outer\">"), (std::vector<uint64_t>{1, 10, 35}));
    EXPECT_EQ(totals(report, "<div class=\"inner\">"), (std::vector<uint64_t>{1, 20, 25}));
    EXPECT_EQ(report.classes.count("<div>"), 0u);
  }
  // The keys are the query's: the model's own table is as it was.
  EXPECT_EQ(api::extractAggregateInfo(snapshot->model())->count("<div>"), 0u);
}

TEST_F(AnalysedSnapshotQueries, TheModelsReportsAreCollectedNotWritten) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "shortcut", "window", b.node("object", "Window", 8));
  const uint32_t lost = b.node("object", "Lost", 4, 41);
  b.edge(lost, "property", "other", b.node("object", "Lost", 4, 43));
  // Ordinal 3 is the second Lost, created inside the call above. This edge closes a cycle, so each
  // of the two has a retainer while neither can be reached from the root.
  b.edge(3, "property", "other", lost);
  std::vector<std::string> warnings;
  ::testing::internal::CaptureStderr();
  const api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded =
      api::AnalysedSnapshot::load(write(b.json()), {}, warnings);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  // The heading and each node arrive as separate entries, named by class and id. The ids 41 and 43
  // were set by hand so that the text is predictable.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"Still found 2 unreachable nodes in heap snapshot:", "Lost @41", "Lost @43"}));
}

TEST_F(AnalysedSnapshotQueries, LoadFailuresCarryTheMessage) {
  // The message expected for the last case is taken from the file-level call on a path that does
  // not exist, so the two entry points have to agree on that wording. load() itself describes such
  // a path differently, as the first case shows.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/nonexistent/ovrelin.heapsnapshot", "No such file or directory"},
      {"/tmp", "is a directory"},
      {write(""), api::aggregateSnapshotFile("/nonexistent/ovrelin.heapsnapshot", 0, 0, false).message()},
  };
  for (const auto& c : cases) {
    const api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(c.path, {});
    ASSERT_FALSE(loaded.ok()) << c.path;
    EXPECT_EQ(loaded.message(), c.message);
  }
}

// ---- Numbers past 32 bits: self sizes and ids of up to 2^53 ----

constexpr uint64_t kGiB = 1ull << 30;
// 2^40 is a multiple of 2^32, so the low 32 bits of this id are just 1001. An id cut to 32 bits
// would therefore show up as @1001, which the lookup test uses.
constexpr uint64_t kWideId = (1ull << 40) + 1001;

// A page holding five Buffers' backing stores of 1 GiB each, one object
// with an id past 32 bits, and "extra_native_bytes".
std::string wideJson() {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 10);
  b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
  // One store fits into 32 bits, but the five together make 5368709120 bytes, past 2^32. The page
  // thus tests the sums as well as the single sizes.
  for (int i = 0; i < 5; ++i) {
    const uint32_t buffer = b.node("object", "Buffer", 96);
    b.edge(window, "property", "b" + std::to_string(i), buffer);
    b.edge(buffer, "internal", "backing_store", b.node("native", "system / JSArrayBufferData", kGiB));
  }
  b.edge(window, "property", "far", b.node("object", "Far", 24, static_cast<int64_t>(kWideId)));
  // The strict reader does not know this key, so the same text serves both the lenient test and
  // the refusal by strict reading.
  b.extraNativeBytes(319744);
  return b.json();
}

// Loads a text through a temporary file with either reader and hands back the whole result, so a
// test can check a failure's message as well as a snapshot. What the load prints to stderr is
// captured and discarded.
class WideNumbers : public TemporaryFiles {
 protected:
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> loadWith(const std::string& text, bool lenient) {
    api::ReadOptions options;
    options.compat = lenient;
    options.indexNodeIds = true;  // as open() loads: wide ids through the index
    ::testing::internal::CaptureStderr();
    api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(write(text), options);
    ::testing::internal::GetCapturedStderr();
    return loaded;
  }
};

TEST_F(WideNumbers, TheLenientReadKeepsSizesAndIdsPast32Bits) {
  auto loaded = loadWith(wideJson(), true);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  api::AnalysedSnapshot& snapshot = *loaded.value();
  snapshot::JSHeapSnapshot& model = snapshot.model();
  // That is 5368709634 bytes. The synthetic nodes add nothing, and everything else hangs off
  // Window, so this is both the heap's total and Window's retained size.
  const uint64_t total = 10 + 5 * (96 + kGiB) + 24;
  EXPECT_EQ(model.totalSize(), total);
  const queries::ClassReport classes = queries::classes(snapshot, Scope::All);
  EXPECT_EQ(totals(classes, "system / JSArrayBufferData"), (std::vector<uint64_t>{5, 5 * kGiB, 5 * kGiB}));
  EXPECT_EQ(totals(classes, "Window"), (std::vector<uint64_t>{1, 10, total}));
  const auto statistics = queries::heapStatistics(model, snapshot.record().extraNativeBytes);
  ASSERT_TRUE(statistics.ok());
  // The five stores are the only native nodes. The extra native bytes come from the record and are
  // reported apart, not added to this sum.
  EXPECT_EQ(statistics.value().nativeSize, 5 * kGiB);
  EXPECT_EQ(statistics.value().extraNativeBytes, 319744u);
  EXPECT_NE(json::toJson(statistics).find(R"("native":5368709120,)"), std::string::npos);

  const auto largest =
      queries::objectsOfClass(model, "system / JSArrayBufferData", Scope::All, queries::ObjectOrder::SelfSize, 1);
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest.value().objects.at(0).selfSize, kGiB);
  // Proves that an index exists, so that the lookups below go through it and not through the walk.
  ASSERT_GT(snapshot.nodeIds().bytes(), 0u);
  const auto far = queries::retainersOf(model, snapshot.nodeIds(), kWideId);
  ASSERT_TRUE(far.ok()) << far.message();
  EXPECT_EQ(far.value().object.className, "Far");
  EXPECT_NE(json::toJson(far).find(R"("id":1099511628777,)"), std::string::npos);
  // 1001 is what remains of the wide id in 32 bits. No object has it, so a match here would mean
  // that ids are being cut somewhere on the way.
  EXPECT_EQ(queries::retainersOf(model, snapshot.nodeIds(), kWideId & 0xFFFFFFFFu).message(),
            "No object has the id @1001");
}

TEST_F(WideNumbers, StrictReadsRefuseThemAsAggregateDoes) {
  auto loaded = loadWith(wideJson(), false);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.message(), api::kUnknownKeyMessage);
}

TEST_F(WideNumbers, OnlySelfSizesAndIdsMayPass32Bits) {
  // The first node's edge count, the fifth word of "nodes", past 32 bits.
  std::string wideEdgeCount = wideJson();
  size_t word = wideEdgeCount.find(R"("nodes":[)") + 9;
  // The words of a node are type, name, id, self size and edge count. Stepping past four commas
  // therefore lands on the fifth word of the first node.
  for (int i = 0; i < 4; ++i) word = wideEdgeCount.find(',', word) + 1;
  wideEdgeCount.replace(word, wideEdgeCount.find(',', word) - word, "4294967296");
  SnapshotBuilder tooLarge;
  // This self size is 2^53 + 1, the smallest integer that a double cannot represent.
  tooLarge.node("synthetic", "", 9007199254740993ull);
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {wideEdgeCount, "Snapshot JSON parser: encountered a number of 2^32 or more in the node field edge_count"},
      {tooLarge.json(), "Snapshot JSON parser: encountered a number in nodes larger than 2^53"},
  };
  for (const auto& c : cases) {
    auto loaded = loadWith(c.json, true);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.message(), c.message);
  }
}

// Chromium's snapshots: the root's one edge leads to "(GC roots)", so no
// user root reaches anything, and every node is past the user roots'
// distances. The host's statistics go by type all the same.
TEST_F(WideNumbers, DuplicatedStringsOf4GiBOrMoreKeepTheirSizes) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 10);
  b.edge(root, "shortcut", "window", window);
  // Copies of one text: three of 5 GiB, two of 4 GiB + 8 (its low word 8), two of 8 bytes.
  const std::vector<uint64_t> sizes{5 * kGiB, 5 * kGiB, 5 * kGiB, 4 * kGiB + 8, 4 * kGiB + 8, 8, 8};
  for (size_t at = 0; at < sizes.size(); ++at) {
    // The copies share one text and differ only in size, so any split into groups has to come from
    // the size.
    b.edge(window, "property", "s" + std::to_string(at), b.node("string", "big", sizes[at]));
  }
  auto loaded = loadWith(b.json(), true);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const auto strings = queries::duplicatedStrings(loaded.value()->model(), Scope::All, 2, 0);
  ASSERT_TRUE(strings.ok());
  // Wasted is the size of every copy but one: 2 * 5368709120 = 10737418240 for the first group. If
  // sizes were cut to 32 bits, 4 GiB + 8 would become 8 and the last two groups would merge into
  // one of four.
  EXPECT_EQ(json::toJson(strings.value(), json::Strings::ValidUtf8),
            R"({"strings":[{"value":"big","count":3,"size":5368709120,"wasted":10737418240},)"
            R"({"value":"big","count":2,"size":4294967304,"wasted":4294967304},)"
            R"({"value":"big","count":2,"size":8,"wasted":8}],"scope":"all"})");
}

TEST_F(WideNumbers, StatisticsGoByTypeWhereNoUserRootReachesAnything) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t handles = b.node("synthetic", "(Global handles)");
  b.indexEdge(root, "element", 1, gcRoots).indexEdge(gcRoots, "element", 1, handles);
  const uint32_t context = b.node("native", "system / NativeContext", 1000);
  b.indexEdge(handles, "internal", 7, context);
  b.edge(context, "internal", "code", b.node("code", "(code)", 300));
  b.edge(context, "internal", "name", b.node("string", "hello", 40));
  b.edge(context, "internal", "cons", b.node("concatenated string", "ab", 20));
  b.edge(context, "internal", "map", b.node("hidden", "system / Map", 80));
  b.edge(context, "internal", "shape", b.node("object shape", "system / DescriptorArray", 8));
  auto loaded = loadWith(b.json(), true);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  snapshot::JSHeapSnapshot& model = loaded.value()->model();
  EXPECT_EQ(model.statistics->systemSize, 1448u) << "the model's own statistics: all of it system";
  const auto statistics = queries::heapStatistics(model);
  ASSERT_TRUE(statistics.ok());
  const queries::HeapStatistics& byType = statistics.value();
  // The parts add up to the total: 1000 + 300 + 60 + 80 + 8 = 1448. Strings are the plain 40 and
  // the concatenated 20, the hidden node counts as system, and the object shape falls to other.
  EXPECT_EQ(byType.totalSize, 1448u);
  EXPECT_EQ(byType.nativeSize, 1000u);
  EXPECT_EQ(byType.codeSize, 300u);
  EXPECT_EQ(byType.stringsSize, 60u);
  EXPECT_EQ(byType.systemSize, 80u);
  EXPECT_EQ(byType.otherSize, 8);
  // The caller passed no extra bytes, so the report shows zero.
  EXPECT_EQ(byType.extraNativeBytes, 0u);
}

}  // namespace
}  // namespace ovrelin
