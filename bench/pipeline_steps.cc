// Times each step of one aggregate call on a snapshot file: the parse, the
// model's copy of the record, every step of HeapSnapshot::initialize(), run
// from the pipeline's own table (src/graph/pipeline.h) as initialize() runs
// it, the report and the release of the memory.
//
//   pipeline_steps [--json] [--threads N] FILE      (gzip input is detected from its magic bytes)
//
// --threads N (default 1) is the reader's and the model's thread count; with
// threads, a step that overlaps the one before is timed with it, in one row.
//
// Prints a table of seconds and share of the total on standard output, or
// with --json one JSON object. Its own diagnostics start with "pipeline_steps:".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/snapshot_input.h"
#include "graph/pipeline.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "worker/js_heap_snapshot.h"

namespace {

using namespace ovrelin;

struct Step {
  std::string name;
  bool analysis;  // from "Building edge indexes" to the report
  double seconds;
  size_t rssBytes;   // resident memory once the step is done
  size_t peakBytes;  // the most resident memory so far
};

// A line of /proc/self/status in bytes, such as "VmRSS:" (0 where there is none).
size_t statusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0) {
      return static_cast<size_t>(std::strtoull(line.c_str() + length, nullptr, 10)) * 1024;
    }
  }
  return 0;
}

class Timer {
 public:
  // Times `work` as one step.
  template <typename Work>
  void step(const std::string& name, bool analysis, Work&& work) {
    restart();
    work();
    lap(name, analysis);
  }
  void restart() { started_ = std::chrono::steady_clock::now(); }
  // The time since restart() as one step, and restarts.
  void lap(const std::string& name, bool analysis) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = now - started_;
    steps.push_back({name, analysis, elapsed.count(), statusBytes("VmRSS:"), statusBytes("VmHWM:")});
    started_ = std::chrono::steady_clock::now();
  }

  std::vector<Step> steps;

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "pipeline_steps: %s\n", message.c_str());
  std::exit(1);
}

bool isGzip(const std::string& path) {
  api::Result<std::unique_ptr<api::SnapshotInput>> input = api::SnapshotInput::open(path);
  return input.ok() && input.value()->startsWithGzipMagic();
}

std::string jsonEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  unsigned threads = 1;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (path.empty()) {
      path = argv[i];
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: pipeline_steps [--json] [--threads N] FILE\n");
    return 2;
  }
  const bool gzip = isGzip(path);

  // As aggregateSnapshotFile() does it, step by step.
  Timer timer;
  std::unique_ptr<Maybe<parser::Snapshot>> parsed;
  timer.step("Parsing", false, [&] {
    std::ifstream file(path, std::ios::in);
    if (!file) fail("cannot open " + path);
    std::unique_ptr<parser::RapidJsonSaxSnapshot> reader;
    if (gzip) {
      reader = std::make_unique<parser::RapidJsonSaxSnapshotZlib>(file, 0);
    } else {
      reader = std::make_unique<parser::RapidJsonSaxSnapshot>(file, 0);
    }
    reader->setThreads(threads);
    parsed.reset(reader->parse());
    if (parsed->failed) fail("parse failed: " + parsed->message);
    reader.release();  // now owned by `parsed`
  });

  snapshot::HeapSnapshotProgress progress;  // quiet: the steps are timed here
  std::unique_ptr<snapshot::JSHeapSnapshot> model;
  timer.step("Copying the record into the model", false,
             [&] { model = std::make_unique<snapshot::JSHeapSnapshot>(*parsed->value, progress); });
  snapshot::JSHeapSnapshot& m = *model;
  m.setThreads(threads);

  // The layout check is the table's first step; the analyses are the rest.
  const std::vector<graph::PipelineStep>& steps = graph::pipelineSteps();
  timer.restart();
  const graph::StepOutcome failure = graph::runPipeline(m, [&](size_t first, size_t last) {
    std::string name = steps[first].name;
    for (size_t step = first + 1; step <= last; ++step) name += std::string(" | ") + steps[step].name;
    timer.lap(name, first > 0);
  });
  if (failure) fail("initialize failed: " + *failure);

  size_t reportBytes = 0;
  timer.step("Report (extractAndSerializeAggregates)", true,
             [&] { reportBytes = api::extractAndSerializeAggregates(m)->size(); });
  const uint32_t nodeCount = m.nodeCount;
  const uint32_t edgeCount = m.edgeCount;
  timer.step("Releasing the record and the model", false, [&] {
    parsed.reset();
    model.reset();
  });

  double total = 0;
  double analyses = 0;
  for (const Step& s : timer.steps) {
    total += s.seconds;
    if (s.analysis) analyses += s.seconds;
  }

  if (json) {
    std::printf(
        "{\"file\":\"%s\",\"gzip\":%s,\"nodeCount\":%u,\"edgeCount\":%u,\"reportBytes\":%zu,"
        "\"totalSeconds\":%.6f,\"analysisSeconds\":%.6f,\"steps\":[",
        jsonEscape(path).c_str(), gzip ? "true" : "false", nodeCount, edgeCount, reportBytes, total, analyses);
    for (size_t i = 0; i < timer.steps.size(); ++i) {
      const Step& s = timer.steps[i];
      std::printf("%s{\"name\":\"%s\",\"analysis\":%s,\"seconds\":%.6f,\"rssBytes\":%zu,\"peakBytes\":%zu}",
                  i ? "," : "", s.name.c_str(), s.analysis ? "true" : "false", s.seconds, s.rssBytes, s.peakBytes);
    }
    std::printf("]}\n");
    return 0;
  }
  std::printf("%s (%s): %u nodes, %u edges, report %zu bytes\n", path.c_str(), gzip ? "gzip" : "plain", nodeCount,
              edgeCount, reportBytes);
  std::printf("%-72s %10s %8s %12s %12s\n", "step", "seconds", "share", "RSS after", "peak so far");
  for (const Step& s : timer.steps) {
    std::printf("%-72s %10.3f %7.1f%% %8zu MiB %8zu MiB\n", s.name.c_str(), s.seconds, 100 * s.seconds / total,
                s.rssBytes >> 20, s.peakBytes >> 20);
  }
  std::printf("%-72s %10.3f %7.1f%%\n", "total", total, 100.0);
  std::printf("%-72s %10.3f %7.1f%%\n", "analyses after parsing, with the report", analyses, 100 * analyses / total);
  return 0;
}
