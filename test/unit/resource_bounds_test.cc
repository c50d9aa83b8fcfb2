// Inputs that claim or hold more than they should: header counts that lie,
// a string table of many empty strings, nesting as deep as the input goes,
// a chain of nodes as long as the graph, self sizes of 2^32 - 1. Nothing may
// allocate for a claim the input cannot back, recurse once per level or per
// node, or read past an array (the sanitizer build watches that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "../fuzz/targets.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using fuzz::Reader;

std::string pageJson() {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 40);
  const uint32_t foo = b.node("object", "Foo", 32);
  b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
  b.edge(window, "property", "foo", foo);
  return b.json();
}

std::string withHeaderCounts(std::string json, const std::string& nodeCount, const std::string& edgeCount) {
  for (const auto& field : {std::make_pair(std::string("\"node_count\":"), nodeCount),
                            std::make_pair(std::string("\"edge_count\":"), edgeCount)}) {
    const size_t at = json.find(field.first) + field.first.size();
    json.replace(at, json.find(',', at) - at, field.second);
  }
  return json;
}

// The capacity a reader gave the nodes and edges lists.
template <typename ReaderType>
std::pair<size_t, size_t> reservedWords(const std::string& bytes) {
  std::istringstream input(bytes);
  auto reader = std::make_unique<ReaderType>(input, 0);
  std::unique_ptr<Maybe<parser::Snapshot>> parsed(reader->parse());
  if (parsed->failed) {
    ADD_FAILURE() << parsed->message;
    return {0, 0};
  }
  reader.release();  // the result owns it
  return {parsed->value->nodes->capacity(), parsed->value->edges->capacity()};
}

// A header may claim four billion nodes: capacity follows the input's size
// (plain: a number takes two characters; gzip: 16 numbers per compressed
// byte, ten times what real snapshots hold), and the report is the same as
// with a truthful header.
TEST(ResourceBounds, HeaderCountsReserveNoMoreThanTheInputCanHold) {
  const std::string truthful = pageJson();
  const std::string lying = withHeaderCounts(truthful, "4294967295", "4294967295");
  const std::string lyingGzip = fuzz::gzipText(lying);

  const auto plain = reservedWords<parser::RapidJsonSaxSnapshot>(lying);
  EXPECT_LE(plain.first, lying.size() / 2);
  EXPECT_LE(plain.second, lying.size() / 2);
  const auto gzip = reservedWords<parser::RapidJsonSaxSnapshotZlib>(lyingGzip);
  EXPECT_LE(gzip.first, lyingGzip.size() * 16);
  EXPECT_LE(gzip.second, lyingGzip.size() * 16);

  const std::string expected = fuzz::analyse(truthful, Reader::kPlain, 0)->outcome.text;
  ASSERT_EQ(expected.substr(0, 13), "{\"aggregate\":");
  EXPECT_EQ(fuzz::analyse(lying, Reader::kPlain, 0)->outcome.text, expected);
  EXPECT_EQ(fuzz::analyse(lyingGzip, Reader::kGzip, 0)->outcome.text, expected);
}

// A truthful header still reserves the whole arrays at once.
TEST(ResourceBounds, TruthfulHeaderCountsReserveTheArrays) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  for (int i = 0; i < 2000; ++i) b.edge(root, "property", "p", b.node("object", "Foo", 16));
  const std::string json = b.json();
  const auto gzip = reservedWords<parser::RapidJsonSaxSnapshotZlib>(fuzz::gzipText(json));
  EXPECT_EQ(gzip.first, 2001u * testing::SnapshotBuilder::kFieldsPerNode);
  EXPECT_EQ(gzip.second, 2000u * 3);
}

// Nesting as deep as the input: the streaming readers fail or skip, the
// whole-document reader finds nothing; none recurses per level.
TEST(ResourceBounds, DeepNestingDoesNotRecurse) {
  constexpr size_t kDepth = 1000000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  for (size_t level = 0; level < kDepth / 10; ++level) objects += "{\"nodes\":";
  objects += "1" + std::string(kDepth / 10, '}');
  const std::string unknownKey = "{\"x\":" + arrays + "}";
  const struct {
    const char* name;
    std::string bytes;
    Reader reader;
    const char* message;
  } cases[] = {
      {"arrays, plain", arrays, Reader::kPlain, "Unknown array"},
      {"arrays, gzip", fuzz::gzipText(arrays), Reader::kGzip, "Unknown array"},
      {"objects, plain", objects, Reader::kPlain, "Snapsthot JSON parser: cannot exit past the root object"},
      {"arrays under an unknown key, lenient", unknownKey, Reader::kPlainLenient,
       "Supplied snapshot is missing snapshot node"},
      {"arrays under an unknown key, lenient gzip", fuzz::gzipText(unknownKey), Reader::kGzipLenient,
       "Supplied snapshot is missing snapshot node"},
      {"arrays, whole document", arrays, Reader::kDocument,
       "ovrelin: \"should have at least 6 node_fields\" at initialize ../src/worker/heap_snapshot:108"},
      {"objects, whole document", objects, Reader::kDocument,
       "ovrelin: \"should have at least 6 node_fields\" at initialize ../src/worker/heap_snapshot:108"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fuzz::Outcome outcome = fuzz::analyse(c.bytes, c.reader, 0)->outcome;
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, c.message);
  }
}

// A string table of many empty strings costs one small block each and is
// reported like any other.
TEST(ResourceBounds, ManyEmptyStrings) {
  std::string json = pageJson();
  std::string empties;
  for (int i = 0; i < 300000; ++i) empties += "\"\",";
  json.insert(json.size() - 2, "," + empties.substr(0, empties.size() - 1));
  ASSERT_EQ(json.substr(json.size() - 2), "]}");  // the strings come last
  EXPECT_EQ(fuzz::analyse(json, Reader::kPlain, 0)->outcome.text,
            fuzz::analyse(pageJson(), Reader::kPlain, 0)->outcome.text);
}

// The walks keep their own stacks: a chain of nodes as long as the graph.
TEST(ResourceBounds, LongChainsDoNotRecurse) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  uint32_t previous = b.node("object", "Link", 8);
  b.edge(root, "shortcut", "head", previous);
  for (int i = 1; i < 200000; ++i) {
    const uint32_t next = b.node("object", "Link", 8);
    b.edge(previous, "property", "next", next);
    previous = next;
  }
  EXPECT_EQ(fuzz::analyse(b.json(), Reader::kPlain, 0)->outcome.text,
            R"({"aggregate":[{"constructor":"Link","count":200000,"shallowSize":1600000,"retainedSize":1600000}]})");
}

// The reports of unreachable nodes on standard error name every node, so a
// long name shared by many nodes would make them far larger than the file:
// each name is cut at 4096 bytes (more than V8 ever writes for a name).
TEST(ResourceBounds, ReportsCutLongRepeatedNames) {
  const std::string longName(20000, 'L');
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "shortcut", "window", b.node("object", "Window", 8));
  for (int pair = 0; pair < 200; ++pair) {
    // Held by each other only: "Still found" by the post-order.
    const uint32_t a = b.node("object", longName, 8);
    const uint32_t c = b.node("object", longName, 8);
    b.edge(a, "property", longName, c).edge(c, "property", longName, a);
  }
  for (int orphan = 0; orphan < 200; ++orphan) {
    // Held by nothing: reported with their retainers when verbose.
    b.edge(b.node("object", longName, 8), "property", longName, 1);
  }
  const std::string json = b.json();
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    ::testing::internal::CaptureStderr();
    auto loaded = testing::load(json, true, verbose);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
    EXPECT_NE(printed.find("Still found 400 unreachable nodes in heap snapshot:"), std::string::npos);
    EXPECT_EQ(printed.find("nodes have only weak retainers") != std::string::npos, verbose);
    size_t longest = 0;
    for (size_t start = 0, end; start < printed.size(); start = end + 1) {
      end = printed.find('\n', start);
      if (end == std::string::npos) end = printed.size();
      longest = std::max(longest, end - start);
    }
    EXPECT_GE(longest, 4096u);
    EXPECT_LT(longest, 4096u * 4);  // a weak line holds a node and its retainer
  }
}

// Self sizes of 2^32 - 1 add up past 32 bits, as every size of the model does.
TEST(ResourceBounds, LargestSelfSizesAddUpExactly) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 40);
  const uint32_t big = b.node("object", "Big", 0xFFFFFFFFu);
  const uint32_t other = b.node("object", "Big", 0xFFFFFFFFu);
  b.edge(root, "shortcut", "window", window).edge(window, "property", "a", big).edge(window, "property", "b", other);
  const fuzz::Outcome outcome = fuzz::analyse(b.json(), Reader::kPlain, 0)->outcome;
  EXPECT_EQ(fuzz::canonical(outcome),
            "constructor=Big;count=2;shallowSize=8589934590;retainedSize=8589934590;\n"
            "constructor=Window;count=1;shallowSize=40;retainedSize=8589934630;\n");
}

}  // namespace
}  // namespace ovrelin
