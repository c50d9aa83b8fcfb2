// The gzip reader: the same record and messages as the plain reader over
// the decompressed text, the member header rules, and every damaged input
// ending as an early end of text. Inputs are compressed here with zlib,
// headers written by hand where the flags matter.
#include <gtest/gtest.h>

#include <zlib.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "reader_support.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace parser {
namespace {

const char kParserErrorPrefix[] =
    "A parser error occurred, this could be due to incomplete JSON or an invalid archive.\nError: [ ";

std::string parserError(const std::string& text, uint64_t offset) {
  return kParserErrorPrefix + text + " ]\nThe error occured at file offset: " + std::to_string(offset);
}

const char kMissCommaOrBracket[] = "Missing a comma or ']' after an array element.";

uint64_t errorOffset(const std::string& message) { return std::stoull(message.substr(message.rfind(": ") + 2)); }

template <typename Reader>
using Parse = testing::ReaderParse<Reader>;

template <typename Reader>
Parse<Reader> runOn(std::istream& input, uint32_t maxStringLength) {
  return testing::runReader<Reader>(input, maxStringLength);
}

Parse<RapidJsonSaxSnapshot> runPlain(const std::string& json, uint32_t maxStringLength = 0) {
  std::istringstream input(json);
  return runOn<RapidJsonSaxSnapshot>(input, maxStringLength);
}

std::string describe(const Snapshot& s);

// Every gzip read here is made twice: inflating on the parser's thread and
// on one of its own ahead of it, which must end the same to the byte.
// `checked`: as the host programs read.
Parse<RapidJsonSaxSnapshotZlib> runGzip(const std::string& bytes, uint32_t maxStringLength = 0, bool checked = false) {
  auto readWith = [&](unsigned threads) {
    std::istringstream input(bytes);
    return testing::runConfiguredReader<RapidJsonSaxSnapshotZlib>(input, maxStringLength, [&](auto& reader) {
      reader.setThreads(threads);
      reader.setCheckedInput(checked);
    });
  };
  auto alone = readWith(1);
  auto ahead = readWith(2);
  EXPECT_EQ(ahead.failed(), alone.failed());
  EXPECT_EQ(ahead.message(), alone.message());
  EXPECT_EQ(ahead.diagnostics, alone.diagnostics);
  if (!alone.failed() && !ahead.failed()) {
    EXPECT_EQ(describe(ahead.record()), describe(alone.record()));
  }
  return alone;
}

std::string describe(const Snapshot& s) {
  std::ostringstream out;
  auto numbers = [&out](const char* name, const std::vector<uint32_t>& list) {
    out << name << ":";
    for (uint32_t n : list) out << " " << n;
    out << "\n";
  };
  auto texts = [&out](const char* name, const StringList& list) {
    out << name << ":";
    for (const char* text : list) out << " [" << text << "]";
    out << "\n";
  };
  numbers("edges", *s.edges);
  numbers("nodes", *s.nodes);
  numbers("samples", *s.samples);
  texts("strings", *s.strings);
  numbers("traceFunctionInfos", *s.traceFunctionInfos);
  out << "counts: " << s.nodeCount << " " << s.edgeCount << " " << s.traceFunctionCount << "\n";
  texts("nodeFields", *s.nodeFields);
  texts("nodeTypes.first", *s.metaNodeTypes->first);
  texts("nodeTypes.second", *s.metaNodeTypes->second);
  texts("edgeFields", *s.edgeFields);
  texts("edgeTypes.first", *s.metaEdgeTypes->first);
  texts("edgeTypes.second", *s.metaEdgeTypes->second);
  texts("traceFunctionInfoFields", *s.traceFunctionInfoFields);
  texts("traceNodeFields", *s.traceNodeFields);
  texts("sampleFields", *s.sampleFields);
  return out.str();
}

// ---- Building compressed input ----

struct Deflated {
  std::string data;
  std::vector<size_t> pieceEnds;  // compressed length after each piece
};

// Raw deflate data of the pieces, with a sync flush after each piece, so a
// cut at a piece's end leaves exactly the text before it decodable.
Deflated rawDeflate(const std::vector<std::string>& pieces) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Deflated out;
  std::vector<unsigned char> chunk(64 * 1024);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    z.avail_in = static_cast<uInt>(pieces[i].size());
    int status = Z_OK;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      out.data.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    out.pieceEnds.push_back(out.data.size());
  }
  deflateEnd(&z);
  return out;
}

