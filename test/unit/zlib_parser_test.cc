// The gzip reader: the same record and messages as the plain reader over
// the decompressed text, the member header rules, and every damaged input
// ending as an early end of text. Inputs are compressed here with zlib,
// headers written by hand where the flags matter.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "parser/rapidjson_saxparser.h"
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

uint64_t errorOffset(const std::string& message) {
  return std::stoull(message.substr(message.rfind(": ") + 2));
}

template <typename Reader>
using Parse = testing::ReaderParse<Reader>;

template <typename Reader>
Parse<Reader> runOn(std::istream& input, uint32_t maxStringLength) {
  return testing::runReader<Reader>(input, maxStringLength);
}

Parse<RapidJsonSaxSnapshotZlib> runGzip(const std::string& bytes, uint32_t maxStringLength = 0) {
  std::istringstream input(bytes);
  return runOn<RapidJsonSaxSnapshotZlib>(input, maxStringLength);
}

Parse<RapidJsonSaxSnapshot> runPlain(const std::string& json, uint32_t maxStringLength = 0) {
  std::istringstream input(json);
  return runOn<RapidJsonSaxSnapshot>(input, maxStringLength);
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
  std::string header = {'\x1F', '\x8B', '\x08', static_cast<char>(flags), '\x12', '\x34', '\x56', '\x78', '\x02',
                        '\x03'};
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
std::string largeDocument() {
  ovrelin::testing::SnapshotBuilder b;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const uint32_t root = b.node("synthetic", "");
  for (int i = 0; i < 3000; ++i) {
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
  // Without its last byte the data may still decode in full, and then parse.
  for (size_t kept : {size_t{0}, size_t{1}, raw.size() / 4, raw.size() / 2, raw.size() * 9 / 10, raw.size() - 1}) {
    SCOPED_TRACE("compressed bytes kept: " + std::to_string(kept));
    auto r = runGzip(gzipHeader(kName) + raw.substr(0, kept));
    const size_t decodable = inflatableLength(raw.substr(0, kept));
    if (decodable == large.size()) {
      EXPECT_FALSE(r.failed()) << r.message();
      continue;
    }
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.message().rfind(kParserErrorPrefix, 0), 0u) << r.message();
    EXPECT_EQ(errorOffset(r.message()), decodable);
  }
}

TEST(GzipSnapshotReader, OnlyTheFirstMemberIsRead) {
  const std::string json = smallDocument();
  const std::string expected = describe(runPlain(json).record());
  const std::string second = gzipMember("not a snapshot");
  std::istringstream input(gzipMember(json) + second);
  auto r = runOn<RapidJsonSaxSnapshotZlib>(input, 0);
  ASSERT_FALSE(r.failed()) << r.message();
  EXPECT_EQ(describe(r.record()), expected);
  // Reading stops where the deflate data ends, before the unread trailer.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(input), {}), gzipTrailer(json) + second);

  // A document split over two members reads as cut short.
  const size_t cut = inNodes(json);
  auto split = runGzip(gzipMember(json.substr(0, cut)) + gzipMember(json.substr(cut)));
  EXPECT_EQ(split.message(), parserError(kMissCommaOrBracket, cut));
}

TEST(GzipSnapshotReader, TrailerIsNotChecked) {
  const std::string json = smallDocument();
  const std::string expected = describe(runPlain(json).record());
  const std::string head = gzipHeader(0) + rawDeflate({json}).data;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wrong CRC", head + gzipTrailer(json, 0x00010000)},
      {"wrong size", head + gzipTrailer(json).substr(0, 4) + littleEndian32(7)},
      {"no trailer", head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto r = runGzip(c.second);
    ASSERT_FALSE(r.failed()) << r.message();
    EXPECT_EQ(describe(r.record()), expected);
  }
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
