// The class diff engine: signed changes per class, the JSON diff report and
// the fixed-width table on standard output.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "api/api.h"
#include "api/diff.h"
#include "json/json_writer.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

// Feeds small class tables and small snapshot pages to the diff engine and compares the outcome
// with figures worked out by hand. The engine tests build tables with infoTable, run the table
// steps through resultOf, and read the result back as JSON, through serialized and parseReport, or
// as text captured from standard output. The model tests load snapshots, mostly through loadPage,
// and diff them as a whole. Expected values are signed 64-bit integers in the order count, shallow
// size, retained size, so drops and growths past 2^31 compare exactly.
struct Totals {
  std::string name;
  uint32_t count;
  uint64_t shallowSize;
  uint64_t retainedSize;
};

// Goes through a snapshot::Aggregate because AggregateInfo is constructed from one; fields not set
// here keep their defaults. Each name should appear once in the list, since a repeated name would
// replace the earlier entry, not add to it.
api::AggregateInfoTable infoTable(const std::vector<Totals>& classes) {
  api::AggregateInfoTable table;
  for (const Totals& totals : classes) {
    snapshot::Aggregate aggregate;
    aggregate.count = totals.count;
    aggregate.selfSize = totals.shallowSize;
    aggregate.retainedSize = totals.retainedSize;
    table[totals.name] = std::make_unique<api::AggregateInfo>(totals.name, aggregate);
  }
  return table;
}

// A page whose window (of size 0, so not a class itself) holds one object per
// entry: class name and self size.
std::string pageJson(const std::vector<std::pair<std::string, uint32_t>>& objects) {
  testing::SnapshotBuilder b;
  // Nodes are numbered in the order they are added, so the root is 0, "(GC roots)" is 1, the
  // window is 2 and the objects start at 3.
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 0);
  // The shortcut edge is what makes the window's objects page-owned; without it no class would be
  // reported.
  b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
  for (size_t i = 0; i < objects.size(); ++i) {
    const uint32_t object = b.node("object", objects[i].first, objects[i].second);
    // Each object hangs on an edge of its own from the window and holds nothing itself, so it
    // retains exactly its self size. Two "Foo" objects of 32 therefore give the class count 2,
    // shallow size 64 and retained size 64.
    b.edge(window, "property", "p" + std::to_string(i), object);
  }
  return b.json();
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. A failed load is thus recorded, with both messages, but does not stop
// the calling test.
std::unique_ptr<testing::Loaded> loadPage(const std::vector<std::pair<std::string, uint32_t>>& objects) {
  auto loaded = testing::load(pageJson(objects));
  EXPECT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  return loaded;
}

// name -> {count, shallowSize, retainedSize}
using ClassValues = std::map<std::string, std::array<int64_t, 3>>;

// The records of one report array, checking each record's keys and their order.
ClassValues recordsOf(const rapidjson::Value& array) {
  ClassValues values;
  EXPECT_TRUE(array.IsArray());
  // EXPECT_TRUE does not leave the function, and GetArray on anything but an array trips a
  // RapidJSON assertion, so the wrong kind of value ends here with an empty map.
  if (!array.IsArray()) return values;
  const char* keys[] = {"constructor", "count", "shallowSize", "retainedSize"};
  for (const rapidjson::Value& record : array.GetArray()) {
    EXPECT_EQ(record.MemberCount(), 4u);
    size_t position = 0;
    // The bound on position keeps keys[] in range when a record has more than four members; the
    // count check above has already recorded that failure.
    for (auto member = record.MemberBegin(); member != record.MemberEnd() && position < 4; ++member, ++position) {
      EXPECT_STREQ(member->name.GetString(), keys[position]);
    }
    const std::string name = record["constructor"].GetString();
    // Checked before the store below, because the map would silently merge two records of the same
    // class into one.
    EXPECT_EQ(values.count(name), 0u) << "listed twice: " << name;
    // GetInt64 accepts negative numbers and values above 2^32, both of which occur in these
    // reports, but requires an integer.
    values[name] = {record["count"].GetInt64(), record["shallowSize"].GetInt64(), record["retainedSize"].GetInt64()};
  }
  return values;
}

// One map per report array. Since a map sorts by name, comparing two of them says nothing about
// the order of the records in the JSON.
struct Report {
  ClassValues aggregate1;
  ClassValues aggregate2;
  ClassValues diff;
};

