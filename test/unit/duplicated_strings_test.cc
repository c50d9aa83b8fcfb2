// The duplicated strings: grouped by text and size, the largest waste first,
// concatenated and sliced strings left out, the scope and the limits, and
// the texts cut for showing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_writer.h"
#include "queries/duplicated_strings.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

struct Row {
  std::string value;
  uint32_t count;
  uint64_t size;
  uint64_t wasted;

  bool operator==(const Row& other) const {
    return value == other.value && count == other.count && size == other.size && wasted == other.wasted;
  }
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.value << " x" << row.count << ", " << row.size << " B, wasted " << row.wasted << "}";
}

// The page's window holds three "hello" of 24 bytes, two of 32 (a two-byte
// copy, say), a lone "alone", three concatenated and two sliced strings;
// four "xy" hang off the root by a property edge, outside the page.
class DuplicatedStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnapshotBuilder b;
    const uint32_t root = b.node("synthetic", "");
    const uint32_t window = b.node("object", "Window", 10);
    b.edge(root, "shortcut", "window", window);
    const auto hold = [&](uint32_t holder, const std::string& type, const std::string& text, uint32_t size) {
      b.edge(holder, "property", "p" + std::to_string(b.stringIndex(text)) + "_" + std::to_string(size),
             b.node(type, text, size));
    };
    for (int copy = 0; copy < 3; ++copy) hold(window, "string", "hello", 24);
    for (int copy = 0; copy < 2; ++copy) hold(window, "string", "hello", 32);
    hold(window, "string", "alone", 24);
    for (int copy = 0; copy < 3; ++copy) hold(window, "concatenated string", "(concatenated string)", 32);
    for (int copy = 0; copy < 2; ++copy) hold(window, "sliced string", "(sliced string)", 32);
    const uint32_t loose = b.node("object", "Loose", 8);
    b.edge(root, "property", "loose", loose);
    for (int copy = 0; copy < 4; ++copy) hold(loose, "string", "xy", 16);
    loaded_ = testing::loadOk(b);
  }

  std::vector<Row> rows(Scope scope, uint32_t minCount, uint32_t limit) {
    const auto result = queries::duplicatedStrings(*loaded_->model, scope, minCount, limit);
    EXPECT_TRUE(result.ok());
    std::vector<Row> found;
    for (const queries::DuplicatedString& entry : result.value().strings) {
      found.push_back({entry.value, entry.count, entry.size, entry.wasted});
    }
    return found;
  }

  std::unique_ptr<testing::Loaded> loaded_;
};

TEST_F(DuplicatedStringsTest, GroupsByTextAndSizeTheLargestWasteFirst) {
  struct Case {
    Scope scope;
    uint32_t minCount;
    uint32_t limit;
    std::vector<Row> expected;
  };
  // "xy" and the small "hello" waste 48 bytes each: more copies first.
  const Row xy{"xy", 4, 16, 48}, small{"hello", 3, 24, 48}, large{"hello", 2, 32, 32}, alone{"alone", 1, 24, 0};
  const std::vector<Case> cases{
      {Scope::All, 2, 0, {xy, small, large}},
      {Scope::Page, 2, 0, {small, large}},
      {Scope::All, 3, 0, {xy, small}},
      {Scope::All, 2, 2, {xy, small}},
      {Scope::Page, 0, 0, {small, large, alone}},
      {Scope::Page, 1, 1, {small}},
      {Scope::All, 5, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << scopeName(c.scope) << " min " << c.minCount << " limit " << c.limit);
    EXPECT_EQ(rows(c.scope, c.minCount, c.limit), c.expected);
  }
}

TEST_F(DuplicatedStringsTest, JsonHasTheValueCountSizeAndWastedOfEachAndTheScope) {
  const auto result = queries::duplicatedStrings(*loaded_->model, Scope::Page, 3, 0);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(json::toJson(result.value(), json::Strings::ValidUtf8),
            R"({"strings":[{"value":"hello","count":3,"size":24,"wasted":48}],"scope":"page"})");
}

// Three groups of every scope: 3 records and 12 bytes of text, which the
// answer counts at 3 * 1024 + 12 * 8 bytes; two of them fit in less.
TEST_F(DuplicatedStringsTest, AnAnswerPastTheLimitsFailsBeforeItsTextsAreCopied) {
  api::AnswerLimits tight;
  tight.budget = 1u << 20;
  tight.room = 3 * api::kAnswerBytesPerRecord + 12 * api::kAnswerBytesPerTextByte - 1;
  api::AnswerLimits shortText;
  shortText.longestText = 3 * api::kLeastJsonPerRecord - 1;
  const auto refused = [&](const api::AnswerLimits& limits, uint32_t limit) {
    const auto result = queries::duplicatedStrings(*loaded_->model, Scope::All, 2, limit, limits);
    return result.ok() ? std::string() : result.message();
  };
  EXPECT_EQ(refused(tight, 0), "ovrelin: the answer needs more memory than the budget of 1048576 bytes leaves for it");
  EXPECT_EQ(refused(shortText, 0), "ovrelin: the report is longer than the longest JavaScript string");
  EXPECT_EQ(refused(tight, 2), "");
  EXPECT_EQ(refused(shortText, 2), "");
}

TEST(DuplicatedStrings, AModelNotAnalysedAnswersNothing) {
  SnapshotBuilder b;
  b.node("synthetic", "");
  const auto loaded = testing::load(b.json(), false);
  const auto result = queries::duplicatedStrings(*loaded->model, Scope::All, 2, 0);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.kind(), FailureKind::NotAnalysed);
}

TEST(DuplicatedStrings, TextsAreCutAtTwoHundredCodePointsAndMadeValid) {
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes, one code point
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string replacement = "\xEF\xBF\xBD";
  const auto times = [](const std::string& text, size_t count) {
    std::string result;
    for (size_t at = 0; at < count; ++at) result += text;
    return result;
  };
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"", ""},
      {times("a", 200), times("a", 200)},
      {times("a", 201), times("a", 200) + ellipsis},
      {times(euro, 200), times(euro, 200)},
      {times(emoji, 250), times(emoji, 200) + ellipsis},
      {times("a", 5000), times("a", 200) + ellipsis},
      // Each ill-formed byte is one U+FFFD, as JavaScript reads it, and counts as one.
      {"\xFF" + times("b", 199), replacement + times("b", 199)},
      {"\xFF" + times("b", 200), replacement + times("b", 199) + ellipsis},
      // A character cut short at the end of a long text is past what is shown.
      {times(emoji, 202) + "\xF0\x9F", times(emoji, 200) + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(queries::shownText(c.text.c_str()), c.shown);
  }
}

}  // namespace
}  // namespace ovrelin
