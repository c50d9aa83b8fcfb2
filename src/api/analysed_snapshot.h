// A snapshot read and analysed for a host program (the ovrelin command,
// analyze()), with the choices aggregate() does not offer: lenient reading
// of newer V8 snapshots, gzip recognised by its first bytes, and the scope
// of each query. Every query reads the model and leaves it as it was.
#ifndef OVRELIN_API_ANALYSED_SNAPSHOT_H_
#define OVRELIN_API_ANALYSED_SNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../parser/rapidjson_saxparser.h"
#include "../worker/js_heap_snapshot.h"
#include "reports.h"
#include "result.h"

namespace ovrelin {
namespace api {

// "page", "all" or "auto".
Result<ClassScope> parseClassScope(const std::string& text);

enum class GzipChoice { Auto, Yes, No };

struct ReadOptions {
  uint32_t maxStringLength = 0;
  GzipChoice gzip = GzipChoice::Auto;  // Auto: by the input's first bytes
  bool verbose = false;
  // Skip keys the reader does not know and insert a missing "trace_node_id"
  // node field: what current V8 writes. Off, reading is aggregate()'s.
  bool compat = false;
  // The most bytes the read may give the snapshot's arrays and texts, and
  // then the least the model's arrays need besides; 0: no limit.
  uint64_t maxMemory = 0;
  // Show the snapshot's texts in the lines on standard error terminal-safe.
  bool terminalSafeDiagnostics = false;
  // Show a progress line on standard error (the caller checks that it is a terminal).
  bool progress = false;
  // How many threads the read and the analysis may use; 0: the machine's
  // cores, at most 8. The results are the same with any number.
  unsigned threads = 0;
};

// The threads `options` asks for: its `threads`, or for 0 the default.
unsigned threadCount(const ReadOptions& options);

// The message of a strict read that met a key it does not know.
extern const char* const kUnknownKeyMessage;
// The message of a query for allocation sites on a snapshot without traces.
extern const char* const kNoAllocationTracesMessage;

class AnalysedSnapshot {
 public:
  // Reads `path` ("-": standard input), parses and initialises it, or gives
  // the first failure's message. The diagnostic lines of the reader and the
  // model go to `warnings`, not to standard error, whichever way it ends.
  static Result<std::unique_ptr<AnalysedSnapshot>> load(const std::string& path, const ReadOptions& options,
                                                        std::vector<std::string>& warnings);
  // The same, dropping the diagnostic lines.
  static Result<std::unique_ptr<AnalysedSnapshot>> load(const std::string& path, const ReadOptions& options);

  snapshot::JSHeapSnapshot& model() { return *model_; }

  // Whether any node is page-owned.
  bool hasPageOwnedNodes() const;
  // Whether the nodes carry a "detachedness" field.
  bool hasDetachedness() const { return detachednessOffset_ >= 0; }

  // About how many bytes the model holds: its per-node and per-edge lists.
  size_t footprint() const;

  // Page or All; Auto is All when the page owns no node.
  ClassScope resolve(ClassScope scope) const;
  // The class table of the objects `scope` names.
  ClassReport classes(ClassScope scope, ClassNaming naming = ClassNaming::Model);
  // The classes of the nodes marked detached (detachedness 2), counting
  // every such node whoever owns it.
  Result<DetachedReport> detachedClasses(ClassNaming naming = ClassNaming::Model);
  // The objects of `scope`, each class grouped by allocation site; fails
  // with kNoAllocationTracesMessage when the snapshot has no traces.
  Result<AllocationSiteReport> allocationSites(ClassScope scope, ClassNaming naming = ClassNaming::Model);
  // The class keys of `naming`; null when they are the model's own.
  std::unique_ptr<snapshot::ClassKeys> classKeys(ClassNaming naming) const;

 private:
  AnalysedSnapshot() = default;

  // The model borrows the record's texts, the progress flag and the
  // diagnostics, so they are declared first and outlive it.
  Diagnostics diagnostics_;
  std::unique_ptr<parser::Snapshot> record_;
  snapshot::HeapSnapshotProgress progress_;
  std::unique_ptr<snapshot::JSHeapSnapshot> model_;
  int32_t detachednessOffset_ = -1;
};

// `older` against `newer`, both counting the objects of `scope` (Page or
// All); with `objects`, the objects of each class matched by node id too.
SnapshotDiffReport diffSnapshots(AnalysedSnapshot& older, AnalysedSnapshot& newer, ClassScope scope, bool objects,
                                 ClassNaming naming = ClassNaming::Model);

// The objects of each class of `older` and `newer` matched by node id, over
// the objects of `scope` (Page or All); added ones as node indexes of `newer`.
snapshot::OwnedSnapshotDiff objectDiff(AnalysedSnapshot& older, AnalysedSnapshot& newer, ClassScope scope,
                                      ClassNaming naming = ClassNaming::Model);

// The objects a Page or All table counts (Auto reads as Page: resolve it first).
snapshot::ObjectSet objectSetOf(ClassScope scope);

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_ANALYSED_SNAPSHOT_H_
