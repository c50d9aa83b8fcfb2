// The leak check: api::aggregateSnapshotFile, the whole road of one
// aggregate() call, over a small page, the files named on the command line
// (a real snapshot), and every kind of failure, each followed by the good
// page, which must give the same report as before (the process stays
// usable). Then, for the small page plain and gzip, every allocation in
// turn fails with std::bad_alloc, as the binding sees it when memory runs
// out. Built with AddressSanitizer, whose LeakSanitizer checks after every
// call: any leak, or a report that changed, fails the run.
//
//   leak_check [SNAPSHOT...]     (gzip files are recognised by 1f 8b)
#include <sanitizer/lsan_interface.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "api/api.h"
#include "api/snapshot_input.h"
#include "json/json_writer.h"
#include "queries/class_queries.h"
#include "snapshot_builder.h"
#include "targets.h"

// ---- Allocation failure on demand ----

namespace {

// Counted only while failAt is set; main zeroes it before each call.
long allocations = 0;
long failAt = 0;  // 0: never

// Fails exactly one allocation per arming: with failAt 3 the first two succeed, the third throws
// and the fourth onward succeed again, so the error path can still allocate its message.
void* allocate(size_t size) {
  if (failAt != 0 && ++allocations == failAt) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// Goes through allocate() as well, so an injected failure is counted here too and reaches the
// caller as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

namespace {

// The report, or the failure message.
struct AggregateOutcome {
  bool failed = false;
  std::string text;
};

AggregateOutcome outcomeOf(const ovrelin::api::Result<std::string>& result) {
  return result.ok() ? AggregateOutcome{false, result.value()} : AggregateOutcome{true, result.message()};
}

// The class report of the page as the host addon gets it: loaded, then
// queried; strict reading gives aggregate()'s text.
AggregateOutcome hostReport(const std::string& path) {
  // Catches no std::bad_alloc; the allocation loop in main turns it into the message that it
  // compares.
  ovrelin::api::Result<std::unique_ptr<ovrelin::api::AnalysedSnapshot>> loaded =
      ovrelin::api::AnalysedSnapshot::load(path, {});
  if (!loaded.ok()) return {true, loaded.message()};
  return {false, ovrelin::json::toJson(ovrelin::queries::classes(*loaded.value(), ovrelin::Scope::Page), false)};
}

struct Case {
  std::string name;
  std::string path;
  // 0 for plain JSON, 2 for gzip; the cases that read gzip as plain, or plain as gzip, pass the
  // other one on purpose.
  uint32_t inputFormat;
  uint32_t maxStringLength;
  bool verbose;
};

// Failed checks, of which one case can add several; above 0 the program exits with 1.
int failures = 0;

// As the binding: what the runtime throws becomes the failure text.
AggregateOutcome aggregate(const Case& c) {
  try {
    return outcomeOf(ovrelin::api::aggregateSnapshotFile(c.path, c.maxStringLength, c.inputFormat, c.verbose));
  } catch (const std::bad_alloc&) {
    return {true, "ovrelin: not enough memory to analyse the snapshot"};
  }
}

// Records the failure and goes on, so that one run shows each check that failed.
void expect(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "leak_check: FAILED: %s\n", what.c_str());
  ++failures;
}

void checkLeaks(const std::string& after) {
  // The recoverable check prints its report and returns nonzero but does not end the process, so
  // it can run after each case. It also returns 0 when leak detection is off.
  if (__lsan_do_recoverable_leak_check() != 0) expect(false, "a leak after " + after);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, which main takes as nothing to cut.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string write(const std::string& dir, const std::string& name, const std::string& content) {
  const std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Reaches Window from the root both directly and through the GC roots, then Foo, Bar and the
// string in a line. Orphan has only an outgoing weak edge to Foo, so no path from the root leads
// to it.
std::string pageJson() {
  ovrelin::testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 40);
  const uint32_t foo = b.node("object", "Foo", 32);
  const uint32_t bar = b.node("object", "Bar", 16);
  const uint32_t text = b.node("string", "hello", 24);
  const uint32_t orphan = b.node("object", "Orphan", 8);
  b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
  b.indexEdge(gcRoots, "element", 0, window);
  b.edge(window, "property", "foo", foo).edge(foo, "property", "bar", bar).edge(bar, "property", "text", text);
  b.edge(orphan, "weak", "w", foo);
  // Three samples as pairs of a time and the last assigned id: 3 at 1000, 9 at 2000, 13 at 3000.
  b.samples({1000, 3, 2000, 9, 3000, 13});
  return b.json();
}

// Changes the first match only. Without a match the text comes back as it was, so the patterns
// used in main must stay in step with what the builder writes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
  // six X.
  char dirTemplate[] = "/tmp/ovrelin-leak-check-XXXXXX";
  const char* made = mkdtemp(dirTemplate);
  if (made == nullptr) return 2;
  const std::string dir = made;

  const std::string page = pageJson();
  const std::string pageGzip = ovrelin::fuzz::gzipText(page);
  const Case good{"the page", write(dir, "page.heapsnapshot", page), 0, 0, false};
  const Case goodGzip{"the page, gzip", write(dir, "page.heapsnapshot.gz", pageGzip), 2, 0, false};
  // The yardstick for the comparisons below: the page's report, through another reader or after a
  // failure, has to equal this text.
  const AggregateOutcome expected = aggregate(good);
  expect(!expected.failed && expected.text[0] == '{', "the page gives a report: " + expected.text);
  expect(aggregate(goodGzip).text == expected.text, "the gzip page gives the same report");

  // Each kind of failure, and the success paths that take another branch.
  std::string crcChanged = pageGzip;
  // A gzip member ends with 4 bytes of CRC-32 and 4 of length, so the eighth byte from the end is
  // the first of the CRC; one flipped bit there leaves the data and the length right.
  crcChanged[crcChanged.size() - 8] ^= 1;
  // Words put right after this opening come before the page's own edges. 4294967296 is one above
  // what 32 bits hold; "2,0,0," is one whole edge more than the nodes state; "2,0,1," targets word
  // 1, where no node starts.
  const std::string edgeWords = "\"edges\":[";
  std::vector<Case> cases = {
      {"a missing file", dir + "/missing.heapsnapshot", 0, 0, false},
      {"a missing file, gzip", dir + "/missing.heapsnapshot.gz", 2, 0, false},
      {"a directory", dir, 0, 0, false},
      {"an empty file", write(dir, "empty", ""), 0, 0, false},
      {"an empty file, gzip", write(dir, "empty.gz", ""), 2, 0, false},
      {"not JSON", write(dir, "text", "hello"), 0, 0, false},
      {"a cut document", write(dir, "cut", page.substr(0, page.size() / 2)), 0, 0, false},
      {"a cut gzip file", write(dir, "cut.gz", pageGzip.substr(0, pageGzip.size() / 2)), 2, 0, false},
      {"gzip read as plain", goodGzip.path, 0, 0, false},
      {"plain read as gzip", good.path, 2, 0, false},
      {"a wrong gzip CRC", write(dir, "crc.gz", crcChanged), 2, 0, false},
      {"bytes after the gzip member", write(dir, "trailing.gz", pageGzip + "garbage"), 2, 0, false},
      {"trailing text", write(dir, "trailing", page + " x"), 0, 0, false},
      {"an unknown key", write(dir, "unknown-key", replaced(page, "\"trace_tree\"", "\"title\"")), 0, 0, false},
      {"a number too large", write(dir, "uint64", replaced(page, edgeWords, edgeWords + "4294967296,")), 0, 0, false},
      {"a negative number", write(dir, "negative", replaced(page, edgeWords, edgeWords + "-1,")), 0, 0, false},
      {"arrays nested three deep", write(dir, "nested", replaced(page, edgeWords, edgeWords + "[[1]],")), 0, 0, false},
      {"a missing section", write(dir, "no-samples", replaced(page, "\"samples\":[", "\"locations\":[")), 0, 0, false},
      {"a layout the model rejects", write(dir, "layout", replaced(page, "\"trace_node_id\"", "\"trace\"")), 0, 0,
       false},
      {"edge counts that do not add up", write(dir, "edge-counts", replaced(page, edgeWords, edgeWords + "2,0,0,")), 0,
       0, false},
      {"a target that is no node", write(dir, "target", replaced(page, edgeWords, edgeWords + "2,0,1,")), 0, 0, false},
      {"unreadable samples", write(dir, "samples", replaced(page, "\"last_assigned_id\"", "\"other\"")), 0, 0, false},
      {"the page, verbose", good.path, 0, 0, true},
      {"the page, strings cut to 3 bytes", good.path, 0, 3, false},
  };
  for (int position = 1; position < argc; ++position) {
    ovrelin::api::Result<std::unique_ptr<ovrelin::api::SnapshotInput>> input =
        ovrelin::api::SnapshotInput::open(argv[position]);
    // A file that cannot be opened counts as plain, so its case still runs and shows the failure
    // instead of stopping the run.
    const bool gzip = input.ok() && input.value()->startsWithGzipMagic();
    cases.push_back({argv[position], argv[position], gzip ? 2u : 0u, 0, false});
    const std::string whole = gzip ? std::string() : readFile(argv[position]);
    if (!whole.empty()) {
      cases.push_back({std::string(argv[position]) + ", cut", write(dir, "real-cut", whole.substr(0, whole.size() / 3)),
                       0, 0, false});
    }
  }

  for (const Case& c : cases) {
    const AggregateOutcome outcome = aggregate(c);
    std::fprintf(stderr, "leak_check: %s: %s\n", c.name.c_str(), outcome.failed ? outcome.text.c_str() : "a report");
    // Holds for a text starting with '{' from a success and for any other nonempty text from a
    // failure: a message "ovrelin: ..." with failed set gives false != true.
    expect(!outcome.text.empty() && (outcome.text[0] == '{') != outcome.failed, c.name + " gives a string");
    expect(aggregate(good).text == expected.text, "the page after " + c.name);
    checkLeaks(c.name);
  }

  // Every allocation of one call fails in turn, until a call needs fewer:
  // the road of aggregate() over the page, plain and gzip, and the other
  // readers (lenient, whole-document) with the model and the report.
  using ovrelin::fuzz::Reader;
  // bytes is kept by reference, so it has to outlive the calls, as page and pageGzip do; reader is
  // copied, since the parameter is gone when the inner lambda runs.
  auto readWith = [&](Reader reader, const std::string& bytes) {
    return [reader, &bytes]() {
      const ovrelin::fuzz::Outcome outcome = ovrelin::fuzz::analyse(bytes, reader, 0)->outcome;
      return AggregateOutcome{outcome.failed, outcome.text};
    };
  };
  const std::vector<std::pair<std::string, std::function<AggregateOutcome()>>> calls = {
      {good.name, [&]() { return outcomeOf(ovrelin::api::aggregateSnapshotFile(good.path, 0, 0, false)); }},
      {goodGzip.name, [&]() { return outcomeOf(ovrelin::api::aggregateSnapshotFile(goodGzip.path, 0, 2, false)); }},
      {"the page, loaded for a host", [&]() { return hostReport(good.path); }},
      {"the page, gzip, loaded for a host", [&]() { return hostReport(goodGzip.path); }},
      {"the page, lenient reader", readWith(Reader::kPlainLenient, page)},
      {"the page, lenient gzip reader", readWith(Reader::kGzipLenient, pageGzip)},
      {"the page, whole-document reader", readWith(Reader::kDocument, page)},
  };
  for (const auto& call : calls) {
    // Starts at 1 because 0 turns the injection off. For a call that makes 3 allocations, rounds 1
    // to 3 each fail one; in round 4 the count stops at 3, injected is false and the loop ends
    // with 3 reported.
    long failed = 1;
    for (;; ++failed) {
      allocations = 0;
      failAt = failed;
      AggregateOutcome outcome;
      try {
        outcome = call.second();
      } catch (const std::bad_alloc&) {
        // This text is long enough to allocate while failAt is still set, but the count has
        // already reached it, so it cannot match a second time.
        outcome = {true, "ovrelin: not enough memory to analyse the snapshot"};
      }
      const bool injected = allocations >= failed;
      // Turned off before the checks, which build strings of their own.
      failAt = 0;
      if (!injected) {
        expect(outcome.text == expected.text, call.first + " with no failed allocation");
        break;
      }
      // The message must be the same whether the call returned it as a result or the exception
      // came through to the catch above.
      expect(outcome.failed && outcome.text == "ovrelin: not enough memory to analyse the snapshot",
             call.first + " when allocation " + std::to_string(failed) + " fails: " + outcome.text);
      checkLeaks(call.first + " when allocation " + std::to_string(failed) + " fails");
    }
    std::fprintf(stderr, "leak_check: %s: each of its %ld allocations failed in turn\n", call.first.c_str(),
                 failed - 1);
    expect(aggregate(good).text == expected.text, "the page after the allocation failures of " + call.first);
  }

  for (const char* name : {"page.heapsnapshot", "page.heapsnapshot.gz", "empty", "empty.gz", "text", "cut", "cut.gz",
                           "trailing", "unknown-key", "uint64", "negative", "nested", "no-samples", "layout",
                           "edge-counts", "target", "samples", "real-cut"}) {
    unlink((dir + "/" + name).c_str());
  }
  rmdir(dir.c_str());
  std::fprintf(stderr, "leak_check: %d cases, %d failed\n", static_cast<int>(cases.size()), failures);
  return failures == 0 ? 0 : 1;
}
