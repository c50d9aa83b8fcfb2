// The analysis pipeline of HeapSnapshot::initialize(), written once: an
// ordered table of steps that initialize(), the benchmark
// (bench/pipeline_steps.cc) and the tests all run, so that the benchmark
// times what ships.
//
// A step may overlap the one before it: neither reads what the other
// writes. With threads (HeapSnapshot::setThreads()), it runs on a thread of
// its own while the step before runs on the calling one, and the run goes
// on once both are done; without, it runs first, then the step before. The
// progress texts of both come before either runs, so the lines are the
// same either way. The one such pair is the flags step (flags, then the
// retention graph and its search, which read them) and the distances.
// Their invariant: the distances read the graph, which neither step
// changes, and the nodes, and write nodeDistances only; the flags step
// writes flags and the run's retention graph and search only.
#ifndef OVRELIN_GRAPH_PIPELINE_H_
#define OVRELIN_GRAPH_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "heap_graph.h"
#include "retention_graph.h"

namespace ovrelin {
namespace graph {

// A step's outcome: nothing, or the message of the check that failed.
using StepOutcome = std::optional<std::string>;

// What one run of the pipeline hands from step to step.
struct PipelineRun {
  explicit PipelineRun(snapshot::HeapSnapshot& model) : model(model) {}

  snapshot::HeapSnapshot& model;
  std::unique_ptr<HeapGraph> graph;  // from its step to the dominator tree's, which drops it
  RetentionGraph retention;          // from the flags step to the dominator tree's
  RetentionDfs search;
  std::vector<uint32_t> dominatorPostOrder;  // from the dominator tree to the retained sizes
};

struct PipelineStep {
  const char* name;          // what it does, as the benchmark lists it
  const char* progressText;  // written before it when verbose, and told to the progress display; null: none
  StepOutcome (*run)(PipelineRun& run);
  bool overlapsPrevious;
};

// The steps, in order.
const std::vector<PipelineStep>& pipelineSteps();
// How many steps there are up to the one named `name`, that one included;
// every step when no step has that name.
size_t stepsThrough(const char* name);

// Told on the calling thread that steps `first` to `last` are done: one
// step, or two that overlapped on threads.
using StepsDone = std::function<void(size_t first, size_t last)>;

// Runs the first `stepCount` steps on `model` in order, with its threads,
// and stops at the first failure. Throws only what the runtime throws.
StepOutcome runPipeline(snapshot::HeapSnapshot& model, const StepsDone& done = nullptr,
                        size_t stepCount = std::numeric_limits<size_t>::max());

// The most bytes the steps, and the class tables over the model, allocate
// for `threads` threads beyond what one thread needs: a budget for the
// model (maxMemory) counts them. The steps run one at a time, so it is the
// largest scratch of one step for each thread, plus the class tables' lists
// put together once more from the threads' parts.
uint64_t threadScratchBytes(unsigned threads, uint64_t nodeCount, uint64_t classSlotCount);

// The most bytes a model allocates with one thread beyond the record whose
// arrays it takes over (threadScratchBytes() besides), for `nodeCount`
// nodes, `edgeCount` edges and `stringCount` strings: its own arrays and the
// steps' scratch at their peak, while the flags, the retention graph and
// its search are built. test/alloc/ holds it to what the steps allocate.
uint64_t modelBytesBeyondRecord(uint64_t nodeCount, uint64_t edgeCount, uint64_t stringCount);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_PIPELINE_H_