std::string littleEndian32(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

enum HeaderFlag : unsigned { kText = 0x01, kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10 };

// A member header; the extra field is longer than 255 bytes and holds NULs
// and the magic bytes, so only its stated length can skip it.
std::string gzipHeader(unsigned flags) {
  std::string header = {'\x1F', '\x8B', '\x08', static_cast<char>(flags), '\x12', '\x34', '\x56',
                        '\x78', '\x02', '\x03'};
  if (flags & kExtra) {
    std::string extra;
    for (int i = 0; i < 300; ++i) extra += static_cast<char>(i % 3 == 0 ? 0 : (i % 2 ? 0x1F : 0x8B));
    header += static_cast<char>(extra.size() & 0xFF);
    header += static_cast<char>(extra.size() >> 8);
    header += extra;
  }
  if (flags & kName) header += std::string("heap-1.heapsnapshot\0", 20);
  if (flags & kComment) header += std::string("taken before the leak\0", 22);
  if (flags & kHeaderCrc) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>((crc >> 8) & 0xFF);
  }
  return header;
}

std::string gzipTrailer(const std::string& text, uint32_t crcChange = 0) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return littleEndian32(static_cast<uint32_t>(crc) ^ crcChange) + littleEndian32(static_cast<uint32_t>(text.size()));
}

std::string gzipMember(const std::string& text, unsigned flags = 0) {
  return gzipHeader(flags) + rawDeflate({text}).data + gzipTrailer(text);
}

// How many bytes raw deflate data can give before it ends or breaks off.
size_t inflatableLength(const std::string& raw) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  std::vector<unsigned char> chunk(64 * 1024);
  size_t total = 0;
  int status = Z_OK;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_SYNC_FLUSH);
    total += chunk.size() - z.avail_out;
  } while (status == Z_OK && z.avail_out == 0);
  inflateEnd(&z);
  return total;
}

// Big enough for several 4 KiB input and output windows and more than one
// 64 KiB block of text, and little redundancy, so the compressed form is
// long too.
std::string largeDocument(int objects = 3000) {
  ovrelin::testing::SnapshotBuilder b;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const uint32_t root = b.node("synthetic", "");
  for (int i = 0; i < objects; ++i) {
    const uint32_t node = b.node("object", "Class" + std::to_string(next() % 100000), next() % 1000);
    b.edge(root, "property", "p" + std::to_string(next()), node);
  }
  return b.json();
}

std::string smallDocument() {
  ovrelin::testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 24);
  b.edge(root, "shortcut", "window", window).samples({5, 2});
  return b.json();
}

// Position just after the second number of "nodes".
size_t inNodes(const std::string& json) {
  const size_t start = json.find(R"("nodes":[)") + 9;
  return json.find(',', start) + 2;
}

// ---- Tests ----