// Parses a whole diff report and checks its frame: one "diffResult" key with
// the three arrays in order, no whitespace.
Report parseReport(const std::string& text) {
  Report report;
  // This looks at the whole text, names included, so a class name with a space in it would fail
  // here; callers use names without any.
  EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos) << text;
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  // Member lookup with [] needs an object, so unparsable text or another kind of value gives back
  // an empty report after the failure is recorded.
  if (document.HasParseError() || !document.IsObject()) return report;
  EXPECT_EQ(document.MemberCount(), 1u);
  // Only a reference into document. That is enough, because recordsOf copies names and numbers out
  // before document goes away.
  const rapidjson::Value& result = document["diffResult"];
  EXPECT_EQ(result.MemberCount(), 3u);
  const char* keys[] = {"aggregate1", "aggregate2", "diff"};
  size_t position = 0;
  for (auto member = result.MemberBegin(); member != result.MemberEnd() && position < 3; ++member, ++position) {
    EXPECT_STREQ(member->name.GetString(), keys[position]);
  }
  report.aggregate1 = recordsOf(result["aggregate1"]);
  report.aggregate2 = recordsOf(result["aggregate2"]);
  report.diff = recordsOf(result["diff"]);
  return report;
}

// DiffResult::serialize writes just the value, so the outer object and its "diffResult" key are
// added here. The text then has the same frame as that of diffAndSerialize, and parseReport can
// take either. The return copies the text into a string before the buffer is destroyed.
std::string serialized(const api::DiffResult& result) {
  rapidjson::StringBuffer buffer;
  json::JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("diffResult");
  result.serialize(writer);
  writer.EndObject();
  return buffer.GetString();
}

// getline drops the newline and adds no empty entry for a final one: "a\nb\n" gives two lines. A
// printed table therefore has two heading lines plus one line per class.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits on runs of white space, so column widths are lost and only the exact-bytes tests check
// them. A blank line gives an empty list, which callers that take element 0 must not meet.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Ten right-aligned columns: the name, three values of snapshot 1, three changes, three values of
// snapshot 2. Their widths are 20, 10, 16, 16, then 15, 16, 16, then 10, 16, 16. The literals join
// into two lines, and the tests compare them byte for byte.
const char kHeader[] =
    "         constructor     Count    Shallow Size   Retained Size     Count diff    Shallow diff   Retained diff"
    "     Count    Shallow Size   Retained Size\n"
    "         -----------     -----    ------------   -------------     ----------    ------------   -------------"
    "     -----    ------------   -------------\n";

// The engine's table-level steps only need two models to exist.
class DiffEngine : public ::testing::Test {
 protected:
  // Puts a DiffResult together from the engine's separate steps, so a test can start from
  // hand-made tables without loading a snapshot for them. The tables are taken by value because
  // they end up inside the result.
  std::unique_ptr<api::DiffResult> resultOf(api::AggregateInfoTable infos1, api::AggregateInfoTable infos2) {
    std::unique_ptr<api::DiffTable> all = engine.diffAggregateInfos_(infos1, infos2);
    auto result = std::make_unique<api::DiffResult>();
    result->diff = std::move(*engine.relevantDiff_(*all));
    // The tables may be moved only now: diffAggregateInfos_ above still had to read them.
    result->aggregate1 = std::move(infos1);
    result->aggregate2 = std::move(infos2);
    return result;
  }

