// The questions with exclusions on a loaded snapshot: the reachability
// they keep counts in what the snapshot holds, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/analysed_snapshot.h"
#include "exclusions/what_if.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

std::string writtenHeap() {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 8);
  b.edge(root, "shortcut", "window", window);
  for (uint32_t at = 0; at < 2000; ++at)
    b.edge(window, "property", "p" + std::to_string(at), b.node("object", "P", 16));
  const std::string path = ::testing::TempDir() + "ovrelin-what-if-budget.heapsnapshot";
  std::ofstream(path) << b.json();
  return path;
}

TEST(WhatIfBudget, TheKeptReachabilityCountsInWhatTheSnapshotHolds) {
  const std::string path = writtenHeap();
  api::ReadOptions options;
  options.maxMemory = 64u << 20;
  options.threads = 1;
  auto loaded = api::AnalysedSnapshot::load(path, options);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  api::AnalysedSnapshot& snapshot = *loaded.value();
  const uint64_t before = snapshot.heldBytes();
  const auto answer = exclusions::retainedOnlyBy(snapshot, exclusions::NamedFilter::Handlers);
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(answer.value().nothing, "this snapshot has no event handler (V8EventListener, or an emitter's _events)");
  EXPECT_TRUE(
      exclusions::whatIf(snapshot, snapshot.model().nodeId(1 * snapshot.model().nodeFieldCount), std::nullopt, 5).ok());
  const uint64_t kept = snapshot.heldBytes() - before;
  // The second question builds nothing more.
  EXPECT_TRUE(exclusions::retainedOnlyBy(snapshot, exclusions::NamedFilter::Contexts).ok());
  EXPECT_EQ(snapshot.heldBytes() - before, kept);
  // What the root reaches is walked only for the questions that need it.
  EXPECT_GE(kept, graph::CutReachability::bytesFor(snapshot.model()) / 4);
  EXPECT_LE(kept, 2 * graph::CutReachability::bytesFor(snapshot.model()));

  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovrelin
