// Times the questions on reachability with exclusions on one loaded
// snapshot, as a handle answers them: the reachability that the first
// question builds and the handle keeps, each named filter (its selection
// apart), and what taking each of the largest objects away frees.
//
//   exclusion_steps [--threads N] FILE
//
// Prints one line per question: its seconds and what it freed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "exclusions/named_filters.h"
#include "exclusions/what_if.h"

namespace {

using namespace ovrelin;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  api::ReadOptions options;
  options.compat = true;
  options.threads = 1;
  const char* file = nullptr;
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--threads") == 0 && at + 1 < argc) {
      options.threads = static_cast<unsigned>(std::atoi(argv[++at]));
    } else {
      file = argv[at];
    }
  }
  if (file == nullptr) {
    std::fprintf(stderr, "exclusion_steps: usage: exclusion_steps [--threads N] FILE\n");
    return 2;
  }
  const Clock::time_point loading = Clock::now();
  auto loaded = api::AnalysedSnapshot::load(file, options);
  if (!loaded.ok()) {
    std::fprintf(stderr, "exclusion_steps: %s\n", loaded.failure().message.c_str());
    return 1;
  }
  api::AnalysedSnapshot& snapshot = *loaded.value();
  const snapshot::JSHeapSnapshot& model = snapshot.model();
  std::printf("loaded %u nodes, %u edges in %.2f s\n", model.nodeCount, model.edgeCount, secondsSince(loading));

  // The first question builds the reachability that the handle keeps.
  Clock::time_point start = Clock::now();
  if (!snapshot.reachability().ok()) {
    std::fprintf(stderr, "exclusion_steps: the memory budget leaves no room for the reachability\n");
    return 1;
  }
  std::printf("reachability built in %.3f s (the first question's part)\n", secondsSince(start));
  for (const auto filter : {exclusions::NamedFilter::Detached, exclusions::NamedFilter::Handlers,
                            exclusions::NamedFilter::Contexts, exclusions::NamedFilter::Console}) {
    start = Clock::now();
    exclusions::Selection selection = exclusions::select(model, filter, snapshot.detachednessOffset());
    const double select = secondsSince(start);
    const size_t nodes = selection.excluded.nodes.size(), edges = selection.excluded.edges.size();
    start = Clock::now();
    const auto answer = exclusions::retainedOnlyBy(snapshot, filter);
    const double whole = secondsSince(start);
    std::printf(
        "retained-only-by %-9s %.3f s, of which selecting %.3f s (%zu nodes, %zu edges: %u objects, %llu "
        "bytes)\n",
        exclusions::filterName(filter), whole, select, nodes, edges, answer.ok() ? answer.value().freedCount : 0,
        static_cast<unsigned long long>(answer.ok() ? answer.value().freedBytes : 0));
  }
  // The objects of the largest retained sizes but the root and its own children.
  std::vector<uint32_t> largest;
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) largest.push_back(ordinal);
  std::partial_sort(largest.begin(), largest.begin() + 8, largest.end(),
                    [&](uint32_t a, uint32_t b) { return model.retainedSizes[a] > model.retainedSizes[b]; });
  for (size_t at = 1; at < 8; ++at) {
    const uint64_t id = model.nodeId(largest[at] * model.nodeFieldCount);
    start = Clock::now();
    const auto answer = exclusions::whatIf(snapshot, id, std::nullopt, 25);
    std::printf("what-if @%llu: %.3f s (%u objects, %llu bytes)\n", static_cast<unsigned long long>(id),
                secondsSince(start), answer.ok() ? answer.value().freedCount : 0,
                static_cast<unsigned long long>(answer.ok() ? answer.value().freedBytes : 0));
  }
  std::printf("the reachability holds %.1f MiB\n",
              static_cast<double>(snapshot.reachability().value()->bytes()) / (1 << 20));
  return 0;
}