TEST(GzipSnapshotReader, SameResultAsThePlainFile) {
  const std::string large = largeDocument();
  ASSERT_GT(large.size(), 64u * 1024);
  struct Case {
    std::string name;
    std::string json;
    uint32_t maxStringLength;
  };
  const std::vector<Case> cases = {
      {"large", large, 0},
      {"large, strings cut to 5", large, 5},
      {"small", smallDocument(), 0},
      {"shape error", R"({"nodes":[0,1.5]})", 0},
      {"cut short", R"({"nodes":[0,1)", 0},
      {"text after root", smallDocument() + " x", 0},
      {"missing section", R"({"snapshot":{}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gz = testing::zlibGzip(c.json);
    auto plain = runPlain(c.json, c.maxStringLength);
    auto inflated = runGzip(gz, c.maxStringLength);
    EXPECT_EQ(inflated.failed(), plain.failed());
    EXPECT_EQ(inflated.message(), plain.message());
    EXPECT_EQ(inflated.diagnostics, plain.diagnostics);
    if (!plain.failed() && !inflated.failed()) {
      EXPECT_EQ(describe(inflated.record()), describe(plain.record()));
    }
  }
  ASSERT_GT(testing::zlibGzip(large).size(), 3u * 4096);
}

TEST(GzipSnapshotReader, HeaderFieldsAreSkipped) {
  const std::string json = smallDocument();
  const std::string expected = describe(runPlain(json).record());
  const std::string body = rawDeflate({json}).data + gzipTrailer(json);
  for (unsigned flags = 0; flags < 32; ++flags) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    auto r = runGzip(gzipHeader(flags) + body);
    ASSERT_FALSE(r.failed()) << r.message();
    EXPECT_EQ(describe(r.record()), expected);
  }
}

// Without the magic bytes the data is taken as raw deflate from its first
// byte; with another method or reserved flags, from just after the flags.
TEST(GzipSnapshotReader, UnrecognisedHeaderStartsTheDataEarly) {
  const std::string json = smallDocument();
  const std::string expected = describe(runPlain(json).record());
  const std::string raw = rawDeflate({json}).data;
  ASSERT_NE(raw[0], '\x1F');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no header", raw},
      {"method 7", std::string("\x1F\x8B\x07\x00", 4) + raw},
      {"reserved flag", std::string("\x1F\x8B\x08\x20", 4) + raw},
      {"reserved and extra flags", std::string("\x1F\x8B\x08\xE4", 4) + raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto r = runGzip(c.second);
    ASSERT_FALSE(r.failed()) << r.message();
    EXPECT_EQ(describe(r.record()), expected);
  }
}

// The parse fails where the decodable text ends; the offset counts
// decompressed characters.
TEST(GzipSnapshotReader, CutInTheData) {
  const std::string json = smallDocument();
  const size_t cut = inNodes(json);
  const Deflated pieces = rawDeflate({json.substr(0, cut), json.substr(cut)});
  auto exact = runGzip(gzipHeader(0) + pieces.data.substr(0, pieces.pieceEnds[0]));
  EXPECT_EQ(exact.message(), parserError(kMissCommaOrBracket, cut));
  EXPECT_EQ(exact.diagnostics, "");

  const std::string large = largeDocument();
  const std::string raw = rawDeflate({large}).data;
  // Without its last byte the data may still decode in full.
  for (size_t kept : {size_t{0}, size_t{1}, raw.size() / 4, raw.size() / 2, raw.size() * 9 / 10, raw.size() - 1}) {
    SCOPED_TRACE("compressed bytes kept: " + std::to_string(kept));
    auto r = runGzip(gzipHeader(kName) + raw.substr(0, kept));
    const size_t decodable = inflatableLength(raw.substr(0, kept));
    // The whole text, but not the whole member.
    if (decodable == large.size()) {
      EXPECT_EQ(r.message(), parserError(kGzipCrcMismatch, large.size()));
      continue;
    }
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.message().rfind(kParserErrorPrefix, 0), 0u) << r.message();
    EXPECT_EQ(errorOffset(r.message()), decodable);
  }
}

// Members are read one after another, as zcat reads them, wherever the
// document is split; empty members and zero padding after the last one
// change nothing.
TEST(GzipSnapshotReader, MembersAreReadOneAfterAnother) {
  const std::string json = largeDocument();
  const std::string expected = describe(runPlain(json).record());
  const size_t cut = inNodes(json);
  std::string everyKilobyte;
  for (size_t at = 0; at < json.size(); at += 1000) everyKilobyte += testing::zlibGzip(json.substr(at, 1000));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"split in the nodes", gzipMember(json.substr(0, cut)) + gzipMember(json.substr(cut), kName | kHeaderCrc)},
      {"one member per kilobyte", everyKilobyte},
      {"empty members around", gzipMember("") + testing::zlibGzip(json) + gzipMember("") + gzipMember("\n ")},
      {"zero padding", testing::zlibGzip(json) + std::string(5000, '\0')},
      {"split, then zero padding",
       gzipMember(json.substr(0, cut)) + gzipMember(json.substr(cut)) + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto r = runGzip(c.second);
    ASSERT_FALSE(r.failed()) << r.message();
    EXPECT_EQ(describe(r.record()), expected);
  }
}

