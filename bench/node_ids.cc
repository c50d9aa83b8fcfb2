// The node id index on one snapshot: what it holds, how long it takes to
// build, and a lookup through it against one that walks the nodes.
//
//   node_ids [--runs N] FILE      (read as the host programs read it: lenient, default threads)
//
// Prints one JSON object: nodes, bytes, buildSeconds (the median of N
// builds, default 5, and each run), and the median seconds of one find()
// sorted and walking, over ids of nodes spread through the snapshot.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "queries/node_id_index.h"

namespace {

using namespace ovrelin;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "node_ids: %s\n", message.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median seconds of one find() of each id; `found` sums what it found.
double medianFind(const queries::NodeIdIndex& index, const std::vector<uint64_t>& ids, uint64_t& found) {
  std::vector<double> seconds;
  for (const uint64_t id : ids) {
    const Clock::time_point start = Clock::now();
    found += index.find(id);
    seconds.push_back(secondsSince(start));
  }
  return median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  const char* file = nullptr;
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--runs") == 0 && at + 1 < argc) {
      runs = std::atoi(argv[++at]);
    } else {
      file = argv[at];
    }
  }
  if (file == nullptr || runs < 1) fail("usage: node_ids [--runs N] FILE");
  api::ReadOptions options;
  options.compat = true;
  auto loaded = api::AnalysedSnapshot::load(file, options);
  if (!loaded.ok()) fail(loaded.message());
  const snapshot::HeapSnapshot& model = loaded.value()->model();

  std::vector<double> builds;
  uint64_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    const queries::NodeIdIndex index(model);
    builds.push_back(secondsSince(start));
    bytes = index.bytes();
  }
  // Ids of nodes at random places: the walk's cost grows with the place.
  std::mt19937 random(23);
  std::vector<uint64_t> ids;
  for (int pick = 0; pick < 1000; ++pick)
    ids.push_back(model.nodeId((random() % model.nodeCount) * model.nodeFieldCount));
  const queries::NodeIdIndex sorted(model);
  const queries::NodeIdIndex walk(model, queries::NodeIdIndex::Lookup::Walk);
  uint64_t sortedFound = 0;
  uint64_t walkFound = 0;
  const double sortedFind = medianFind(sorted, ids, sortedFound);
  const std::vector<uint64_t> someIds(ids.begin(), ids.begin() + 25);
  const double walkFind = medianFind(walk, someIds, walkFound);
  uint64_t check = 0;
  medianFind(sorted, someIds, check);
  if (check != walkFound) fail("the index and the walk found different nodes");

  std::string runsJson;
  for (const double seconds : builds) runsJson += (runsJson.empty() ? "" : ",") + std::to_string(seconds);
  std::printf(
      "{\"nodes\":%u,\"bytes\":%llu,\"buildSeconds\":%.6f,\"buildRuns\":[%s],\"findSeconds\":%.9f,"
      "\"walkFindSeconds\":%.9f}\n",
      model.nodeCount, static_cast<unsigned long long>(bytes), median(builds), runsJson.c_str(), sortedFind, walkFind);
  return 0;
}
