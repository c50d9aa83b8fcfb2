// A snapshot read and analysed for a host program (the ovrelin command,
// analyze()), with the choices aggregate() does not offer: lenient reading
// of newer V8 snapshots, gzip recognised by its first bytes, threads, and
// a memory budget. The queries on it are in src/queries/; every query reads
// the model and leaves it as it was.
#ifndef OVRELIN_API_ANALYSED_SNAPSHOT_H_
#define OVRELIN_API_ANALYSED_SNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../parser/rapidjson_saxparser.h"
#include "../queries/node_id_index.h"
#include "../queries/source_locations.h"
#include "../scope.h"
#include "../worker/js_heap_snapshot.h"
#include "answer_cache.h"
#include "answer_limits.h"
#include "result.h"

namespace ovrelin {
namespace api {

// "page", "all" or "auto", or the message saying what is expected.
Result<Scope> parseScope(const std::string& text);

enum class GzipChoice { Auto, Yes, No };

struct ReadOptions {
  uint32_t maxStringLength = 0;
  GzipChoice gzip = GzipChoice::Auto;  // Auto: by the input's first bytes
  bool verbose = false;
  // Skip keys the reader does not know and insert a missing "trace_node_id"
  // node field: what current V8 writes. Off, reading is aggregate()'s.
  bool compat = false;
  // The most bytes the read may give the snapshot's arrays and texts, and
  // then the least the model's arrays need besides, its threads' scratch
  // included (fewer threads when the budget is short); 0: no limit.
  uint64_t maxMemory = 0;
  // Show the snapshot's texts in the lines on standard error terminal-safe.
  bool terminalSafeDiagnostics = false;
  // Show a progress line on standard error (the caller checks that it is a terminal).
  bool progress = false;
  // How many threads the read and the analysis may use, at most 8; 0: the
  // machine's cores, at most 8. The results are the same with any number.
  unsigned threads = 0;
  // The most words of a list whose positions the model's 32-bit indexes
  // hold: a snapshot past it fails to load. Lowered by the tests only.
  uint64_t mostIndexedWords = 0xFFFFFFFFu;
  // Index the node ids at load (4 bytes a node, within the budget), for a
  // handle that many queries by id will follow; otherwise each such query
  // walks the nodes.
  bool indexNodeIds = false;
  // The longest text an answer may be written as: the host's longest
  // string, in UTF-16 units.
  uint64_t longestAnswerText = UINT64_MAX;
};

// The threads `options` asks for: its `threads`, or for 0 the default; at most 8.
unsigned threadCount(const ReadOptions& options);

// The message of a strict read that met a key it does not know.
extern const char* const kUnknownKeyMessage;

class AnalysedSnapshot {
 public:
  // Reads `path` ("-": standard input), parses and initialises it, or gives
  // the first failure. The diagnostic lines of the reader and the model go
  // to `warnings`, not to standard error, whichever way it ends.
  static Result<std::unique_ptr<AnalysedSnapshot>> load(const std::string& path, const ReadOptions& options,
                                                        std::vector<std::string>& warnings);
  // The same, dropping the diagnostic lines.
  static Result<std::unique_ptr<AnalysedSnapshot>> load(const std::string& path, const ReadOptions& options);

  snapshot::JSHeapSnapshot& model() { return *model_; }
  const snapshot::JSHeapSnapshot& model() const { return *model_; }
  // The record the model was built from (its allocation traces, for one).
  const parser::Snapshot& record() const { return *record_; }

  // The snapshot's source locations with their scripts' names, read from
  // the record at the first call (the queries that show no location pay
  // nothing). As every query, from one thread at a time.
  const queries::SourceLocations& locations() const;

  // Whether any node is page-owned; known from the load on.
  bool hasPageOwnedNodes() const { return hasPageOwnedNodes_; }
  // The offset of the nodes' "detachedness" field, or -1 when they carry none.
  int32_t detachednessOffset() const { return detachednessOffset_; }
  bool hasDetachedness() const { return detachednessOffset_ >= 0; }

  // About how many bytes the model holds: its per-node and per-edge lists.
  size_t footprint() const;
  // What the loaded snapshot holds, as the memory budget counts it: the
  // model's lists, the record's, the location table (before it is built,
  // the most its build holds), the id index and the answers kept.
  uint64_t heldBytes() const;
  // What the queries' answers may take: the room the memory budget leaves
  // once the snapshot is loaded, and the longest text.
  AnswerLimits answerLimits() const;

  // Finds the model's nodes by id: sorted at load when the options asked
  // for it and the memory budget has room, else walking the nodes.
  const queries::NodeIdIndex& nodeIds() const { return *nodeIds_; }
  // The queries' written answers, kept by their options: the model never
  // changes. At most a sixteenth of what the model holds.
  AnswerCache& answers() { return answers_; }

  // The scope `scope` stands for: itself when Page or All; for Auto, All
  // when the page owns no node, else Page. The one place Auto is resolved.
  Scope resolve(Scope scope) const;

 private:
  AnalysedSnapshot() = default;
  // Makes nodeIds(): sorted when asked for and the budget has room.
  void indexNodeIds_(bool sorted);

  // The model borrows the record's texts, the progress flag and the
  // diagnostics, so they are declared first and outlive it.
  Diagnostics diagnostics_;
  std::unique_ptr<parser::Snapshot> record_;
  snapshot::HeapSnapshotProgress progress_;
  std::unique_ptr<snapshot::JSHeapSnapshot> model_;
  int32_t detachednessOffset_ = -1;
  bool hasPageOwnedNodes_ = false;
  uint64_t maxMemory_ = 0;
  uint64_t longestAnswerText_ = UINT64_MAX;
  mutable std::unique_ptr<queries::SourceLocations> locations_;  // null until asked for
  std::unique_ptr<const queries::NodeIdIndex> nodeIds_;
  AnswerCache answers_;
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_ANALYSED_SNAPSHOT_H_
