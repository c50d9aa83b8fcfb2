// Edge indexes and the reverse graph of retainer slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

constexpr uint32_t F = SnapshotBuilder::kFieldsPerNode;
constexpr uint32_t E = 3;  // words per edge

std::string numberList(const std::vector<uint32_t>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) out += (i ? "," : "") + std::to_string(words[i]);
  return out + "]";
}

// A document from raw words (property edges name string 0).
std::string document(const std::string& meta, const std::vector<uint32_t>& nodes, const std::vector<uint32_t>& edges) {
  std::ostringstream out;
  out << R"({"snapshot":{)" << meta << R"(},"nodes":)" << numberList(nodes) << R"(,"edges":)" << numberList(edges)
      << R"(,"trace_function_infos":[],"samples":[],"strings":["","A"]})";
  return out.str();
}

std::string document(const std::vector<uint32_t>& nodes, const std::vector<uint32_t>& edges) {
  return document(testing::defaultMeta(), nodes, edges);
}

// A seven-word object node with `edgeCount` edges.
std::vector<uint32_t> nodeWords(uint32_t edgeCount) { return {3, 1, 1, 0, edgeCount, 0, 0}; }

std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Node 0 -> 1, 0 -> 2, 1 -> 2.
TEST(Retainers, ThreeNodeExample) {
  SnapshotBuilder b;
  const uint32_t n0 = b.node("synthetic", "");
  const uint32_t n1 = b.node("object", "A");
  const uint32_t n2 = b.node("object", "B");
  b.edge(n0, "property", "a", n1).edge(n0, "property", "b", n2).edge(n1, "property", "b", n2);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  const auto& m = *loaded->model;
  EXPECT_EQ(m.firstEdgeIndexes, (std::vector<uint32_t>{0, 2 * E, 3 * E, 3 * E}));
  EXPECT_EQ(m.firstRetainerIndex, (std::vector<uint32_t>{0, 0, 1, 3}));
  // Node 2's first slot holds the later edge in the array: node 1's.
  EXPECT_EQ(m.retainingNodes, (std::vector<uint32_t>{0, 1 * F, 0}));
  EXPECT_EQ(m.retainingEdges, (std::vector<uint32_t>{0, 2 * E, 1 * E}));
}

// Node 1 and the last node are referenced by nobody; node 1 and node 2 have
// no edges.
TEST(Retainers, UnreferencedAndEdgelessNodesHaveEmptyRanges) {
  SnapshotBuilder b;
  const uint32_t n0 = b.node("synthetic", "");
  b.node("object", "Lonely");
  const uint32_t n2 = b.node("object", "Leaf");
  const uint32_t n3 = b.node("object", "Tail");
  b.edge(n0, "property", "leaf", n2).edge(n3, "property", "leaf", n2).edge(n3, "property", "root", n0);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  const auto& m = *loaded->model;
  EXPECT_EQ(m.firstEdgeIndexes, (std::vector<uint32_t>{0, E, E, E, 3 * E}));
  EXPECT_EQ(m.firstRetainerIndex, (std::vector<uint32_t>{0, 1, 1, 3, 3}));
  EXPECT_EQ(m.retainingNodes, (std::vector<uint32_t>{n3 * F, n3 * F, 0}));
  EXPECT_EQ(m.retainingEdges, (std::vector<uint32_t>{2 * E, E, 0}));
}

TEST(Retainers, ToNodeWordNotANodeIndexFailsInTheCountingPass) {
  // Six words per node, to_node 7.
  std::string sixFields = testing::defaultMeta();
  const std::string seventh = R"(,"detachedness")";
  sixFields.erase(sixFields.find(seventh), seventh.size());
  auto six = testing::load(document(sixFields, {9, 0, 1, 0, 1, 0, 3, 1, 3, 0, 0, 0}, {2, 0, 7}));
  ASSERT_FALSE(six->parsed.failed) << six->parsed.message;
  EXPECT_EQ(six->model->nodeFieldCount, 6u);
  EXPECT_EQ(six->initializeMessage,
            R"(ovrelin: "toNodeIndex and nodeFieldCount mismatch" at buildRetainers_ ../src/worker/heap_snapshot:352)");
}

