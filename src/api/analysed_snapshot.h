// A snapshot file read and analysed for a host program (the ovrelin command,
// the JavaScript layer), with the choices aggregate() does not offer:
// lenient reading of newer V8 snapshots and the scope of the class table.
#ifndef OVRELIN_API_ANALYSED_SNAPSHOT_H_
#define OVRELIN_API_ANALYSED_SNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "../common.h"
#include "../parser/rapidjson_saxparser.h"
#include "../worker/js_heap_snapshot.h"
#include "aggregate.h"

namespace ovrelin {
namespace api {

// Which objects the class table counts: those the page owns, all of them,
// or (auto) all of them when the page owns none.
enum class ClassScope { Page, All, Auto };

bool parseClassScope(const std::string& text, ClassScope& scope);
const char* classScopeName(ClassScope scope);

struct ReadOptions {
  uint32_t maxStringLength = 0;
  bool gzip = false;
  bool verbose = false;
  // Skip keys the reader does not know and insert a missing "trace_node_id"
  // node field: what current V8 writes. Off, reading is aggregate()'s.
  bool compat = false;
  // The most bytes the read may give the snapshot's arrays and texts; 0: no limit.
  uint64_t maxMemory = 0;
};

// The message of a strict read that met a key it does not know.
extern const char* const kUnknownKeyMessage;

class AnalysedSnapshot {
 public:
  // Reads, parses and initialises the file. Null, with `error` set to the
  // failure message, when any of these fails.
  static std::unique_ptr<AnalysedSnapshot> load(const std::string& path, const ReadOptions& options,
                                                std::string& error);

  snapshot::JSHeapSnapshot& model() { return *model_; }

  // Whether any node is page-owned.
  bool hasPageOwnedNodes() const;
  // Makes the class tables count what `scope` says; auto is resolved here.
  // Returns the scope in effect, Page or All.
  ClassScope applyScope(ClassScope scope);

  // Whether the nodes carry a "detachedness" field.
  bool hasDetachedness() const { return detachednessOffset_ >= 0; }
  // The classes of the nodes marked detached (detachedness 2), counting
  // every such node whoever owns it. Caller owns the result.
  std::unique_ptr<AggregateInfoTable> detachedClasses();

 private:
  AnalysedSnapshot() = default;

  // The model borrows the record's texts and the progress flag, so both are
  // declared first and outlive it.
  std::unique_ptr<Maybe<parser::Snapshot>> parsed_;
  snapshot::HeapSnapshotProgress progress_;
  std::unique_ptr<snapshot::JSHeapSnapshot> model_;
  int32_t detachednessOffset_ = -1;
};

// The class table of `snapshot` as aggregate() writes it, with the scope in
// effect added: {"aggregate":[...],"scope":"page"}, and valid UTF-8.
std::string serializeScopedReport(AnalysedSnapshot& snapshot, ClassScope scope);

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_ANALYSED_SNAPSHOT_H_
