// ovrelin: the command-line face of the analyser. `aggregate` prints the
// classes of one heap snapshot, `diff` what changed between two.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/diff.h"
#include "input.h"
#include "options.h"
#include "tables.h"

namespace ovrelin {
namespace cli {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// The text as it is (it may hold any byte), then a line feed.
void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int fail(const std::string& path, const std::string& message, bool compat = true) {
  std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
  if (!compat && message == api::kUnknownKeyMessage) {
    std::fprintf(stderr, "%s: the snapshot has sections this reader does not know, as current V8 (Chromium) "
                         "writes them: --compat may read it\n", path.c_str());
  }
  return kFailure;
}

api::ReadOptions readOptions(const Options& options) {
  api::ReadOptions read;
  read.maxStringLength = options.maxStringLength;
  read.verbose = options.verbose;
  read.compat = options.compat;
  return read;
}

// Says on standard error when the class table counts every object although
// the page-owned ones were asked for by default.
void noteScope(const std::string& path, api::ClassScope requested, api::ClassScope applied) {
  if (requested == api::ClassScope::Auto && applied == api::ClassScope::All) {
    std::fprintf(stderr, "%s: no object is owned by a page here (no shortcut edge from the root, no document DOM "
                         "trees): the classes count every object (--scope all)\n", path.c_str());
  }
}

int runAggregate(const Options& options) {
  const std::string& path = options.files[0];
  // Plain --json is aggregate()'s text, to the byte.
  if (options.json && !options.compat && !options.scopeGiven && !options.detached) {
    bool gzip = false;
    const std::string problem = probeFile(path, gzip);
    if (!problem.empty()) return fail(path, problem);
    const uint32_t inputFormat = gzip ? api::kGzipInputFormat : 0;
    const api::AggregateOutcome outcome =
        api::aggregateSnapshotFile(path, options.maxStringLength, inputFormat, options.verbose);
    if (outcome.failed) return fail(path, outcome.text, false);
    printLine(outcome.text);
    return kSuccess;
  }
  std::string error;
  std::unique_ptr<api::AnalysedSnapshot> analysed = loadSnapshot(path, readOptions(options), error);
  if (!analysed) return fail(path, error, options.compat);
  if (options.detached) {
    if (!analysed->hasDetachedness()) return fail(path, "the snapshot has no detachedness field");
    std::unique_ptr<api::AggregateInfoTable> detached = analysed->detachedClasses();
    if (options.json) {
      printLine(detachedJson(*detached));
    } else {
      printClassTable(*detached, options.top);
    }
    return kSuccess;
  }
  const api::ClassScope applied = analysed->applyScope(options.scope);
  noteScope(path, options.scope, applied);
  if (options.json) {
    printLine(api::serializeScopedReport(*analysed, applied));
  } else {
    printClassTable(*api::extractAggregateInfo(analysed->model()), options.top);
  }
  return kSuccess;
}

int runDiff(const Options& options) {
  const std::string& oldPath = options.files[0];
  const std::string& newPath = options.files[1];
  std::string error;
  std::unique_ptr<api::AnalysedSnapshot> older = loadSnapshot(oldPath, readOptions(options), error);
  if (!older) return fail(oldPath, error, options.compat);
  std::unique_ptr<api::AnalysedSnapshot> newer = loadSnapshot(newPath, readOptions(options), error);
  if (!newer) return fail(newPath, error, options.compat);
  // Both tables must count the same objects to be compared.
  api::ClassScope scope = options.scope;
  if (scope == api::ClassScope::Auto) {
    scope = older->hasPageOwnedNodes() && newer->hasPageOwnedNodes() ? api::ClassScope::Page : api::ClassScope::All;
  }
  older->applyScope(scope);
  newer->applyScope(scope);
  noteScope(newer->hasPageOwnedNodes() ? oldPath : newPath, options.scope, scope);

  snapshot::SnapshotDiff objects;
  if (options.objects) objects = newer->model().calculateSnapshotDiff("old", older->model().aggregatesForDiff());
  if (options.json) {
    std::string report = *api::diffAndSerialize(older->model(), newer->model());
    if (options.objects) {
      // The object view becomes one more key of the report's outer object.
      report.pop_back();
      report += ",\"objectDiff\":" + objectDiffJson(objects) + "}";
    }
    printLine(report);
    return kSuccess;
  }
  api::Ovrelin engine(older->model(), newer->model());
  engine.printDiff(*engine.diff());
  if (options.objects) printObjectDiff(objects);
  return kSuccess;
}

int run(const Options& options) {
  try {
    return options.command == Command::Aggregate ? runAggregate(options) : runDiff(options);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ovrelin: not enough memory to analyse the snapshot\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ovrelin: %s\n", error.what());
  }
  return kFailure;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  const std::vector<std::string> args(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
  Options options;
  const std::string problem = parseOptions(args, options);
  if (!problem.empty()) {
    std::fprintf(stderr, "ovrelin: %s\n%s\n", problem.c_str(), usageLine(options.command));
    return kUsageError;
  }
  if (options.help) {
    std::fputs(helpText(options.command), stdout);
    return kSuccess;
  }
  const int status = run(options);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ovrelin: cannot write the output\n");
    return kFailure;
  }
  return status;
}

}  // namespace cli
}  // namespace ovrelin

int main(int argc, char** argv) { return ovrelin::cli::runCommandLine(argc, argv); }
