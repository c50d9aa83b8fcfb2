#include "pipeline.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <utility>

#include "../common.h"
#include "class_retained_sizes.h"
#include "parallel.h"
#include "parallel_retainers.h"
#include "unreachable_reports.h"

namespace ovrelin {
namespace graph {

namespace {

// A model step's heap result, adopted at once.
StepOutcome outcomeOf(MaybeError* raw) {
  const std::unique_ptr<MaybeError> result(raw);
  if (result->failed) return result->message;
  return std::nullopt;
}

}  // namespace

// The steps, each over the model's own operations and src/graph/'s passes.
// A friend of the model: its steps are no part of its public face.
class Pipeline {
 public:
  static StepOutcome checkLayout(PipelineRun& run) {
    if (StepOutcome failure = run.model.verifyLayout_()) return failure;
    run.model.sizeDerivedArrays_();
    return run.model.verifyStringIndexes_();
  }
  static StepOutcome buildEdgeIndexes(PipelineRun& run) {
    run.model.buildEdgeIndexes_();
    return std::nullopt;
  }
  static StepOutcome buildRetainers(PipelineRun& run) { return outcomeOf(run.model.buildRetainers_()); }
  static StepOutcome buildGraph(PipelineRun& run) {
    run.graph = std::make_unique<HeapGraph>(run.model, run.model.threads());
    return std::nullopt;
  }
  static StepOutcome flagsAndRetention(PipelineRun& run) {
    run.model.calculateFlags(*run.graph);
    run.retention = buildRetentionGraph(*run.graph, run.model.userObjectsView_(), run.model.threads());
    run.search = searchRetentionGraph(*run.graph, run.retention);
    return std::nullopt;
  }
  static StepOutcome distances(PipelineRun& run) { return outcomeOf(run.model.calculateDistances(*run.graph)); }
  static StepOutcome dominatorTree(PipelineRun& run) {
    run.graph.reset();
    reportUnreachableNodes(run.model, run.search);
    run.model.dominatorsTree =
        run.model.buildDominatorTree_(run.retention, std::move(run.search), run.dominatorPostOrder);
    run.retention = RetentionGraph();
    run.search = RetentionDfs();
    return std::nullopt;
  }
  static StepOutcome retainedSizes(PipelineRun& run) {
    run.model.calculateRetainedSizes_(run.dominatorPostOrder);
    emptyVector(run.dominatorPostOrder);
    return std::nullopt;
  }
  static StepOutcome buildDominatedNodes(PipelineRun& run) { return outcomeOf(run.model.buildDominatedNodes_()); }
  static StepOutcome calculateStatistics(PipelineRun& run) {
    run.model.calculateStatistics();
    return std::nullopt;
  }
  static StepOutcome buildSamples(PipelineRun& run) {
    run.model.buildSamples_();
    return std::nullopt;
  }
  static StepOutcome finish(PipelineRun&) { return std::nullopt; }

