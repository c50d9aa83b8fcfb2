// Snapshot files in, analysed models out.
#ifndef OVRELIN_TOOLS_CLI_INPUT_H_
#define OVRELIN_TOOLS_CLI_INPUT_H_

#include <memory>
#include <string>

#include "api/analysed_snapshot.h"

namespace ovrelin {
namespace cli {

// What keeps a file from being read (empty when nothing does); `gzip` tells
// whether it starts with the gzip magic bytes 1f 8b.
std::string probeFile(const std::string& path, bool& gzip);

// Reads and analyses the file, gzip recognised by its first bytes. Null,
// with `error` set to the failure message, when that fails.
std::unique_ptr<api::AnalysedSnapshot> loadSnapshot(const std::string& path, api::ReadOptions options,
                                                    std::string& error);

}  // namespace cli
}  // namespace ovrelin

#endif  // OVRELIN_TOOLS_CLI_INPUT_H_
