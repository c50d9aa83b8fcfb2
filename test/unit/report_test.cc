// The JSON class report, from a model and from a file.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/api.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// A root that owns, through shortcut edges, the nodes added with `owned`.
struct Page {
  SnapshotBuilder b;
  // Initialised through `b`, so `b` has to stay declared above it. The root is thereby added
  // before any node a test adds.
  uint32_t root = b.node("synthetic", "");

  // Returns the node's ordinal so that a test can hang children below it. The "shortcut" edge from
  // the root is what makes the node count as page-owned; `child` writes a "property" edge instead,
  // even when the parent is the root.
  uint32_t owned(const std::string& type, const std::string& name, uint32_t size) {
    const uint32_t ordinal = b.node(type, name, size);
    b.edge(root, "shortcut", "s", ordinal);
    return ordinal;
  }
  uint32_t child(uint32_t parent, const std::string& type, const std::string& name, uint32_t size) {
    const uint32_t ordinal = b.node(type, name, size);
    b.edge(parent, "property", "p", ordinal);
    return ordinal;
  }
};

// Builds the model from the builder's JSON and returns its report. A failed load is recorded with
// EXPECT, because ASSERT cannot be used in a function returning a value, and then yields an empty
// string, which equals no expected report and does not parse as JSON.
std::string reportOf(SnapshotBuilder& b) {
  ::testing::internal::CaptureStderr();  // unreachable-node reports
  auto loaded = testing::load(b.json());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  if (!loaded->ok()) return "";
  return *api::extractAndSerializeAggregates(*loaded->model);
}

// Writes one record byte for byte: fixed key order, no spaces. The name goes in as it is, so the
// caller passes it already escaped. The sizes are 64-bit because a class total can exceed what one
// node's 32-bit size holds.
std::string record(const std::string& escapedName, uint32_t count, uint64_t shallow, uint64_t retained) {
  return R"({"constructor":")" + escapedName + R"(","count":)" + std::to_string(count) + R"(,"shallowSize":)" +
         std::to_string(shallow) + R"(,"retainedSize":)" + std::to_string(retained) + "}";
}

std::string oneRecordReport(const std::string& escapedName, uint32_t count, uint64_t shallow, uint64_t retained) {
  return R"({"aggregate":[)" + record(escapedName, count, shallow, retained) + "]}";
}

using Record = std::tuple<std::string, uint32_t, uint32_t, uint32_t>;

