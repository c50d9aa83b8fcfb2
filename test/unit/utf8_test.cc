// Replacing what is not UTF-8 as JavaScript's decoder does: one U+FFFD per
// maximal subpart, valid text unchanged; the bytes the reader keeps for a
// lone surrogate escape and for a name cut inside a character; and the JSON
// writer keeping raw bytes unless asked for valid UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "parser/rapidjson_saxparser.h"
#include "reader_support.h"
#include "snapshot_builder.h"
#include "utf8.h"

namespace ovrelin {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string times(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(Utf8, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ASCII", "Window", "Window"},
      {"two bytes", "\xC3\xA9", "\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"the last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"a lone continuation byte", "\x80", kFffd},
      {"continuation bytes", "\x80\xBF\x80", times(kFffd, 3)},
      {"overlong NUL", std::string("\xC0\x80", 2), times(kFffd, 2)},
      {"overlong two bytes", "\xC1\xBF", times(kFffd, 2)},
      {"overlong three bytes", "\xE0\x80\x80", times(kFffd, 3)},
      {"overlong three bytes, highest", "\xE0\x9F\xBF", times(kFffd, 3)},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", times(kFffd, 4)},
      {"a lone low surrogate (\\udc00)", "\xED\xB0\x80", times(kFffd, 3)},
      {"a surrogate pair encoded apart", "\xED\xA0\xBD\xED\xB8\x80", times(kFffd, 6)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", times(kFffd, 4)},
      {"F5", "\xF5\x80\x80\x80", times(kFffd, 4)},
      {"FE and FF", "\xFE\xFF", times(kFffd, 2)},
      {"two bytes cut", "A\xC3", "A" + kFffd},
      {"three bytes cut after two", "\xE2\x82", kFffd},
      {"three bytes cut after one", "\xE2", kFffd},
      {"four bytes cut after three", "\xF0\x9F\x98", kFffd},
      {"cut, then ASCII",
       "\xF0\x9F\x98"
       "A",
       kFffd + "A"},
      {"cut, then a character", "\xE1\x80\xC3\xA9", kFffd + "\xC3\xA9"},
      {"cut, then a new lead", "\xF0\x9F\xF0\x9F\x98\x80", kFffd + "\xF0\x9F\x98\x80"},
      {"mixed",
       "a\xFF"
       "b\xC3\xA9\xE2"
       "c",
       "a" + kFffd + "b\xC3\xA9" + kFffd + "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.valid);
  }
}

// Over random bytes, mostly from the ranges that matter: valid output,
// unchanged when it was valid, the same when cleaned twice.
TEST(Utf8, RandomBytes) {
  std::mt19937 random(7);
  const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 8, '\0');
    for (char& c : bytes) c = static_cast<char>(interesting[random() % sizeof(interesting)]);
    const std::string valid = toValidUtf8(bytes);
    ASSERT_TRUE(isValidUtf8(valid));
    ASSERT_EQ(toValidUtf8(valid), valid);
    ASSERT_EQ(isValidUtf8(bytes), valid == bytes);
  }
}

// The reader keeps what RapidJSON decodes: a lone low surrogate escape as
// its three-byte encoding, and a name cut by maxStringLength inside a
// character as its first bytes.
TEST(Utf8, BytesTheReaderKeeps) {
  testing::SnapshotBuilder b;
  b.node("synthetic", "");
  std::string json = b.json();
  const size_t strings = json.find(R"("strings":[)") + 11;
  json.insert(strings, R"("lone\udc00","A\u00e9",)");
  for (const uint32_t maxStringLength : {0u, 2u}) {
    std::istringstream input(json);
    auto r = testing::runReader<parser::RapidJsonSaxSnapshot>(input, maxStringLength);
    ASSERT_FALSE(r.failed()) << r.message();
    const parser::StringList& kept = *r.record().strings;
    if (maxStringLength == 0) {
      EXPECT_EQ(std::string(kept[0]), "lone\xED\xB0\x80");
      EXPECT_EQ(std::string(kept[1]), "A\xC3\xA9");
    } else {
      EXPECT_EQ(std::string(kept[0]), "lo");
      EXPECT_EQ(std::string(kept[1]), "A\xC3");
    }
  }
}

TEST(Utf8, WriterKeepsRawBytesUnlessAsked) {
  const std::string name =
      "Foo\xED\xB0\x80"
      "Bar\xC3";
  for (const bool validUtf8 : {false, true}) {
    rapidjson::StringBuffer buffer;
    json::JsonWriter writer(buffer, validUtf8 ? json::Strings::ValidUtf8 : json::Strings::AsRead);
    writer.writeString(name);
    const std::string expected = validUtf8 ? "\"Foo" + times(kFffd, 3) + "Bar" + kFffd + "\"" : "\"" + name + "\"";
    EXPECT_EQ(std::string(buffer.GetString(), buffer.GetSize()), expected);
  }
}

TEST(Utf8, TerminalSafeShowsWhatATerminalActsOn) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Plain name (x) \xC3\xA9", "Plain name (x) \xC3\xA9"},
      {"a\x1B[2J\nb\rc\x07", "a\\u{1b}[2J\\u{a}b\\u{d}c\\u{7}"},
      {"del\x7F c1\xC2\x85\xC2\x9F", "del\\u{7f} c1\\u{85}\\u{9f}"},
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9",
       "\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202e}\\u{2066}\\u{2069}"},
      // Neighbours of the bidirectional controls stay.
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"},
      {"cut\xC3", "cut" + kFffd},
      {"lone\xED\xB0\x80", "lone" + times(kFffd, 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace ovrelin
