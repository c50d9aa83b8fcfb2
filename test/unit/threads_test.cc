// The model's steps on more than one thread: every result the same as on
// one, on random graphs and on the real fixture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/api.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// Runs the model's initialization on one snapshot text with one, two and eight threads and demands
// identical results. Each run parses the text afresh, sets the thread count, initializes, and
// copies the derived arrays, sums, report, class lists and stderr text into a plain record that
// outlives the model. The single-threaded record is the reference, so these comparisons show
// agreement between thread counts, not correctness. A last test damages name words before
// initialization and checks that the same error is reported whatever the thread count.
struct Outcome {
  std::string message;
  std::vector<uint32_t> flags;
  std::vector<int32_t> distances;
  std::vector<uint32_t> dominators;
  std::vector<uint64_t> retainedSizes;
  std::vector<uint32_t> firstRetainerIndex;
  std::vector<uint32_t> retainingNodes;
  std::vector<uint32_t> retainingEdges;
  std::vector<uint64_t> statistics;
  std::string report;
  // Keyed by the scope's number followed by the class name, since one class can occur in both
  // scopes.
  std::map<std::string, std::vector<uint32_t>> classObjects;  // every class's objects, in their order
  std::string stderrText;
};

// On failure only the message and the stderr text are filled in, and the other fields stay empty,
// so failing runs can be compared as well.
Outcome initializeWith(const std::string& json, unsigned threads) {
  testing::Parsed parsed = testing::parseJson(json);
  EXPECT_FALSE(parsed.failed) << parsed.message;
  Outcome outcome;
  if (parsed.failed) return outcome;
  snapshot::HeapSnapshotProgress progress;
  progress.verbose = true;
  snapshot::JSHeapSnapshot model(*parsed.record, progress);
  // Must come before initialize(), whose steps are what the thread count is meant to affect.
  model.setThreads(threads);
  ::testing::internal::CaptureStderr();
  // Takes ownership of the raw result pointer.
  std::unique_ptr<MaybeError> result(model.initialize());
  outcome.message = result->message;
  if (!result->failed) {
    outcome.flags = model.flags;
    outcome.distances = model.nodeDistances;
    outcome.dominators = *model.dominatorsTree;
    outcome.retainedSizes = model.retainedSizes;
    outcome.firstRetainerIndex = model.firstRetainerIndex;
    outcome.retainingNodes = model.retainingNodes;
    outcome.retainingEdges = model.retainingEdges;
    const snapshot::Statistics& sums = *model.statistics;
    outcome.statistics = {sums.total,        sums.nonNativeSize, sums.nativeSize, sums.codeSize,
                          sums.jsArraysSize, sums.stringsSize,   sums.systemSize};
    // Made while stderr is still captured, so anything printed here is compared too.
    outcome.report = *api::extractAndSerializeAggregates(model);
    for (Scope scope : {Scope::Page, Scope::All}) {
      const std::unique_ptr<snapshot::Aggregates> classes =
          model.aggregates(false, "allObjects", snapshot::passThruNodeFilter, scope);
      for (const auto& [name, aggregate] : classes->byClassName) {
        outcome.classObjects[std::to_string(static_cast<int>(scope)) + name] = aggregate->nodeIndexes;
      }
    }
  }
  // Reached on success and failure alike, because a capture left open would break the next one.
  outcome.stderrText = ::testing::internal::GetCapturedStderr();
  return outcome;
}