// Records in any order, each written exactly as expected.
void expectRecordsInAnyOrder(const std::string& report, const std::multiset<Record>& expected) {
  rapidjson::Document document;
  document.Parse(report.c_str(), report.size());
  // A fatal failure here leaves this function, not the test that called it.
  ASSERT_FALSE(document.HasParseError()) << report;
  ASSERT_TRUE(document.IsObject());
  ASSERT_EQ(document.MemberCount(), 1u);
  ASSERT_TRUE(document.HasMember("aggregate") && document["aggregate"].IsArray()) << report;
  std::multiset<Record> actual;
  std::string rebuilt = R"({"aggregate":[)";
  for (const auto& item : document["aggregate"].GetArray()) {
    ASSERT_TRUE(item.IsObject() && item.HasMember("constructor") && item.HasMember("count") &&
                item.HasMember("shallowSize") && item.HasMember("retainedSize"))
        << report;
    // GetUint needs a value that fits 32 bits, so reports with larger sums are compared as text
    // through `oneRecordReport` instead.
    Record r{item["constructor"].GetString(), item["count"].GetUint(), item["shallowSize"].GetUint(),
             item["retainedSize"].GetUint()};
    // `actual` doubles as the "first record" flag, so the insert has to come after this test.
    if (!actual.empty()) rebuilt += ",";
    // The name was unescaped by the parser and is written back raw, so this helper suits names
    // that need no escaping.
    rebuilt += record(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
    actual.insert(r);
  }
  EXPECT_EQ(actual, expected);
  // The set comparison ignores order; rebuilding the text in the order found also pins down key
  // order, spacing and commas, which parsing alone would let through.
  EXPECT_EQ(report, rebuilt + "]}");
}

// Retained sizes add up the tree below each class: Foo is 3 * 32 = 96 plus the 16 of Bar, 112;
// Window is 10 + 112 + 3 + 8 + 4 = 137. NotOwned hangs from the root by a "property" edge, so it
// has no record.
TEST(Report, ClassesOfASmallModel) {
  Page page;
  const uint32_t window = page.owned("object", "Window", 10);
  const uint32_t foo = page.child(window, "object", "Foo", 32);
  page.child(window, "object", "Foo", 32);
  page.child(window, "object", "Foo", 32);
  page.child(foo, "object", "Bar", 16);
  page.child(window, "hidden", "system / Map", 3);
  page.child(window, "code", "f", 8);
  page.child(window, "array", "", 4);
  page.child(page.root, "object", "NotOwned", 99);
  expectRecordsInAnyOrder(reportOf(page.b), {{"Window", 1, 10, 137},
                                             {"Foo", 3, 96, 112},
                                             {"Bar", 1, 16, 16},
                                             {"(system)", 1, 3, 3},
                                             {"(compiled code)", 1, 8, 8},
                                             {"(array)", 1, 4, 4}});
}

TEST(Report, OneRecordHasNoComma) {
  Page page;
  page.owned("object", "Foo", 32);
  EXPECT_EQ(reportOf(page.b), R"({"aggregate":[{"constructor":"Foo","count":1,"shallowSize":32,"retainedSize":32}]})");
}

TEST(Report, NothingPageOwnedGivesTheEmptyReport) {
  Page page;
  // Attached to the root by "property" rather than "shortcut", so neither Window nor the Foo below
  // it is reported.
  const uint32_t window = page.child(page.root, "object", "Window", 10);
  page.child(window, "object", "Foo", 32);
  EXPECT_EQ(reportOf(page.b), R"({"aggregate":[]})");
}

struct EscapeCase {
  std::string name;
  std::string written;
};

TEST(Report, ClassNamesAreEscaped) {
  // The literal with \x01 is split in two because a hex escape takes all the hex digits that
  // follow: "\x01b" would be the single character 0x1b.
  const std::vector<EscapeCase> cases{
      {"a\"b", R"(a\"b)"},
      {"a\\b", R"(a\\b)"},
      {"a\tb", R"(a\tb)"},
      {"a\x01"
       "b",
       R"(a\u0001b)"},
      {"\b\f\n\r", R"(\b\f\n\r)"},
      {"\x1f", R"(\u001F)"},
      {"a/b\x7f", "a/b\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xff\x80", "\xff\x80"},  // not UTF-8: still copied
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.written);
    // A fresh page for each case, so that the report holds just the one class under test.
    Page page;
    page.owned("object", c.name, 1);
    EXPECT_EQ(reportOf(page.b), oneRecordReport(c.written, 1, 1, 1));
  }
}

TEST(Report, LargestValuesAndSumsPast32Bits) {
  Page big;
  // The largest size a 32-bit node field can hold.
  big.owned("object", "Big", 4294967295u);
  EXPECT_EQ(reportOf(big.b), oneRecordReport("Big", 1, 4294967295u, 4294967295u));

  Page past;
  // Five nodes of 1073741824 make 5368709120, already past 4294967295; the node of 2 brings it to
  // 5368709122. A sum kept in 32 bits would wrap.
  for (int i = 0; i < 5; ++i) past.owned("object", "W", 1073741824u);
  past.owned("object", "W", 2);
  EXPECT_EQ(reportOf(past.b), oneRecordReport("W", 6, 5368709122u, 5368709122u));
}

// An array and an object named "(array)" share the class name; one record
// is published, the one made last in node order.
TEST(Report, OneRecordPerClassName) {
  Page page;
  page.owned("array", "", 5);
  page.owned("object", "(array)", 7);
  // Neither merged nor listed twice: the count is 1 and the size 7, not 2 and 12.
  EXPECT_EQ(reportOf(page.b), oneRecordReport("(array)", 1, 7, 7));
}

// ---- The whole road from a file ----

