// What a read and the model allocate, held to what a memory budget counts
// for them: the reader's accounting over inputs that push each of its
// lists and texts to the budget, and graph::modelBytesBeyondRecord (with
// threadScratchBytes for threads) over graphs of every shape, measured by
// counting the heap's blocks through operator new, which this test binary
// replaces.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "api/api.h"
#include "generated_stream.h"
#include "graph/pipeline.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "snapshot_builder.h"
#include "worker/js_heap_snapshot.h"

namespace {

// Sum of malloc_usable_size over the blocks that allocate() handed out and release() has not taken
// back. Atomic because some shapes build the model on 4 or 8 threads.
std::atomic<int64_t> allocatedBytes{0};
// High-water mark of allocatedBytes; a test sets it to the current total just before the stretch
// it measures.
std::atomic<int64_t> peakBytes{0};

// Counts the block's usable size rather than the size asked for, because release() gets only a
// pointer and has to subtract exactly the same amount. A request for 0 bytes becomes 1, since
// operator new may not return null.
void* allocate(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const int64_t now = allocatedBytes += static_cast<int64_t>(malloc_usable_size(block));
  int64_t peak = peakBytes.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has stored one at least as high: with now 120 and peak 100, a rival's 130 makes the exchange
  // fail, and 120 > 130 ends the loop.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void release(void* block) {
  if (block == nullptr) return;
  allocatedBytes -= static_cast<int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

struct Shape {
  const char* name;
  uint32_t nodes;
  // Holds for the root too, so 60000 nodes with 5 edges each make 300000 edges.
  uint32_t edgesPerNode;
  // How node k's edges choose their targets.
  enum { Chain, Star, Random, Unreachable } kind;
};

// Adds the nodes first and then the edges node by node, taking k as the ordinal that node() gave.
// The seed is fixed, so a shape yields the same document on each run.
std::string snapshotOf(const Shape& shape) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  for (uint32_t k = 1; k < shape.nodes; ++k) b.node("object", "C" + std::to_string(k % 50), 16);
  uint64_t seed = 88172645463325252ull;
  // A xorshift step; the state must not be 0, which would stay 0, and below must be above 0 for
  // the remainder.
  const auto random = [&seed](uint32_t below) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<uint32_t>(seed % below);
  };
  for (uint32_t k = 0; k < shape.nodes; ++k) {
    for (uint32_t e = 0; e < shape.edgesPerNode; ++e) {
      uint32_t to = 0;
      switch (shape.kind) {
        // The first edges form one ring: in a chain of 100000 nodes with one edge each, the last
        // is 99999 steps from the root and links back to 0.
        case Shape::Chain: to = e == 0 ? (k + 1) % shape.nodes : random(shape.nodes); break;
        case Shape::Star: to = k == root ? 1 + random(shape.nodes - 1) : random(shape.nodes); break;
        case Shape::Random: to = random(shape.nodes); break;
        // Nodes 2 and up point at the root but nothing points at them, so they cannot be reached
        // from it.
        case Shape::Unreachable: to = k == root ? 1 : root; break;
      }
      b.edge(k, k == root && e == 0 ? "shortcut" : "property", "p" + std::to_string(e % 7), to);
    }
  }
  return b.json();
}

class ModelPeak : public ::testing::TestWithParam<std::pair<Shape, unsigned>> {};

TEST_P(ModelPeak, StaysWithinWhatTheBudgetCounts) {
  const Shape& shape = GetParam().first;
  const unsigned threads = GetParam().second;
  std::istringstream input(snapshotOf(shape));
  api::Result<std::unique_ptr<parser::Snapshot>> read = api::readSnapshot(input, 0, false, true);
  ASSERT_TRUE(read.ok()) << read.message();
  const parser::Snapshot& record = *read.value();
  // nodes is one flat list of words, so 700000 words at 7 fields a node are 100000 nodes.
  const uint64_t nodeCount = record.nodes->size() / record.nodeFields->size();
  const uint64_t edgeCount = record.edges->size() / record.edgeFields->size();
  const uint64_t recordBytes = parser::heldBytes(record);
  const uint64_t counted = recordBytes + graph::modelBytesBeyondRecord(nodeCount, edgeCount, record.strings->size()) +
                           graph::threadScratchBytes(threads, nodeCount, record.strings->size() + 15);

  const int64_t before = allocatedBytes.load();
  // Drops the read's own peak, so what follows measures the model alone. The record is already
  // part of before, which is why recordBytes is added back to the difference.
  peakBytes = before;
  {
    snapshot::HeapSnapshotProgress progress;
    snapshot::JSHeapSnapshot model(*read.value(), progress);
    model.setThreads(threads);
    std::unique_ptr<MaybeError> initialized(model.initialize());
    ASSERT_FALSE(initialized->failed) << initialized->message;
  }
  // The record held its arrays before the model took them over.
  const uint64_t peak = static_cast<uint64_t>(peakBytes.load() - before) + recordBytes;
  EXPECT_LE(peak, counted) << shape.name << ": " << nodeCount << " nodes, " << edgeCount << " edges";
  // And, with one thread, counts not much more than it needs.
  if (threads == 1) {
    // The multiplication comes first to lose little to integer division; a count of 1000 asks for
    // a peak of at least 700.
    EXPECT_GE(peak, counted * 7 / 10) << shape.name;
  }
}