void expectSameOnThreads(const std::string& json) {
  const Outcome alone = initializeWith(json, 1);
  for (unsigned threads : {2u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome many = initializeWith(json, threads);
    EXPECT_EQ(many.message, alone.message);
    EXPECT_EQ(many.flags, alone.flags);
    EXPECT_EQ(many.distances, alone.distances);
    EXPECT_EQ(many.dominators, alone.dominators);
    EXPECT_EQ(many.retainedSizes, alone.retainedSizes);
    EXPECT_EQ(many.firstRetainerIndex, alone.firstRetainerIndex);
    EXPECT_EQ(many.retainingNodes, alone.retainingNodes);
    EXPECT_EQ(many.retainingEdges, alone.retainingEdges);
    EXPECT_EQ(many.statistics, alone.statistics);
    EXPECT_EQ(many.report, alone.report);
    EXPECT_EQ(many.classObjects, alone.classObjects);
    EXPECT_EQ(many.stderrText, alone.stderrText);
  }
}

// A root with page shortcuts, a "(GC roots)" node with sub-roots, and
// random edges of every type among the rest, unreachable nodes included.
std::string randomGraph(std::mt19937& rng) {
  static const char* const kTypes[] = {"property", "element", "internal", "hidden", "context", "weak", "shortcut"};
  SnapshotBuilder b;
  // Between 20 and 419 nodes, so the ordinals 0 to 4 fixed below always exist.
  const uint32_t n = 20 + rng() % 400;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  b.indexEdge(root, "element", 1, gcRoots);
  for (uint32_t i = 0; i < 3; ++i) {
    b.indexEdge(gcRoots, "element", i, b.node("synthetic", "(Sub root " + std::to_string(i) + ")"));
  }
  // Ordinals 0 to 4 are the root, the GC roots and the three sub-roots.
  for (uint32_t ordinal = 5; ordinal < n; ++ordinal) {
    const char* type = rng() % 5 == 0 ? "hidden" : (rng() % 7 == 0 ? "array" : "object");
    // Only 30 class names are used, so classes hold several objects whose order can be compared.
    b.node(type, "C" + std::to_string(rng() % 30), rng() % 100);
  }
  for (uint32_t i = 0; i < 3 * n; ++i) {
    // About a third of the edges are forced to start at the first five nodes, which gives the
    // roots many children.
    const uint32_t from = rng() % 3 == 0 ? rng() % 5 : rng() % n;
    // Targets start at 2, so nothing random points at the root or the GC roots.
    const uint32_t to = 2 + rng() % (n - 2);
    const std::string type = kTypes[rng() % 7];
    // These two types carry a number; the others carry a string name.
    if (type == "element" || type == "hidden") {
      b.indexEdge(from, type, i, to);
    } else {
      b.edge(from, type, "e" + std::to_string(i % 5), to);
    }
  }
  return b.json();
}

TEST(Threads, RandomGraphsGiveTheSameResults) {
  // A fixed seed, with the generator carried on from round to round, so the rounds use different
  // graphs.
  std::mt19937 rng(4242);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    expectSameOnThreads(randomGraph(rng));
  }
}

TEST(Threads, TheFixtureGivesTheSameResults) {
  // A relative path: the test has to run from the directory that contains test/.
  std::ifstream file("test/fixtures/dominator-reproducer.heapsnapshot");
  ASSERT_TRUE(file.good());
  expectSameOnThreads(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

// The name checks, split over node and edge ranges, fail as on one thread:
// a bad node name at the end of the nodes before a bad edge name at the
// start of the edges, and that edge name once the nodes are sound.
TEST(Threads, NameChecksFailAsOnOneThread) {
  SnapshotBuilder b;
  uint32_t previous = b.node("synthetic", "");
  // A chain of 300 nodes, long enough to be split among eight threads.
  for (uint32_t ordinal = 1; ordinal < 300; ++ordinal) {
    const uint32_t next = b.node("object", "C", 8);
    b.edge(previous, "property", "next", next);
    previous = next;
  }
  const std::string json = b.json();
  const char* const kNodeName = "node name should be an index into strings";
  const char* const kEdgeName = "edge name should be an index into strings";
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    for (const bool badNode : {true, false}) {
      // Parsed again for each case, because the words are overwritten below.
      testing::Parsed parsed = testing::parseJson(json);
      ASSERT_FALSE(parsed.failed) << parsed.message;
      snapshot::HeapSnapshotProgress progress;
      snapshot::JSHeapSnapshot model(*parsed.record, progress);
      model.setThreads(threads);
      // The name word of the last node: with 7 words per node, 300 nodes give index 2100 - 7 + 1 =
      // 2094. The value lies far beyond the string list.
      if (badNode) model.nodes[model.nodes.size() - 7 + 1] = 1000000;
      // The name word of the first edge is bad in both cases. With a bad node as well, the node's
      // message must win.
      model.containmentEdges[1] = 1000000;
      std::unique_ptr<MaybeError> result(model.initialize());
      ASSERT_TRUE(result->failed);
      EXPECT_NE(result->message.find(badNode ? kNodeName : kEdgeName), std::string::npos) << result->message;
    }
  }
}

}  // namespace
}  // namespace ovrelin