  std::string printed(const api::DiffResult& result) {
    ::testing::internal::CaptureStdout();
    engine.printDiff(result);
    // Pushes out whatever stdio still buffers, so that the captured text is complete. Each capture
    // must be ended by the call below before another one starts.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // Must stay declared before engine: members are initialized in declaration order, and the
  // engine's initializer dereferences page->model. The page has no objects, and its one model
  // serves as both snapshots.
  std::unique_ptr<testing::Loaded> page = loadPage({});
  api::Ovrelin engine{*page->model, *page->model};
};

TEST_F(DiffEngine, ChangesAreSignedAndExact) {
  struct Case {
    uint32_t before;
    uint32_t after;
    // Needs 64 bits, since 4294967295 and its negative do not fit in 32.
    int64_t change;
  };
  const Case cases[] = {
      {2, 3, 1},
      {3, 2, -1},
      {100, 100, 0},
      {0, 4294967295u, 4294967295},  // neither read as signed nor wrapped
      {4294967295u, 0, -4294967295},
      {0, 2147483648u, 2147483648},
      {2147483648u, 0, -2147483648},
  };
  for (const Case& c : cases) {
    api::AggregateInfoTable before = infoTable({{"C", c.before, c.before, c.before}});
    // The shallow size after is fixed at 7 while the other two values follow the case, so a mix-up
    // between the fields would show.
    api::AggregateInfoTable after = infoTable({{"C", c.after, 7, c.after}});
    std::unique_ptr<api::DiffSummary> summary = engine.calcDiff_(*before["C"], *after["C"]);
    EXPECT_EQ(summary->count, c.change) << c.before << " -> " << c.after;
    EXPECT_EQ(summary->retainedSize, c.change) << c.before << " -> " << c.after;
    // Without the cast the subtraction would be unsigned: for a value of 100 before it would give
    // 4294967203 and not -93.
    EXPECT_EQ(summary->shallowSize, 7 - static_cast<int64_t>(c.before)) << c.before << " -> " << c.after;
  }
  // A class that grew by 3 GiB and one that shrank by as much.
  api::AggregateInfoTable small = infoTable({{"C", 1, 64, 64}});
  // 3221225536 is 3 GiB plus the 64 bytes held before, so the change is exactly 3221225472. Read
  // as a signed 32-bit number that would be -1073741824, a drop and not a growth.
  api::AggregateInfoTable large = infoTable({{"C", 4, 3221225536u, 3221225536u}});
  EXPECT_EQ(engine.calcDiff_(*small["C"], *large["C"])->retainedSize, 3221225472);
  EXPECT_EQ(engine.calcDiff_(*large["C"], *small["C"])->retainedSize, -3221225472);
}

TEST_F(DiffEngine, GrownAndNewClassesAreReportedUnchangedOnesAreNot) {
  std::unique_ptr<api::DiffResult> result =
      resultOf(infoTable({{"Foo", 2, 64, 100}, {"Baz", 1, 8, 8}}),
               infoTable({{"Foo", 3, 96, 150}, {"Bar", 1, 16, 16}, {"Baz", 1, 8, 8}}));
  Report report = parseReport(serialized(*result));
  EXPECT_EQ(report.aggregate1, (ClassValues{{"Foo", {2, 64, 100}}, {"Baz", {1, 8, 8}}}));
  EXPECT_EQ(report.aggregate2, (ClassValues{{"Foo", {3, 96, 150}}, {"Bar", {1, 16, 16}}, {"Baz", {1, 8, 8}}}));
  // Foo is 3-2, 96-64 and 150-100. Bar has no counterpart in the first table, so its full values
  // are the change. Baz is left out here although both aggregate lists above still carry it.
  EXPECT_EQ(report.diff, (ClassValues{{"Foo", {1, 32, 50}}, {"Bar", {1, 16, 16}}}));
}

TEST_F(DiffEngine, EveryClassOfEitherTableGetsASummaryBeforeFiltering) {
  api::AggregateInfoTable infos1 = infoTable({{"Gone", 2, 64, 100}, {"Same", 1, 8, 8}, {"foo", 1, 4, 4}});
  api::AggregateInfoTable infos2 = infoTable({{"Same", 1, 8, 8}, {"New", 1, 16, 16}, {"Foo", 1, 4, 4}});
  // The first step covers the union of both tables: "Same" is in both but gets one summary, which
  // makes five in all. Dropping the unchanged ones is left to relevantDiff_.
  std::unique_ptr<api::DiffTable> all = engine.diffAggregateInfos_(infos1, infos2);
  std::map<std::string, std::array<int64_t, 3>> values;
  for (const auto& entry : *all) {
    // Copied into plain arrays because the table holds pointers, and comparing those would compare
    // addresses and not values.
    values[entry.first] = {entry.second->count, entry.second->shallowSize, entry.second->retainedSize};
  }
  // Names match exactly: "foo" and "Foo" are two classes.
  EXPECT_EQ(values, (std::map<std::string, std::array<int64_t, 3>>{{"Gone", {-2, -64, -100}},
                                                                   {"Same", {0, 0, 0}},
                                                                   {"New", {1, 16, 16}},
                                                                   {"foo", {-1, -4, -4}},
                                                                   {"Foo", {1, 4, 4}}}));

  // Only "Same", with three zeros, falls away. Classes that shrank or vanished count as changed
  // and stay.
  std::unique_ptr<api::DiffTable> kept = engine.relevantDiff_(*all);
  EXPECT_EQ(kept->size(), 4u);
  EXPECT_EQ(kept->count("Same"), 0u);
  EXPECT_EQ(all->size(), 5u) << "the argument must not change";
  EXPECT_NE(kept->at("Gone").get(), all->at("Gone").get()) << "kept summaries are copies";
}

// Each class differs in just the value it is named after: retained 100 to 120, shallow 64 to 60,
// count 2 to 3. A filter that ignored one of the three would lose that class.
TEST_F(DiffEngine, AnyOneChangedValueKeepsTheClass) {
  std::unique_ptr<api::DiffResult> result =
      resultOf(infoTable({{"Retained", 2, 64, 100}, {"Shallow", 2, 64, 100}, {"Count", 2, 64, 100}}),
               infoTable({{"Retained", 2, 64, 120}, {"Shallow", 2, 60, 100}, {"Count", 3, 64, 100}}));
  EXPECT_EQ(parseReport(serialized(*result)).diff,
            (ClassValues{{"Retained", {0, 0, 20}}, {"Shallow", {0, -4, 0}}, {"Count", {1, 0, 0}}}));
}

TEST_F(DiffEngine, SummariesAreWrittenWithSignsOnlyWhenNegative) {
  struct Case {
    std::string name;
    int32_t count;
    int32_t shallowSize;
    int32_t retainedSize;
    const char* json;
  };
  const Case cases[] = {
      {"Foo", -2, -64, -100, R"({"constructor":"Foo","count":-2,"shallowSize":-64,"retainedSize":-100})"},
      {"Foo", 2, 0, 100, R"({"constructor":"Foo","count":2,"shallowSize":0,"retainedSize":100})"},
      {"Min", INT32_MIN, INT32_MAX, -1,
       R"({"constructor":"Min","count":-2147483648,"shallowSize":2147483647,"retainedSize":-1})"},
      {"a\"b\\c\td\x01", 1, 1, 1, R"({"constructor":"a\"b\\c\td\u0001","count":1,"shallowSize":1,"retainedSize":1})"},
  };
  for (const Case& c : cases) {
    rapidjson::StringBuffer buffer;
    json::JsonWriter writer(buffer);
    // A summary is written as one complete object. The name is passed in separately, as the
    // constructor takes only the three numbers.
    api::DiffSummary(c.count, c.shallowSize, c.retainedSize).serialize(writer, c.name);
    EXPECT_STREQ(buffer.GetString(), c.json);
  }
}