class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "ovrelin-report-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the real name is known
    // only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first.
    for (const std::string& path : written_) std::remove(path.c_str());
    rmdir(directory_.c_str());
  }

  std::string writePlain(const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    written_.push_back(path);
    return path;
  }
  std::string writeGzip(const std::string& name, const std::string& text) {
    const std::string path = directory_ + "/" + name;
    gzFile file = gzopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // Closing writes out the remaining compressed data and the gzip trailer, so it must precede
    // any reading of the file.
    EXPECT_EQ(gzclose(file), Z_OK);
    written_.push_back(path);
    return path;
  }

  static std::string snapshot() {
    Page page;
    const uint32_t window = page.owned("object", "Window", 10);
    page.child(window, "object", "FooBar", 32);
    return page.b.json();
  }
  // What `snapshot` should report: Window retains its own 10 plus the 32 of FooBar, 42.
  static std::multiset<Record> classes() { return {{"Window", 1, 10, 42}, {"FooBar", 1, 32, 32}}; }

  std::string directory_;
  // Paths for TearDown to delete. A file written without being added here would keep the directory
  // from being removed.
  std::vector<std::string> written_;
};

const char* const kEmptyDocument =
    "A parser error occurred, this could be due to incomplete JSON or an invalid archive.\n"
    "Error: [ The document is empty. ]\nThe error occured at file offset: 0";

TEST_F(ReportFile, PlainFile) {
  const api::Result<std::string> outcome =
      api::aggregateSnapshotFile(writePlain("plain.heapsnapshot", snapshot()), 0, 0, false);
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  expectRecordsInAnyOrder(outcome.value(), classes());
}

TEST_F(ReportFile, GzipFile) {
  const std::string path = writeGzip("compressed.heapsnapshot.gz", snapshot());
  const api::Result<std::string> outcome = api::aggregateSnapshotFile(path, 0, api::kGzipInputFormat, false);
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  expectRecordsInAnyOrder(outcome.value(), classes());
}

TEST_F(ReportFile, VerboseGivesTheSameReport) {
  const std::string path = writePlain("verbose.heapsnapshot", snapshot());
  ::testing::internal::CaptureStderr();
  const api::Result<std::string> outcome = api::aggregateSnapshotFile(path, 0, 0, true);
  // Capture ends before the first ASSERT, which could otherwise return with stderr still
  // redirected.
  const std::string progress = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  expectRecordsInAnyOrder(outcome.value(), classes());
  EXPECT_NE(progress.find("Building edge indexes\n"), std::string::npos) << progress;
}

TEST_F(ReportFile, MaxStringLengthShortensClassNames) {
  const api::Result<std::string> outcome =
      api::aggregateSnapshotFile(writePlain("short.heapsnapshot", snapshot()), 3, 0, false);
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  // A limit of 3 cuts "Window" to "Win" and "FooBar" to "Foo"; counts and sizes stay as in
  // `classes`.
  expectRecordsInAnyOrder(outcome.value(), {{"Win", 1, 10, 42}, {"Foo", 1, 32, 32}});
}

TEST_F(ReportFile, MissingFile) {
  for (uint32_t format : {0u, api::kGzipInputFormat}) {
    SCOPED_TRACE(format);
    // The file is never created. The expected outcome is the parser's error for an empty document,
    // the same with and without the gzip format.
    const api::Result<std::string> outcome =
        api::aggregateSnapshotFile(directory_ + "/missing.heapsnapshot", 0, format, false);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), kEmptyDocument);
  }
}

TEST_F(ReportFile, ModelFailureIsTheOutcome) {
  std::string json = snapshot();
  const std::string fields =
      R"("node_fields":["type","name","id","self_size","edge_count","trace_node_id","detachedness"])";
  // Cuts the seven field names to five, one below the minimum of six. If the text were not found,
  // replace would throw on npos, so the test cannot go on with an unchanged document.
  json.replace(json.find(fields), fields.size(), R"("node_fields":["type","name","id","self_size","edge_count"])");
  const api::Result<std::string> outcome =
      api::aggregateSnapshotFile(writePlain("five-fields.heapsnapshot", json), 0, 0, false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(),
            "ovrelin: \"should have at least 6 node_fields\" at initialize ../src/worker/heap_snapshot:108");
}

}  // namespace
}  // namespace ovrelin