// A trailer that does not match its member and bytes after the last member
// fail where they are met, in characters of text; a member cut short or
// corrupt keeps the JSON parser's message when the text stops in the middle
// of the document, and fails as a CRC mismatch when it does not. Damage
// found after a text that fails on its own does not hide that failure.
TEST(GzipSnapshotReader, DamageFailsWithItsMessage) {
  const std::string json = smallDocument();
  const size_t cut = inNodes(json);
  const std::string head = gzipHeader(0) + rawDeflate({json}).data;
  auto member = [](const std::string& text, uint32_t crcChange) {
    return gzipHeader(0) + rawDeflate({text}).data + gzipTrailer(text, crcChange);
  };
  const std::string first = gzipMember(json.substr(0, cut));
  const std::string second = gzipMember(json.substr(cut));
  const Deflated secondCut = rawDeflate({std::string(), json.substr(cut)});
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong CRC", member(json, 0x00010000), parserError(kGzipCrcMismatch, json.size())},
      {"wrong length", head + gzipTrailer(json).substr(0, 4) + littleEndian32(7),
       parserError(kGzipLengthMismatch, json.size())},
      {"length of another member", head + gzipTrailer(json).substr(0, 4) + littleEndian32(json.size() + (1u << 20)),
       parserError(kGzipLengthMismatch, json.size())},
      {"wrong CRC in the first of two", member(json.substr(0, cut), 1) + second, parserError(kGzipCrcMismatch, cut)},
      {"wrong CRC in the second of two", first + member(json.substr(cut), 0x80000000),
       parserError(kGzipCrcMismatch, json.size())},
      {"no trailer", head, parserError(kGzipCrcMismatch, json.size())},
      {"half a length", head + gzipTrailer(json).substr(0, 6), parserError(kGzipLengthMismatch, json.size())},
      {"trailing text", testing::zlibGzip(json) + "garbage", parserError(kGzipTrailingBytes, json.size())},
      {"trailing text between members", first + "x" + second, parserError(kGzipTrailingBytes, cut)},
      {"a magic byte only", testing::zlibGzip(json) + "\x1F", parserError(kGzipTrailingBytes, json.size())},
      {"a member header cut short", testing::zlibGzip(json) + std::string("\x1F\x8B\x08", 3),
       parserError(kGzipTrailingBytes, json.size())},
      {"a member of another method",
       testing::zlibGzip(json) + std::string("\x1F\x8B\x07\x00", 4) + rawDeflate({" "}).data,
       parserError(kGzipTrailingBytes, json.size())},
      {"zero padding, then text", testing::zlibGzip(json) + std::string(3, '\0') + "x",
       parserError(kGzipTrailingBytes, json.size())},
      // The parser stops at a NUL byte; the rest of the member is still checked.
      {"wrong CRC after a NUL", member(json + std::string(1, '\0') + "after", 2),
       parserError(kGzipCrcMismatch, json.size() + 6)},
      {"second member cut short", first + gzipHeader(0) + secondCut.data.substr(0, secondCut.pieceEnds[0]),
       parserError(kMissCommaOrBracket, cut)},
      {"a member of text after the root", testing::zlibGzip(json) + gzipMember("\n not a snapshot"),
       parserError("The document root must not be followed by other values.", json.size() + 2)},
      {"wrong CRC after text after the root", member(json + " x", 4),
       parserError("The document root must not be followed by other values.", json.size() + 1)},
      {"wrong CRC after a shape error", member(R"({"nodes":[0,"x"]})", 4),
       "Snapshot Property: nodes should have no String.\n"},
      {"wrong CRC of a document missing a section", member(R"({"snapshot":{}})", 4), parserError(kGzipCrcMismatch, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runGzip(c.bytes);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.message(), c.message);
  }
}