  static void announce(const snapshot::HeapSnapshot& model, const PipelineStep& step) {
    if (step.progressText != nullptr) model.progressStep_(step.progressText);
  }
};

const std::vector<PipelineStep>& pipelineSteps() {
  static const std::vector<PipelineStep> steps = {
      {"Checking the layout, sizing arrays", nullptr, &Pipeline::checkLayout, false},
      {"Building edge indexes", "Building edge indexes", &Pipeline::buildEdgeIndexes, false},
      {"Building retainers", "Building retainers", &Pipeline::buildRetainers, false},
      {"Building successors", nullptr, &Pipeline::buildGraph, false},
      {"Calculating node flags, the retention graph and its search", "Calculating node flags",
       &Pipeline::flagsAndRetention, false},
      {"Calculating distances", "Calculating distances", &Pipeline::distances, true},
      // The post-order's text: the lines stay as they were. Its reports come
      // from the search, then the dominators.
      {"Unreachable-node reports, building dominator tree", "Building postorder index", &Pipeline::dominatorTree,
       false},
      {"Calculating retained sizes", "Calculating retained sizes", &Pipeline::retainedSizes, false},
      {"Building dominated nodes", "Building dominated nodes", &Pipeline::buildDominatedNodes, false},
      {"Calculating statistics", "Calculating statistics", &Pipeline::calculateStatistics, false},
      {"Calculating samples", "Calculating samples", &Pipeline::buildSamples, false},
      {"Finished processing", "Finished processing", &Pipeline::finish, false},
  };
  return steps;
}

size_t stepsThrough(const char* name) {
  const std::vector<PipelineStep>& steps = pipelineSteps();
  const auto named = std::find_if(steps.begin(), steps.end(),
                                  [&](const PipelineStep& step) { return std::strcmp(step.name, name) == 0; });
  return named == steps.end() ? steps.size() : static_cast<size_t>(named - steps.begin()) + 1;
}

StepOutcome runPipeline(snapshot::HeapSnapshot& model, const StepsDone& done, size_t stepCount) {
  const std::vector<PipelineStep>& steps = pipelineSteps();
  const size_t count = std::min(stepCount, steps.size());
  const bool threads = model.threads() > 1;
  PipelineRun run(model);
  auto runStep = [&](size_t step) {
    StepOutcome outcome = steps[step].run(run);
    if (!outcome && done) done(step, step);
    return outcome;
  };
  for (size_t first = 0; first < count;) {
    const bool pair = first + 1 < count && steps[first + 1].overlapsPrevious;
    const size_t last = pair ? first + 1 : first;
    for (size_t step = first; step <= last; ++step) Pipeline::announce(model, steps[step]);
    StepOutcome outcome;
    if (pair && threads) {
      // The future joins the thread however this ends, and carries its exception.
      std::future<StepOutcome> beside = std::async(std::launch::async, steps[last].run, std::ref(run));
      outcome = steps[first].run(run);
      StepOutcome besideOutcome = beside.get();
      if (!outcome) outcome = std::move(besideOutcome);
      if (!outcome && done) done(first, last);
    } else if (pair) {
      // Neither needs the other: the overlapping step first, which holds
      // less while the other's results are kept.
      outcome = runStep(last);
      if (!outcome) outcome = runStep(first);
    } else {
      outcome = runStep(first);
    }
    if (outcome) return outcome;
    first = last + 1;
  }
  return std::nullopt;
}

uint64_t threadScratchBytes(unsigned threads, uint64_t nodeCount, uint64_t classSlotCount) {
  const unsigned parts = chunkedThreads(threads);
  if (parts <= 1) return 0;
  const uint64_t perThread = std::max({retainersBytesPerThread(nodeCount), retentionGraphBytesPerThread(nodeCount),
                                       classWalkBytesPerThread(classSlotCount)});
  return parts * perThread + nodeCount * sizeof(uint32_t);
}

uint64_t modelBytesBeyondRecord(uint64_t nodeCount, uint64_t edgeCount, uint64_t stringCount) {
  // At the peak, for each edge: its two retainer words, its copy in the
  // heap graph (a target word and a type byte) and its bit of the
  // retention graph, 13.1 bytes. For each node: the model's per-node words
  // sized so far, the page-owned flags' copy, the root's extra successors,
  // the search's three lists and its stack as deep as the graph, 52 bytes
  // on a chain. Both with room to spare.
  constexpr uint64_t kBytesPerEdge = 14;
  constexpr uint64_t kBytesPerNode = 56;
  // The model's copy of the string table's pointers, and its small tables.
  constexpr uint64_t kFixedBytes = 64 * 1024;
  return kBytesPerNode * nodeCount + kBytesPerEdge * edgeCount + sizeof(char*) * stringCount + kFixedBytes;
}

}  // namespace graph
}  // namespace ovrelin
