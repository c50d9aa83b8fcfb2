// ovrelin: the command-line face of the analyser. `aggregate` prints the
// classes of one heap snapshot, `diff` what changed between two.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "api/api.h"
#include "api/diff.h"
#include "api/json_writer.h"
#include "options.h"
#include "tables.h"

namespace ovrelin {
namespace cli {

namespace {

// Exit statuses: 1 covers output that cannot be written as well as a snapshot that cannot be
// analysed; 2 is kept for a command line that parseOptions turns down.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// The text as it is (it may hold any byte), then a line feed.
void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Returns the failure status so that callers can report and leave in one statement. The --compat
// hint needs compat passed as false; the default keeps it quiet.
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
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> analysed = api::AnalysedSnapshot::load(path, readOptions(options));
  if (!analysed.ok()) return fail(path, analysed.message(), options.compat);
  api::AnalysedSnapshot& snapshot = *analysed.value();
  if (options.detached) {
    api::Result<api::DetachedReport> detached = snapshot.detachedClasses();
    if (!detached.ok()) return fail(path, detached.message());
    if (options.json) {
      printLine(api::toJson(detached.value()));
    } else {
      printClassTable(detached.value().classes, options.top);
    }
    return kSuccess;
  }
  // Plain --json is aggregate()'s text, to the byte.
  const bool plainJson = options.json && !options.compat && !options.scopeGiven;
  // Plain JSON asks for the page's classes outright, so noteScope, which speaks only for Auto,
  // stays silent. An explicit --scope auto differs from leaving it out: scopeGiven is then set and
  // Auto is passed on.
  const api::ClassScope asked = plainJson ? api::ClassScope::Page : options.scope;
  const api::ClassReport report = snapshot.classes(asked);
  noteScope(path, asked, report.scope);
  if (options.json) {
    printLine(api::toJson(report, !plainJson));
  } else {
    printClassTable(report.classes, options.top);
  }
  return kSuccess;
}

// Loads the old snapshot first and stops if that fails, without reading the new one. Both stay in
// memory until the end, because the comparison and the printing use them together.
int runDiff(const Options& options) {
  const std::string& oldPath = options.files[0];
  const std::string& newPath = options.files[1];
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> older = api::AnalysedSnapshot::load(oldPath, readOptions(options));
  if (!older.ok()) return fail(oldPath, older.message(), options.compat);
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> newer = api::AnalysedSnapshot::load(newPath, readOptions(options));
  if (!newer.ok()) return fail(newPath, newer.message(), options.compat);
  // Both tables must count the same objects to be compared.
  api::ClassScope scope = options.scope;
  // Auto is settled from both files, not by each on its own: with page-owned objects in the old
  // snapshot and none in the new, the scope is All for both.
  if (scope == api::ClassScope::Auto) {
    scope = older.value()->hasPageOwnedNodes() && newer.value()->hasPageOwnedNodes() ? api::ClassScope::Page
                                                                                     : api::ClassScope::All;
  }
  // When a note is due, this picks a file without page-owned objects: the old one if the new has
  // some, otherwise the new one, also when both lack them.
  noteScope(newer.value()->hasPageOwnedNodes() ? oldPath : newPath, options.scope, scope);
  const api::SnapshotDiffReport report = api::diffSnapshots(*older.value(), *newer.value(), scope, options.objects);
  if (options.json) {
    printLine(api::toJson(report));
    return kSuccess;
  }
  api::Ovrelin(older.value()->model(), newer.value()->model()).printDiff(*report.classes);
  if (options.objects) printObjectDiff(*report.objects);
  return kSuccess;
}

// Anything but Aggregate runs the diff, so parseOptions must have accepted the command line first.
// bad_alloc derives from std::exception and has to be caught before it to get its own message.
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
  // Drops the program name; with argc at 0 or 1 both iterators are argv and the list is empty,
  // which parseOptions reports as a missing command.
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
  // stdout is buffered, so a full disk may show only at the flush, while ferror remembers a write
  // that failed earlier. Either one turns a successful run into a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ovrelin: cannot write the output\n");
    return kFailure;
  }
  return status;
}

}  // namespace cli
}  // namespace ovrelin

int main(int argc, char** argv) { return ovrelin::cli::runCommandLine(argc, argv); }