TEST_F(DiffEngine, DiffListsAreArraysInExactBytes) {
  api::DiffTable table;
  auto listOf = [](const api::DiffTable& diffs) {
    rapidjson::StringBuffer buffer;
    json::JsonWriter writer(buffer);
    api::serializeDiffs(writer, diffs);
    return std::string(buffer.GetString());
  };
  // An empty table must still produce an array, or the "diff" key of a report without changes
  // would have no value.
  EXPECT_EQ(listOf(table), "[]");
  table["Foo"] = std::make_unique<api::DiffSummary>(-2, -64, -100);
  // One class is enough for the form of the list and keeps the expected bytes independent of the
  // table's order.
  EXPECT_EQ(listOf(table), R"([{"constructor":"Foo","count":-2,"shallowSize":-64,"retainedSize":-100}])");
}

TEST_F(DiffEngine, TableOfAGrownAndANewClassInExactBytes) {
  std::unique_ptr<api::DiffResult> result =
      resultOf(infoTable({{"Foo", 2, 64, 100}}), infoTable({{"Foo", 3, 96, 150}, {"Bar", 1, 16, 16}}));
  // Foo comes first because its retained growth of 50 beats Bar's 16. Bar is not in snapshot 1, so
  // its three values there print as 0, without the sign that the change columns carry.
  EXPECT_EQ(printed(*result),
            std::string(kHeader) +
                "                 Foo         2              64             100             +1             +32"
                "             +50         3              96             150\n"
                "                 Bar         0               0               0             +1             +16"
                "             +16         1              16              16\n");
}

