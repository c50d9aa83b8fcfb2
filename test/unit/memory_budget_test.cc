// The memory budget of the streaming readers: a read fails with its message
// as soon as the arrays and texts it keeps would pass the budget, whatever
// the header claims, and a read within the budget is the same as without.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../fuzz/targets.h"
#include "api/analysed_snapshot.h"
#include "generated_stream.h"
#include "json/json_writer.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "queries/class_queries.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

std::string budgetMessage(uint64_t bytes) {
  return "ovrelin: the snapshot needs more than the memory budget of " + std::to_string(bytes) + " bytes";
}

using testing::GeneratedText;

// A document whose header claims one node and whose "nodes" array holds
// `zeros` numbers 0 (two characters each).
std::string headOfNodes() {
  return std::string(R"({"snapshot":{)") + testing::defaultMeta() +
         R"(,"node_count":1,"edge_count":0,"trace_function_count":0},"nodes":[)";
}

// The gzip form of headOfNodes() and `zeros` numbers, compressed as they
// are made, so the text never exists whole: a few hundred KB of file for
// hundreds of MB of text.
std::string gzipBomb(uint64_t zeros) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::string chunk(1 << 20, '\0');
  auto feed = [&](const std::string& text, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(headOfNodes(), Z_NO_FLUSH);
  std::string zeroes;
  for (int i = 0; i < (1 << 19); ++i) zeroes += "0,";
  for (uint64_t fed = 0; fed < zeros; fed += 1 << 19) feed(zeroes, Z_NO_FLUSH);
  feed("0]}", Z_FINISH);
  deflateEnd(&z);
  return out;
}

template <typename Reader>
std::unique_ptr<Maybe<parser::Snapshot>> readWithBudget(const std::string& bytes, uint64_t budget,
                                                        uint32_t maxStringLength = 0) {
  std::istringstream input(bytes);
  auto reader = std::make_unique<Reader>(input, maxStringLength);
  reader->setMemoryBudget(budget);
  std::unique_ptr<Maybe<parser::Snapshot>> parsed(reader->parse());
  if (!parsed->failed) reader.release();  // the result owns it
  return parsed;
}

// 3.6 MB of gzip that expands to a billion numbers would take 4 GB of nodes:
// with a budget of 8 MB the read stops after a few MB of text.
TEST(MemoryBudget, GzipBombStopsAtTheBudget) {
  constexpr uint64_t kBudget = 8u << 20;
  const std::string bomb = gzipBomb(uint64_t{64} << 20);  // 128 MB of text
  ASSERT_LT(bomb.size(), 1u << 20);
  for (const bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "strict");
    const auto parsed = lenient ? readWithBudget<parser::RapidJsonSaxSnapshotZlibLenient>(bomb, kBudget)
                                : readWithBudget<parser::RapidJsonSaxSnapshotZlib>(bomb, kBudget);
    EXPECT_TRUE(parsed->failed);
    EXPECT_EQ(parsed->message, budgetMessage(kBudget));
  }
}

TEST(MemoryBudget, EveryArrayAndTheTextsCount) {
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "7,";
  std::string longStrings;
  for (int i = 0; i < 300; ++i) longStrings += "\"" + std::string(1000, 'a' + i % 26) + "\",";
  const std::string tail = R"("edges":[],"samples":[],"trace_function_infos":[],"strings":[)";
  struct Case {
    std::string name;
    std::string json;
  };
  const std::string head = headOfNodes() + "0],";
  const std::vector<Case> cases = {
      {"nodes", headOfNodes() + many + "0]," + tail + "\"\"]}"},
      {"edges", head + R"("edges":[)" + many + R"(0],"samples":[],"trace_function_infos":[],"strings":[""]})"},
      {"samples", head + R"("edges":[],"samples":[)" + many + R"(0],"trace_function_infos":[],"strings":[""]})"},
      {"strings", head + tail + longStrings + "\"\"]}"},
  };
  constexpr uint64_t kBudget = 200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readWithBudget<parser::RapidJsonSaxSnapshot>(c.json, kBudget)->message, budgetMessage(kBudget));
    EXPECT_EQ(readWithBudget<parser::RapidJsonSaxSnapshotLenient>(c.json, kBudget)->message, budgetMessage(kBudget));
    EXPECT_EQ(readWithBudget<parser::RapidJsonSaxSnapshotZlib>(fuzz::gzipText(c.json), kBudget)->message,
              budgetMessage(kBudget));
    EXPECT_EQ(readWithBudget<parser::RapidJsonSaxSnapshot>(c.json, 0)->message, "");
    EXPECT_FALSE(readWithBudget<parser::RapidJsonSaxSnapshot>(c.json, 4 * kBudget)->failed);
  }
  // Strings cut by maxStringLength count as kept.
  EXPECT_FALSE(readWithBudget<parser::RapidJsonSaxSnapshot>(cases[3].json, kBudget, 10)->failed);
}