// A read under a budget allocates no more than the budget, besides its
// fixed buffers (the input block), whatever in the input grows: a skipped
// value, a long text, a list that outgrows its header's claim, many small
// texts, many small lists.
TEST(ReadPeak, StaysWithinTheBudget) {
  // Together with the fixed buffers this lets the heap grow by 2228224 bytes; the shortest input,
  // with its million pieces of 3 bytes, is already longer.
  constexpr uint64_t kBudget = 2u << 20;
  constexpr uint64_t kFixedBuffers = 128u << 10;
  const std::string meta = std::string(R"({"snapshot":{)") + testing::defaultMeta() + R"(,"node_count":1},)";
  const std::string rest = R"("edges":[],"samples":[],"trace_function_infos":[],"strings":[""]})";
  const std::string kilobyte(1024, 'k');
  const struct {
    const char* name;
    // Each text with its number of repeats: {",7", 4000000} after "[0" gives a list of 4000001
    // numbers.
    std::vector<std::pair<std::string, uint64_t>> pieces;
  } cases[] = {
      {"a skipped string", {{meta + R"("future":")", 1}, {kilobyte, 16 * 1024}, {"\",\"nodes\":[]," + rest, 1}}},
      {"a long entry of strings", {{meta + R"("strings":[")", 1}, {kilobyte, 16 * 1024}, {"\"]}", 1}}},
      {"nodes past the header's count", {{meta + R"("nodes":[0)", 1}, {",7", 4000000}, {"]," + rest, 1}}},
      {"many empty strings", {{meta + R"("strings":["")", 1}, {R"(,"")", 1000000}, {"]}", 1}}},
      {"many node fields", {{R"({"snapshot":{"meta":{"node_fields":["f")", 1}, {R"(,"f")", 1000000}, {"]}}}", 1}}},
      {"a deep trace tree",
       {{R"({"snapshot":{"meta":{"trace_node_fields":["id","children"]}},"trace_tree":[1)", 1},
        {",[1", 3000000},
        {"]", 3000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::GeneratedText text(c.pieces);
    std::istream input(&text);
    auto reader = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, 0);
    reader->setMemoryBudget(kBudget);
    // Taken once the reader and the input stream exist, so their own objects are not in the
    // difference.
    const int64_t before = allocatedBytes.load();
    peakBytes = before;
    std::unique_ptr<Maybe<parser::Snapshot>> parsed(reader->parse());
    const uint64_t peak = static_cast<uint64_t>(peakBytes.load() - before);
    EXPECT_LE(peak, kBudget + kFixedBuffers) << parsed->message;
    EXPECT_LE(reader->peakHeldBytes(), kBudget);
    if (!parsed->failed) reader.release();
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ModelPeak,
                         ::testing::Values(std::make_pair(Shape{"chain", 100000, 1, Shape::Chain}, 1u),
                                           std::make_pair(Shape{"chain with more edges", 100000, 3, Shape::Chain}, 1u),
                                           std::make_pair(Shape{"star", 100000, 2, Shape::Star}, 1u),
                                           std::make_pair(Shape{"random", 60000, 5, Shape::Random}, 1u),
                                           std::make_pair(Shape{"dense", 5000, 60, Shape::Random}, 1u),
                                           std::make_pair(Shape{"unreachable", 100000, 1, Shape::Unreachable}, 1u),
                                           std::make_pair(Shape{"random on threads", 60000, 5, Shape::Random}, 4u),
                                           std::make_pair(Shape{"chain on threads", 100000, 2, Shape::Chain}, 8u)),
                         [](const ::testing::TestParamInfo<std::pair<Shape, unsigned>>& info) {
                           std::string name = info.param.first.name;
                           // gtest accepts only letters, digits and underscores in a parameter's
                           // name, and each must be unique: "random on threads" becomes
                           // random_on_threads.
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace ovrelin