// An unchanged class is filtered out by resultOf, so no line is left for it, yet the headings are
// still printed.
TEST_F(DiffEngine, TableOfAnEmptyDiffIsTheTwoHeadingLines) {
  std::unique_ptr<api::DiffResult> result =
      resultOf(infoTable({{"Foo", 2, 64, 100}}), infoTable({{"Foo", 2, 64, 100}}));
  EXPECT_EQ(printed(*result), kHeader);
}

TEST_F(DiffEngine, TableColumnsOfMissingClassesZerosAndWideSizes) {
  std::unique_ptr<api::DiffResult> result =
      resultOf(infoTable({{"Gone", 2, 64, 100}, {"Steady", 4, 40, 40}, {"Huge", 1, 2147483648u, 4294967295u}}),
               infoTable({{"Steady", 4, 40, 52}, {"Huge", 1, 5368709120u, 6442450943u}}));
  // Lines are looked up by their first word. The two heading lines land in the map as well, under
  // "constructor" and "-----------", and do no harm there.
  std::map<std::string, std::vector<std::string>> rows;
  const std::vector<std::string> lines = linesOf(printed(*result));
  for (const std::string& line : lines) {
    std::vector<std::string> words = wordsOf(line);
    rows[words[0]] = words;
  }
  // Two headings and three classes. This has to be an ASSERT, since the next check reads lines[2].
  ASSERT_EQ(lines.size(), 5u);
  // Huge grows by 6442450943 - 4294967295 = 2147483648, one more than a signed 32-bit number can
  // hold. Cut to 32 bits it would be negative and sort below Gone's -100.
  EXPECT_EQ(wordsOf(lines[2])[0], "Huge") << "the growth past 2^31 sorts first, as a growth";
  // Snapshot 1's sizes are unsigned, snapshot 2's are signed; changes always carry a sign.
  EXPECT_EQ(rows["Gone"], (std::vector<std::string>{"Gone", "2", "64", "100", "-2", "-64", "-100", "0", "0", "0"}));
  EXPECT_EQ(rows["Steady"], (std::vector<std::string>{"Steady", "4", "40", "40", "+0", "+0", "+12", "4", "40", "52"}));
  // Sizes past 2^31 and 2^32 print whole, and a change of 2^31 or more stays positive.
  EXPECT_EQ(rows["Huge"], (std::vector<std::string>{"Huge", "1", "2147483648", "4294967295", "+0", "+3221225472",
                                                    "+2147483648", "1", "5368709120", "6442450943"}));
}

TEST_F(DiffEngine, TableLinesGoByRetainedGrowthThenName) {
  // The retained changes are +30 for A and B, +1 for the long name, 0 for Steady and -40 for
  // Shrinks. Steady still gets a line because its count and shallow size grew. B is listed before
  // A in the input, so the tie really has to be settled by name.
  std::unique_ptr<api::DiffResult> result = resultOf(infoTable({{"Shrinks", 1, 50, 50}, {"Steady", 1, 10, 10}}),
                                                     infoTable({{"Shrinks", 1, 10, 10},
                                                                {"Steady", 2, 20, 10},
                                                                {"B", 1, 30, 30},
                                                                {"A", 1, 30, 30},
                                                                {"AVeryLongClassNameIndeed", 1, 1, 1}}));
  std::vector<std::string> names;
  std::vector<std::string> lines = linesOf(printed(*result));
  ASSERT_EQ(lines.size(), 7u);
  for (size_t i = 2; i < lines.size(); ++i) names.push_back(wordsOf(lines[i])[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "AVeryLongClassNameIndeed", "Steady", "Shrinks"}));
  // A name longer than its column is printed whole and pushes the rest right.
  EXPECT_EQ(lines[4].rfind("AVeryLongClassNameIndeed         0", 0), 0u) << lines[4];
}

