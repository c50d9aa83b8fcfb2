// The node id index against its definition: the first node, in node order,
// whose id is the one asked for, found by walking every node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "queries/node_id_index.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using queries::NodeIdIndex;

// A root and one object a given id; the root keeps id 1 unless `rootId` says otherwise.
std::unique_ptr<testing::Loaded> withIds(const std::vector<uint64_t>& ids, int64_t rootId = -1) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, rootId);
  for (const uint64_t id : ids) b.edge(root, "property", "p", b.node("object", "O", 8, static_cast<int64_t>(id)));
  return testing::loadOk(b);
}

uint32_t firstWithId(const snapshot::HeapSnapshot& model, uint64_t id) {
  for (uint32_t nodeIndex = 0; nodeIndex < model.nodesLength(); nodeIndex += model.nodeFieldCount) {
    if (model.nodeId(nodeIndex) == id) return nodeIndex;
  }
  return NodeIdIndex::kNotFound;
}

// Every id of the model, its neighbours and the ends of the range, in both lookups.
void expectAgreesWithWalk(const snapshot::HeapSnapshot& model) {
  const NodeIdIndex sorted(model);
  const NodeIdIndex walk(model, NodeIdIndex::Lookup::Walk);
  EXPECT_EQ(sorted.bytes(), model.nodeCount * sizeof(uint32_t));
  EXPECT_EQ(walk.bytes(), 0u);
  std::vector<uint64_t> asked{0, 1, 2, UINT32_MAX, uint64_t{1} << 32, (uint64_t{1} << 53) - 1};
  for (uint32_t nodeIndex = 0; nodeIndex < model.nodesLength(); nodeIndex += model.nodeFieldCount) {
    const uint64_t id = model.nodeId(nodeIndex);
    asked.insert(asked.end(), {id, id + 1, id == 0 ? 0 : id - 1});
  }
  for (const uint64_t id : asked) {
    SCOPED_TRACE("id " + std::to_string(id));
    EXPECT_EQ(sorted.find(id), firstWithId(model, id));
    EXPECT_EQ(walk.find(id), firstWithId(model, id));
  }
}

TEST(NodeIdIndex, FindsTheFirstNodeOfEachIdWhateverTheirOrder) {
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
    int64_t rootId;
  };
  const Case cases[] = {
      {"V8's ids in node order", {3, 5, 7, 9, 11, 13}, -1},
      {"a few out of order", {3, 5, 41, 7, 9, 2, 11}, -1},
      {"descending", {30, 25, 20, 15, 10, 5}, 99},
      {"the same id twice: the first node wins", {5, 7, 5, 9, 7, 7}, -1},
      {"one id for every node", {4, 4, 4, 4, 4, 4}, 4},
      {"many in one dense bucket", {8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11}, 9},
      {"above four ids a node, as natives named by their address", {3, 4000000000u, 5, 140735324, UINT32_MAX}, -1},
      {"ids of 0", {0, 3, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = withIds(c.ids, c.rootId);
    ASSERT_TRUE(loaded->ok());
    expectAgreesWithWalk(*loaded->model);
  }
}

TEST(NodeIdIndex, AgreesWithTheWalkOnRandomIds) {
  std::mt19937_64 random(23);
  for (int round = 0; round < 60; ++round) {
    const size_t count = 1 + random() % 300;
    // Dense with gaps and repeats, or spread over 32 bits, or a mix.
    const uint64_t spread = round % 3 == 0 ? 2 * count : round % 3 == 1 ? UINT32_MAX : 8 * count;
    std::vector<uint64_t> ids(count);
    for (uint64_t& id : ids) id = random() % spread;
    if (round % 4 == 0) std::sort(ids.begin(), ids.end());
    SCOPED_TRACE("round " + std::to_string(round));
    const auto loaded = withIds(ids);
    ASSERT_TRUE(loaded->ok());
    expectAgreesWithWalk(*loaded->model);
  }
}

}  // namespace
}  // namespace ovrelin
