// Snapshot files in, analysed models out.
#ifndef OVRELIN_TOOLS_CLI_INPUT_H_
#define OVRELIN_TOOLS_CLI_INPUT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common.h"
#include "parser/rapidjson_saxparser.h"
#include "worker/js_heap_snapshot.h"

namespace ovrelin {
namespace cli {

// What keeps a file from being read (empty when nothing does); `gzip` tells
// whether it starts with the gzip magic bytes 1f 8b.
std::string probeFile(const std::string& path, bool& gzip);

// A parsed snapshot with its initialised model.
class AnalysedSnapshot {
 public:
  // Reads, parses and initialises. Returns null, with `error` set to the
  // failure message, when any of these fails.
  static std::unique_ptr<AnalysedSnapshot> load(const std::string& path, uint32_t maxStringLength, bool verbose,
                                                std::string& error);

  snapshot::JSHeapSnapshot& model() { return *model_; }

 private:
  AnalysedSnapshot() = default;

  // The model borrows the record's texts and the progress flag, so both are
  // declared first and outlive it.
  std::unique_ptr<Maybe<parser::Snapshot>> parsed_;
  snapshot::HeapSnapshotProgress progress_;
  std::unique_ptr<snapshot::JSHeapSnapshot> model_;
};

}  // namespace cli
}  // namespace ovrelin

#endif  // OVRELIN_TOOLS_CLI_INPUT_H_