TEST(DiffModels, ReportOfTwoModelsInExactBytes) {
  auto before = loadPage({{"Foo", 32}});
  auto after = loadPage({{"Foo", 32}, {"Foo", 32}});
  // With a single class the order of the records cannot vary, so the bytes can be compared
  // directly. The window does not appear because its size is 0.
  EXPECT_EQ(*api::diffAndSerialize(*before->model, *after->model),
            R"({"diffResult":{"aggregate1":[{"constructor":"Foo","count":1,"shallowSize":32,"retainedSize":32}],)"
            R"("aggregate2":[{"constructor":"Foo","count":2,"shallowSize":64,"retainedSize":64}],)"
            R"("diff":[{"constructor":"Foo","count":1,"shallowSize":32,"retainedSize":32}]}})");
}

TEST(DiffModels, ClassesOnlyInOneSnapshot) {
  auto before = loadPage({{"Foo", 32}, {"Foo", 32}, {"Gone", 8}});
  auto after = loadPage({{"Foo", 32}, {"Foo", 32}, {"New", 16}, {"New", 16}});
  Report report = parseReport(*api::diffAndSerialize(*before->model, *after->model));
  EXPECT_EQ(report.aggregate1, (ClassValues{{"Foo", {2, 64, 64}}, {"Gone", {1, 8, 8}}}));
  EXPECT_EQ(report.aggregate2, (ClassValues{{"Foo", {2, 64, 64}}, {"New", {2, 32, 32}}}));
  // Foo is equal on both sides and drops out. Gone takes its whole former value as a loss, and New
  // gains two objects of 16 each.
  EXPECT_EQ(report.diff, (ClassValues{{"Gone", {-1, -8, -8}}, {"New", {2, 32, 32}}}));
}

TEST(DiffModels, SameModelTwiceOrIdenticalModelsGiveNoDiff) {
  const std::vector<std::pair<std::string, uint32_t>> objects = {{"Foo", 32}, {"Bar", 16}, {"Foo", 8}};
  auto first = loadPage(objects);
  auto second = loadPage(objects);
  const ClassValues classes = {{"Foo", {2, 40, 40}}, {"Bar", {1, 16, 16}}};
  // The first round passes the very same model as both arguments, the second a separate model
  // loaded from equal input; neither may show a change.
  for (snapshot::JSHeapSnapshot* other : {first->model.get(), second->model.get()}) {
    Report report = parseReport(*api::diffAndSerialize(*first->model, *other));
    EXPECT_EQ(report.aggregate1, classes);
    EXPECT_EQ(report.aggregate2, classes);
    EXPECT_TRUE(report.diff.empty());
  }
}

TEST(DiffModels, ModelsWithoutClassesGiveThreeEmptyArrays) {
  testing::SnapshotBuilder b;
  b.node("synthetic", "");  // no shortcut edge: nothing is page-owned
  b.node("object", "Foo", 32);
  // Nodes are given by number here: 0 is the root and 1 is Foo. Foo has a size and an edge leading
  // to it, yet it is not counted, as page ownership needs the shortcut edge.
  b.indexEdge(0, "element", 1, 1);
  auto empty = testing::load(b.json());
  ASSERT_TRUE(empty->ok()) << empty->parsed.message << empty->initializeMessage;
  EXPECT_EQ(*api::diffAndSerialize(*empty->model, *empty->model),
            R"({"diffResult":{"aggregate1":[],"aggregate2":[],"diff":[]}})");
}

TEST(DiffModels, DiffTwiceGivesEqualIndependentResultsAndLeavesModelsAlone) {
  auto before = loadPage({{"Foo", 32}});
  auto after = loadPage({{"Foo", 32}, {"Bar", 16}});
  // Taken before the engine runs, so that the last check can show that two diffs left the model's
  // own report as it was.
  const std::string reportBefore = *api::extractAndSerializeAggregates(*before->model);
  api::Ovrelin engine(*before->model, *after->model);
  std::unique_ptr<api::DiffResult> first = engine.diff();
  std::unique_ptr<api::DiffResult> second = engine.diff();
  EXPECT_EQ(serialized(*first), serialized(*second));
  // Different addresses show that the second call built its own summaries and did not hand out
  // those of the first.
  EXPECT_NE(first->diff.at("Bar").get(), second->diff.at("Bar").get());
  EXPECT_EQ(parseReport(serialized(*first)).diff, (ClassValues{{"Bar", {1, 16, 16}}}));
  EXPECT_EQ(*api::extractAndSerializeAggregates(*before->model), reportBefore);
}

}  // namespace
}  // namespace ovrelin