// Inflating ahead of the parser over many of its blocks, with the input cut
// or a byte of it changed at random places: the same outcome as inflating
// on the parser's thread (runGzip compares the two).
TEST(GzipSnapshotReader, ReadAheadOfDamagedInput) {
  const std::string json = largeDocument(60000);
  ASSERT_GT(json.size(), 4u * 256 * 1024);
  const std::string gz = testing::zlibGzip(json);
  EXPECT_FALSE(runGzip(gz).failed());
  std::mt19937 rng(2024);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t at = 10 + rng() % (gz.size() - 10);
    std::string changed = gz;
    changed[at] = static_cast<char>(changed[at] ^ (1 + rng() % 255));
    EXPECT_TRUE(runGzip(changed).failed());
    EXPECT_TRUE(runGzip(gz.substr(0, at)).failed());
  }
}

TEST(GzipSnapshotReader, RawDeflateDataIsNotChecked) {
  const std::string json = smallDocument();
  auto r = runGzip(rawDeflate({json}).data + "anything after it");
  ASSERT_FALSE(r.failed()) << r.message();
}

// Files written by the gzip command, concatenated as `cat a.gz b.gz` does
// and damaged in their trailers; both gzip readers must agree with
// `gzip -t` on what is sound, and fail damage with its message.
class GzipCommandFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("gzip --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip command";
    std::string pattern = ::testing::TempDir() + "ovrelin-gzip-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    if (!directory_.empty()) std::system(("rm -rf '" + directory_ + "'").c_str());
  }

  // `text` compressed by `gzip <flags>`, read back.
  std::string gzip(const std::string& text, const std::string& flags) {
    const std::string path = directory_ + "/part" + std::to_string(files_++);
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(std::system(("gzip " + flags + " '" + path + "'").c_str()), 0);
    return contents(path + ".gz");
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether `gzip -t` finds `bytes` sound (a warning counts as not).
  bool gzipAccepts(const std::string& bytes) {
    const std::string path = directory_ + "/tested.gz";
    std::ofstream(path, std::ios::binary) << bytes;
    return std::system(("gzip -t '" + path + "' 2> /dev/null").c_str()) == 0;
  }

  std::string directory_;
  int files_ = 0;
};

TEST_F(GzipCommandFiles, ReadLikeGzip) {
  const std::string json = largeDocument();
  const size_t cut = inNodes(json);
  const std::string whole = gzip(json, "-9");
  const std::string named = gzip(json, "-1 -n");
  const std::string first = gzip(json.substr(0, cut), "");
  const std::string concatenated = first + gzip(json.substr(cut, 70000), "-n") + gzip(json.substr(cut + 70000), "-9");
  auto changed = [](std::string bytes, size_t fromEnd, char change) {
    bytes[bytes.size() - fromEnd] ^= change;
    return bytes;
  };
  std::string firstCrcFlipped = concatenated;
  firstCrcFlipped[first.size() - 6] ^= 0x40;
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // empty: reads as the plain text
  };
  const std::vector<Case> cases = {
      {"gzip -9", whole, ""},
      {"gzip -1 -n", named, ""},
      {"cat of three", concatenated, ""},
      {"zero padding", whole + std::string(512, '\0'), ""},
      {"a CRC byte flipped", changed(whole, 8, 0x01), parserError(kGzipCrcMismatch, json.size())},
      {"a CRC byte flipped in the first of three", firstCrcFlipped, parserError(kGzipCrcMismatch, cut)},
      {"the length changed", changed(whole, 4, 0x10), parserError(kGzipLengthMismatch, json.size())},
      {"trailing garbage", whole + "garbage\n", parserError(kGzipTrailingBytes, json.size())},
      {"cut in the trailer", whole.substr(0, whole.size() - 3), parserError(kGzipLengthMismatch, json.size())},
  };
  const std::string expected = describe(runPlain(json).record());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gzipAccepts(c.bytes), c.message.empty());
    std::istringstream strictInput(c.bytes);
    std::istringstream lenientInput(c.bytes);
    auto strict = runOn<RapidJsonSaxSnapshotZlib>(strictInput, 0);
    auto lenient = runOn<RapidJsonSaxSnapshotZlibLenient>(lenientInput, 0);
    for (const auto* r : {&strict.result, &lenient.result}) {
      if (c.message.empty()) {
        ASSERT_FALSE((*r)->failed) << (*r)->message;
        EXPECT_EQ(describe(*(*r)->value), expected);
      } else {
        EXPECT_EQ((*r)->message, c.message);
      }
    }
  }
}

