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
