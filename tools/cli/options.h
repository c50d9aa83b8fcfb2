// The command line of the ovrelin command: commands, options, help texts.
#ifndef OVRELIN_TOOLS_CLI_OPTIONS_H_
#define OVRELIN_TOOLS_CLI_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"

namespace ovrelin {
namespace cli {

enum class Command { None, Aggregate, Diff };

struct Options {
  Command command = Command::None;
  std::vector<std::string> files;
  bool help = false;
  bool json = false;
  bool verbose = false;
  bool objects = false;
  uint32_t maxStringLength = 0;
  uint32_t top = 25;  // 0: every class
  bool compat = false;
  api::ClassScope scope = api::ClassScope::Auto;
  bool scopeGiven = false;
  bool detached = false;
};

// Fills `options` from the arguments that follow the program name. Returns
// what is wrong with them (a usage error), or an empty text.
std::string parseOptions(const std::vector<std::string>& args, Options& options);

// "Usage: ..." in one line, for usage errors.
const char* usageLine(Command command);

// The text of --help.
const char* helpText(Command command);

}  // namespace cli
}  // namespace ovrelin

#endif  // OVRELIN_TOOLS_CLI_OPTIONS_H_