// Checked, as the host programs read, what the plain reading lets by is
// damage: the header's CRC, an unknown method or reserved flags, a header
// cut short, input without the magic bytes, data that is no deflate data.
// Unchecked, each reads as before.
TEST(GzipSnapshotReader, CheckedInputNamesDamagedHeadersAndData) {
  const std::string json = smallDocument();
  const std::string damaged = "The gzip data is damaged.";
  const std::string raw = rawDeflate({json}).data;
  std::string wrongHeaderCrc = gzipMember(json, kHeaderCrc | kName);
  wrongHeaderCrc[10 + 20] ^= 0x01;  // the CRC's low byte, after the name
  const size_t cut = inNodes(json);
  const Deflated pieces = rawDeflate({json.substr(0, cut), json.substr(cut)});
  std::string corrupt = gzipHeader(0) + pieces.data + gzipTrailer(json);
  // Block type 3 is reserved: the data breaks off where the cut was.
  corrupt[10 + pieces.pieceEnds[0]] = static_cast<char>(0x07);
  const struct {
    const char* name;
    std::string bytes;
    std::string checked;  // the message read as the host programs read
    bool readsUnchecked;
  } cases[] = {
      {"header CRC right", gzipMember(json, kHeaderCrc | kName | kExtra | kComment), "", true},
      {"header CRC wrong", wrongHeaderCrc, parserError(damaged, 0), true},
      {"method 7", std::string("\x1F\x8B\x07\x00", 4) + raw, parserError(damaged, 0), true},
      {"reserved flag", std::string("\x1F\x8B\x08\x20", 4) + raw, parserError(damaged, 0), true},
      {"header cut short", std::string("\x1F\x8B\x08\x00\x01\x02\x03", 7), parserError(damaged, 0), false},
      {"raw deflate data, no header", raw, parserError(damaged, 0), true},
      {"plain text", json, parserError(damaged, 0), false},
      {"corrupt data", corrupt, parserError(damaged, cut), false},
      // Cut short, the text says where it stopped, as before.
      {"data cut short", gzipHeader(0) + pieces.data.substr(0, pieces.pieceEnds[0]),
       parserError(kMissCommaOrBracket, cut), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runGzip(c.bytes, 0, true);
    EXPECT_EQ(r.message(), c.checked);
    EXPECT_EQ(runGzip(c.bytes).failed(), !c.readsUnchecked);
  }
  std::istringstream input(corrupt);
  EXPECT_EQ(api::readSnapshot(input, 0, true, true, 0, nullptr, false, 1, true).kind(), FailureKind::GzipDamaged);
}

TEST(GzipSnapshotReader, EmptyFile) {
  auto r = runGzip("");
  EXPECT_EQ(r.message(), parserError("The document is empty.", 0));
  EXPECT_EQ(r.diagnostics, "");
}

// Plain text is inflated as if it were deflate data; what RapidJSON then
// sees depends on the bytes.
TEST(GzipSnapshotReader, PlainJsonIsNotRecognised) {
  auto r = runGzip(smallDocument());
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.message().rfind(kParserErrorPrefix, 0), 0u) << r.message();
}

}  // namespace
}  // namespace parser
}  // namespace ovrelin