struct DataRow {
  const char* name;
  std::vector<uint32_t> nodes;
  std::vector<uint32_t> edges;
  const char* message;
};

void PrintTo(const DataRow& row, std::ostream* out) { *out << row.name; }

class RetainersCheck : public ::testing::TestWithParam<DataRow> {};

TEST_P(RetainersCheck, FailsWithItsMessage) {
  auto loaded = testing::load(document(GetParam().nodes, GetParam().edges));
  ASSERT_FALSE(loaded->parsed.failed) << loaded->parsed.message;
  EXPECT_EQ(loaded->initializeMessage, GetParam().message);
  // No later step ran.
  EXPECT_EQ(loaded->model->dominatorsTree, nullptr);
  EXPECT_EQ(loaded->model->statistics, nullptr);
}

// The parallel build hands a bad target to the sequential pass, which
// reports the first one in array order.
TEST_P(RetainersCheck, FailsWithTheSameMessageOnThreads) {
  auto loaded = testing::load(document(GetParam().nodes, GetParam().edges), false);
  ASSERT_FALSE(loaded->parsed.failed) << loaded->parsed.message;
  loaded->model->setThreads(8);
  std::unique_ptr<MaybeError> result(loaded->model->initialize());
  EXPECT_EQ(result->message, GetParam().message);
}

const char k345[] =
    R"(ovrelin: "edge counts of the nodes should add up to the containment edges" at buildRetainers_ ../src/worker/heap_snapshot:345)";
const char k352[] =
    R"(ovrelin: "toNodeIndex and nodeFieldCount mismatch" at buildRetainers_ ../src/worker/heap_snapshot:352)";
const char k353[] =
    R"(ovrelin: "toNodeIndex should address an existing node" at buildRetainers_ ../src/worker/heap_snapshot:353)";

// Two nodes (14 words); property edges named string 0.
INSTANTIATE_TEST_SUITE_P(
    Initialize, RetainersCheck,
    ::testing::Values(
        DataRow{"ToNodeEightWithSevenFields", concat({nodeWords(1), nodeWords(0)}), {2, 0, 8}, k352},
        DataRow{"ToNodeOneNodePastTheEnd", concat({nodeWords(1), nodeWords(0)}), {2, 0, 2 * F}, k353},
        DataRow{"ToNodeFarPastTheEnd", concat({nodeWords(1), nodeWords(0)}), {2, 0, 1000 * F}, k353},
        // Neither a multiple nor in range: the multiple test comes first.
        DataRow{"ToNodeMisalignedAndPastTheEnd", concat({nodeWords(1), nodeWords(0)}), {2, 0, 1000 * F + 1}, k352},
        // The first bad word in array order decides.
        DataRow{"PastTheEndBeforeMisaligned", concat({nodeWords(2), nodeWords(0)}), {2, 0, 5 * F, 2, 0, 8}, k353},
        DataRow{"MisalignedBeforePastTheEnd", concat({nodeWords(2), nodeWords(0)}), {2, 0, 8, 2, 0, 5 * F}, k352},
        DataRow{"EdgeCountsShortOfTheEdges", concat({nodeWords(1), nodeWords(0)}), {2, 0, F, 2, 0, 0}, k345},
        DataRow{"EdgeCountsBeyondTheEdges", concat({nodeWords(1), nodeWords(2)}), {2, 0, F, 2, 0, 0}, k345},
        // Counts are compared before any to_node word is read.
        DataRow{"EdgeCountsBeforeToNode", concat({nodeWords(2), nodeWords(0)}), {2, 0, 8}, k345}),
    [](const ::testing::TestParamInfo<DataRow>& info) { return std::string(info.param.name); });