// A small page snapshot, and its text with `inserted` (pieces of text, each
// repeated) put in as the first key's entry of the top-level object.
std::string smallPage() {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "shortcut", "window", b.node("object", "Window", 24));
  return b.json();
}
std::vector<std::pair<std::string, uint64_t>> withEntry(std::vector<std::pair<std::string, uint64_t>> inserted) {
  const std::string page = smallPage();
  inserted.insert(inserted.begin(), {"{", 1});
  inserted.emplace_back(",", 1);
  inserted.emplace_back(page.substr(1), 1);
  return inserted;
}

template <typename Reader>
struct BudgetedRead {
  std::unique_ptr<Maybe<parser::Snapshot>> parsed;
  uint64_t peak = 0;       // what the reader held at the most, as it counts
  uint64_t delivered = 0;  // characters of the text it took
};

template <typename Reader>
BudgetedRead<Reader> readGenerated(std::vector<std::pair<std::string, uint64_t>> pieces, uint64_t budget,
                                   uint32_t maxStringLength = 0) {
  GeneratedText text(std::move(pieces));
  std::istream input(&text);
  auto reader = std::make_unique<Reader>(input, maxStringLength);
  reader->setMemoryBudget(budget);
  BudgetedRead<Reader> read;
  read.parsed.reset(reader->parse());
  read.peak = reader->peakHeldBytes();
  read.delivered = text.delivered();
  if (!read.parsed->failed) reader.release();  // the result owns it
  return read;
}

// A skipped value is dropped as it is read: 32 MB of it under an unknown
// key, as one string, as many strings and keys, or nested, read within a
// budget of 1 MiB, holding no more of it than the budget counts.
TEST(MemoryBudget, SkippedValuesAreDroppedAsTheyAreRead) {
  constexpr uint64_t kBudget = 1u << 20;
  const std::string kilobyte(1024, 'x');
  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, uint64_t>>>> cases = {
      {"one string", {{"\"future\":\"", 1}, {kilobyte, 32 * 1024}, {"\"", 1}}},
      {"strings in an array", {{"\"future\":[\"\"", 1}, {",\"" + kilobyte + "\"", 32 * 1024}, {"]", 1}}},
      {"a long key in objects",
       {{"\"future\":{\"a\":[{\"", 1}, {kilobyte, 32 * 1024}, {"\":\"\\u00e9\"}],\"b\":null}", 1}}},
  };
  const std::string expected = fuzz::canonical(fuzz::analyse(smallPage(), fuzz::Reader::kPlain, 0)->outcome);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const auto read = readGenerated<parser::RapidJsonSaxSnapshotLenient>(withEntry(c.second), kBudget);
    ASSERT_FALSE(read.parsed->failed) << read.parsed->message;
    EXPECT_GT(read.delivered, uint64_t{32} << 20);
    EXPECT_LE(read.peak, kBudget);
    EXPECT_LT(read.peak, uint64_t{64} << 10);
    // Without a budget, as well.
    EXPECT_FALSE(readGenerated<parser::RapidJsonSaxSnapshotLenient>(withEntry(c.second), 0).parsed->failed);
  }
}

