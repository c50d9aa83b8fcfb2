// The one table of the pipeline's steps, which initialize(), the benchmark
// and these tests run: its order, its one overlap, and where a run stops.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graph/pipeline.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

// A step with a null progress text adds nothing to the first list, so the table may hold more
// steps than the ten texts. The overlap is compared by name, which also fixes that no other step
// has the flag set.
TEST(Pipeline, TheStepsSayTheTenTextsInOrderAndOnlyTheDistancesOverlap) {
  std::vector<std::string> texts;
  std::vector<std::string> overlapping;
  for (const graph::PipelineStep& step : graph::pipelineSteps()) {
    if (step.progressText != nullptr) texts.push_back(step.progressText);
    if (step.overlapsPrevious) overlapping.push_back(step.name);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Building edge indexes", "Building retainers", "Calculating node flags",
                                             "Calculating distances", "Building postorder index",
                                             "Calculating retained sizes", "Building dominated nodes",
                                             "Calculating statistics", "Calculating samples", "Finished processing"}));
  EXPECT_EQ(overlapping, (std::vector<std::string>{"Calculating distances"}));
}

// One call a step on one thread, the distances before the step they may
// overlap; with threads, the two in one call.
TEST(Pipeline, TellsEachStepDoneOrThePairThatOverlapped) {
  const size_t steps = graph::pipelineSteps().size();
  // stepsThrough counts the steps up to and including the named one, so one less is the index of
  // the distances step.
  const size_t distances = graph::stepsThrough("Calculating distances") - 1;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    // A fresh model for each thread count, loaded with false so that its steps have not run yet;
    // otherwise the second turn would start from the first one's results.
    auto loaded = testing::load(testing::chainOfTwo(), false);
    loaded->model->setThreads(threads);
    std::vector<std::pair<size_t, size_t>> done;
    EXPECT_EQ(graph::runPipeline(*loaded->model, [&](size_t first, size_t last) { done.emplace_back(first, last); }),
              std::nullopt);
    std::vector<std::pair<size_t, size_t>> expected;
    for (size_t step = 0; step < steps; ++step) {
      // With threads, the step before the distances and the distances are told as one range, first
      // to last. On one thread they come as two calls with the distances first, so the indexes are
      // not ascending there.
      if (step + 1 == distances && threads > 1) {
        expected.emplace_back(step, distances);
      } else if (step + 1 == distances) {
        expected.emplace_back(distances, distances);
        expected.emplace_back(step, step);
      } else {
        expected.emplace_back(step, step);
      }
      // This turn has covered the distances as well, so the extra increment keeps them from being
      // expected twice.
      if (step + 1 == distances) ++step;
    }
    EXPECT_EQ(done, expected);
    EXPECT_EQ(loaded->model->retainedSizes, (std::vector<uint64_t>{30, 30, 20}));
  }
}

TEST(Pipeline, RunsTheFirstStepsOnlyWhenAsked) {
  auto loaded = testing::load(testing::chainOfTwo(), false);
  EXPECT_EQ(graph::runPipeline(*loaded->model, nullptr, graph::stepsThrough("Building retainers")), std::nullopt);
  // Running totals with one entry more than there are nodes: node 0 has no retainer (0 to 0), node
  // 1 has slot 0, node 2 has slot 1, and the last entry is the total of 2.
  EXPECT_EQ(loaded->model->firstRetainerIndex, (std::vector<uint32_t>{0, 0, 1, 2}));
  EXPECT_TRUE(loaded->model->flags.empty());
  EXPECT_EQ(loaded->model->dominatorsTree, nullptr);
  // An unknown name gives the size of the whole table, so a run limited by it would stop nowhere.
  EXPECT_EQ(graph::stepsThrough("no such step"), graph::pipelineSteps().size());
}

TEST(Pipeline, StopsAtTheFirstFailure) {
  // to_node 8 is no node index with seven words per node.
  auto loaded = testing::load(
      R"({"snapshot":{)" + std::string(testing::defaultMeta()) +
          R"(,"node_count":2,"edge_count":1,"trace_function_count":0},"nodes":[9,0,1,0,1,0,0,3,0,3,0,0,0,0],)"
          R"("edges":[2,0,8],"trace_function_infos":[],"trace_tree":[],"samples":[],"locations":[],"strings":[""]})",
      false);
  // The bad edge does not trouble the parser: 8 is noticed only when the retainers are built,
  // because 8 % 7 is 1 and not 0.
  ASSERT_FALSE(loaded->parsed.failed) << loaded->parsed.message;
  size_t lastDone = 0;
  const graph::StepOutcome failure = graph::runPipeline(*loaded->model, [&](size_t, size_t last) { lastDone = last; });
  const std::string message =
      R"(ovrelin: "toNodeIndex and nodeFieldCount mismatch" at buildRetainers_ ../src/worker/heap_snapshot:352)";
  EXPECT_EQ(failure, std::optional<std::string>(message));
  // The callback is told of finished steps alone, so the last index it saw belongs to the step
  // before the one that failed.
  EXPECT_EQ(lastDone + 1, graph::stepsThrough("Building edge indexes"));
}

}  // namespace
}  // namespace ovrelin