// Huge edge counts whose word totals wrap in 32 bits to exactly the six
// words of the two edges: 0x55555556 * 3 = 2 + 2^32, 0xAAAAAAAC * 3 = 4 + 2 * 2^32.
TEST(Retainers, EdgeCountsThatWrapIn32BitsFail) {
  auto loaded = testing::load(document(concat({nodeWords(0x55555556u), nodeWords(0xAAAAAAACu)}), {2, 0, F, 2, 0, 0}));
  ASSERT_FALSE(loaded->parsed.failed);
  EXPECT_EQ(loaded->initializeMessage, k345);
}

// Every slot's edge belongs to its retaining node and points at the slot's
// node; every edge is in exactly one slot; a node's slots list its retainers
// in reverse array order.
TEST(Retainers, RandomGraphKeepsTheInvariant) {
  std::mt19937 random(20240611);
  constexpr uint32_t kNodes = 40;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    SnapshotBuilder b;
    for (uint32_t i = 0; i < kNodes; ++i) b.node(i == 0 ? "synthetic" : "object", "N");
    // Edges in the array order the builder writes them: by source, then as added.
    std::vector<std::vector<uint32_t>> targets(kNodes);
    std::vector<uint32_t> retainerCount(kNodes, 0);
    const char* types[] = {"property", "weak", "shortcut", "internal", "context"};
    std::uniform_int_distribution<uint32_t> anyNode(0, kNodes - 1), edgesOf(0, 6), anyType(0, 4);
    for (uint32_t from = 0; from < kNodes; ++from) {
      if (from == 0) {
        // The root reaches every node, so no unreachable-node report is printed.
        for (uint32_t to = 1; to < kNodes; ++to) {
          b.edge(0, "property", "r", to);
          targets[0].push_back(to);
          ++retainerCount[to];
        }
      }
      for (uint32_t k = edgesOf(random); k > 0; --k) {
        const uint32_t to = anyNode(random);
        if (anyType(random) == 0) {
          b.indexEdge(from, "element", k, to);
        } else {
          b.edge(from, types[anyType(random)], "e", to);
        }
        targets[from].push_back(to);
        ++retainerCount[to];
      }
    }
    auto loaded = testing::load(b.json());
    ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
    const auto& m = *loaded->model;

    std::vector<uint32_t> seenEdges;
    for (uint32_t k = 0; k < kNodes; ++k) {
      const uint32_t first = m.firstRetainerIndex[k];
      const uint32_t end = m.firstRetainerIndex[k + 1];
      ASSERT_LE(first, end);
      EXPECT_EQ(end - first, retainerCount[k]);
      for (uint32_t s = first; s < end; ++s) {
        const uint32_t source = m.retainingNodes[s];
        const uint32_t edge = m.retainingEdges[s];
        ASSERT_EQ(source % F, 0u);
        const uint32_t sourceOrdinal = source / F;
        ASSERT_LT(sourceOrdinal, kNodes);
        EXPECT_GE(edge, m.firstEdgeIndexes[sourceOrdinal]);
        EXPECT_LT(edge, m.firstEdgeIndexes[sourceOrdinal + 1]);
        EXPECT_EQ((edge - m.firstEdgeIndexes[sourceOrdinal]) % E, 0u);
        EXPECT_EQ(targets[sourceOrdinal][(edge - m.firstEdgeIndexes[sourceOrdinal]) / E], k);
        EXPECT_EQ(m.containmentEdges[edge + 2], k * F);
        if (s > first) {
          EXPECT_LT(edge, m.retainingEdges[s - 1]);
        }
        seenEdges.push_back(edge);
      }
    }
    EXPECT_EQ(m.firstRetainerIndex[kNodes], m.edgeCount);
    std::sort(seenEdges.begin(), seenEdges.end());
    std::vector<uint32_t> allEdges;
    for (uint32_t e = 0; e < m.containmentEdges.size(); e += E) allEdges.push_back(e);
    EXPECT_EQ(seenEdges, allEdges);
  }
}

}  // namespace
}  // namespace ovrelin