// A string is counted as it grows: an entry of "strings", a key, a field
// name of 64 MB is refused once it passes a budget of 4 MiB, long before
// it has been read whole; cut by the string limit, an entry of "strings"
// keeps only its share and reads.
TEST(MemoryBudget, AStringIsCountedAsItGrows) {
  constexpr uint64_t kBudget = 4u << 20;
  const std::string kilobyte(1024, 's');
  const auto longText = [&](const std::string& before, const std::string& after) {
    return std::vector<std::pair<std::string, uint64_t>>{{before, 1}, {kilobyte, 64 * 1024}, {after, 1}};
  };
  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, uint64_t>>>> cases = {
      {"an entry of strings", withEntry(longText("\"strings\":[\"", "\"]"))},
      {"a key", withEntry(longText("\"", "\":1"))},
      {"a node field", withEntry(longText("\"snapshot\":{\"meta\":{\"node_fields\":[\"", "\"]}}"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    for (const bool lenient : {false, true}) {
      const auto read = lenient ? readGenerated<parser::RapidJsonSaxSnapshotLenient>(c.second, kBudget).parsed
                                : readGenerated<parser::RapidJsonSaxSnapshot>(c.second, kBudget).parsed;
      EXPECT_EQ(read->message, budgetMessage(kBudget));
    }
    const auto read = readGenerated<parser::RapidJsonSaxSnapshot>(c.second, kBudget);
    EXPECT_LE(read.peak, kBudget);
    EXPECT_LT(read.delivered, 2 * kBudget);
  }
  // The whole document, the long entry last of the strings it has.
  const std::string page = smallPage();
  const size_t end = page.rfind("]}");
  const std::vector<std::pair<std::string, uint64_t>> entry = {
      {page.substr(0, end) + ",\"", 1}, {kilobyte, 64 * 1024}, {"\"" + page.substr(end), 1}};
  const auto cut = readGenerated<parser::RapidJsonSaxSnapshot>(entry, kBudget, 16);
  ASSERT_FALSE(cut.parsed->failed) << cut.parsed->message;
  EXPECT_EQ(std::string(cut.parsed->value->strings->back()), std::string(16, 's'));
  EXPECT_LT(cut.peak, uint64_t{64} << 10);
}

// Each growth counts the block it asks for and the one it leaves, which
// lives on while the numbers are copied over: a header that claims too few
// nodes makes the list grow step by step, and the read holds no more than
// its budget at any step. So a list grown that way reaches about half the
// budget: 2^19 words (2 MiB) from 2^18 takes 3 MiB of a budget of 4 MiB;
// the next step would take 6.
TEST(MemoryBudget, AGrowthCountsTheBlockItLeaves) {
  constexpr uint64_t kBudget = 4u << 20;
  const struct {
    uint64_t numbers;
    bool reads;
  } cases[] = {{100000, true}, {500000, true}, {600000, false}, {2000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numbers) + " numbers");
    const std::vector<std::pair<std::string, uint64_t>> pieces = {
        {headOfNodes(), 1},
        {"0,", c.numbers - 1},
        {R"(0],"edges":[],"samples":[],"trace_function_infos":[],"strings":[""]})", 1}};
    const auto read = readGenerated<parser::RapidJsonSaxSnapshot>(pieces, kBudget);
    EXPECT_LE(read.peak, kBudget);
    EXPECT_EQ(read.parsed->message, c.reads ? "" : budgetMessage(kBudget));
  }
}

// The parser's stack of open arrays and objects counts too: ten million of
// them in a skipped value stop at the budget.
TEST(MemoryBudget, DeepNestingCountsTheParsersStack) {
  constexpr uint64_t kBudget = 1u << 20;
  const auto read = readGenerated<parser::RapidJsonSaxSnapshotLenient>(
      withEntry({{"\"future\":", 1}, {"[", 10000000}, {"]", 10000000}}), kBudget);
  EXPECT_EQ(read.parsed->message, budgetMessage(kBudget));
  EXPECT_LE(read.peak, kBudget);
  // Nested a little, it reads.
  const auto shallow = readGenerated<parser::RapidJsonSaxSnapshotLenient>(
      withEntry({{"\"future\":", 1}, {"[", 1000}, {"]", 1000}}), kBudget);
  EXPECT_FALSE(shallow.parsed->failed) << shallow.parsed->message;
}

// Each text counts the block the heap gives it: a hundred thousand empty
// strings take 4 MB, not 100 KB.
TEST(MemoryBudget, EmptyStringsCountTheirHeapBlocks) {
  const auto read = readGenerated<parser::RapidJsonSaxSnapshot>(
      withEntry({{"\"strings\":[\"\"", 1}, {",\"\"", 100000}, {"]", 1}}), 3u << 20);
  EXPECT_EQ(read.parsed->message, budgetMessage(3u << 20));
}

// The header's counts reserve no more than the budget allows; a truthful
// header within the budget still reserves the whole array at once.
TEST(MemoryBudget, HeaderClaimsReserveWithinTheBudget) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  for (int i = 0; i < 1000; ++i) b.edge(root, "property", "p", b.node("object", "Foo", 8));
  const std::string json = b.json();
  const uint64_t nodeWords = 1001 * testing::SnapshotBuilder::kFieldsPerNode;
  const auto ample = readWithBudget<parser::RapidJsonSaxSnapshot>(json, 1u << 20);
  ASSERT_FALSE(ample->failed) << ample->message;
  EXPECT_EQ(ample->value->nodes->capacity(), nodeWords);

  // The claim would take 28 KB of nodes: the budget leaves less, and the
  // numbers then fail the read, not the claim.
  const auto tight = readWithBudget<parser::RapidJsonSaxSnapshot>(json, 20000);
  EXPECT_EQ(tight->message, budgetMessage(20000));
}

// The budget through the host programs' read options, on a file.
TEST(MemoryBudget, ReadOptionsCarryIt) {
  std::string pattern = ::testing::TempDir() + "ovrelin-budget-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string path = pattern + "/bomb.heapsnapshot.gz";
  std::ofstream(path, std::ios::binary) << gzipBomb(uint64_t{16} << 20);
  api::ReadOptions options;
  options.gzip = api::GzipChoice::Yes;
  options.maxMemory = 4u << 20;
  const api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(path, options);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.message(), budgetMessage(4u << 20));
  EXPECT_EQ(loaded.kind(), FailureKind::MemoryBudget);
  std::remove(path.c_str());
  rmdir(pattern.c_str());
}

// The chunked steps' scratch for each thread counts in the budget: a budget
// with room for the model but not for their threads' scratch gets fewer
// threads, down to the one that needs none, and the same results. A
// thread count asked for past 8 gets 8.
TEST(MemoryBudget, ThreadsGetTheirScratchWithinIt) {
  std::string pattern = ::testing::TempDir() + "ovrelin-threads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string path = pattern + "/wide.heapsnapshot";
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 10);
  b.edge(root, "shortcut", "window", window);
  for (int i = 0; i < 20000; ++i) b.edge(window, "property", "p", b.node("object", "Foo", 8));
  std::ofstream(path) << b.json();

  auto loadWith = [&](uint64_t maxMemory, unsigned threads) {
    api::ReadOptions options;
    options.maxMemory = maxMemory;
    options.threads = threads;
    return api::AnalysedSnapshot::load(path, options);
  };
  auto report = [](api::AnalysedSnapshot& snapshot) {
    return json::toJson(queries::classes(snapshot, Scope::All), true);
  };
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> unbounded = loadWith(0, 256);
  ASSERT_TRUE(unbounded.ok()) << unbounded.message();
  EXPECT_EQ(unbounded.value()->model().threads(), 8u);
  const std::string expected = report(*unbounded.value());

  // The least budget that loads at all leaves room for one thread only.
  uint64_t low = 1;
  uint64_t high = 64u << 20;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (loadWith(middle, 8).ok()) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> tight = loadWith(low, 8);
  ASSERT_TRUE(tight.ok());
  EXPECT_EQ(tight.value()->model().threads(), 1u);
  EXPECT_EQ(report(*tight.value()), expected);
  // Room for a few threads' scratch gives some of them.
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> some = loadWith(low + (low >> 2), 8);
  ASSERT_TRUE(some.ok());
  EXPECT_GT(some.value()->model().threads(), 1u);
  EXPECT_LT(some.value()->model().threads(), 8u);
  EXPECT_EQ(report(*some.value()), expected);
  std::remove(path.c_str());
  rmdir(pattern.c_str());
}

}  // namespace
}  // namespace ovrelin
