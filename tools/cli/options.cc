/*
 * Turns the argument list into an Options value and holds the usage and help texts. The command
 * word is read first, because which options are known depends on it; the remaining arguments are
 * then walked once, options and files in any order, and the file count is checked last. Problems
 * travel back as text, with an empty string for success, and the first one ends the parse, leaving
 * options partly filled. The command stored by then also picks the usage line that the caller
 * prints.
 */
#include "options.h"

#include <cctype>
#include <limits>

namespace ovrelin {
namespace cli {

namespace {

bool isHelp(const std::string& name) { return name == "--help" || name == "-h"; }

// Writes value only on success, so a rejected number leaves the option as it was.
bool parseUint32(const std::string& text, uint32_t& value) {
  // Ten digits are enough for 4294967295, and the limit keeps the 64-bit sum from overflowing:
  // 9999999999 still fits and is then turned down by the range check.
  if (text.empty() || text.size() > 10) return false;
  uint64_t parsed = 0;
  for (char c : text) {
    // The cast matters: isdigit is undefined for most negative values, which a plain char above
    // 127 can become. A sign is no digit, so -5 and +5 fail here.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  }
  if (parsed > std::numeric_limits<uint32_t>::max()) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

// The number options of `command`, or null when `name` is none of them.
uint32_t* numberOption(const std::string& name, Options& options) {
  // Reads options.command, so the command must be set before. With diff, --top is as unknown as a
  // misspelt name.
  if (options.command != Command::Aggregate) return nullptr;
  if (name == "--top") return &options.top;
  if (name == "--max-string-length") return &options.maxStringLength;
  return nullptr;
}

// Points at the field to switch on, or null when the name is no flag of this command; parseOption
// then tries the options that take a value.
bool* flagOption(const std::string& name, Options& options) {
  if (isHelp(name)) return &options.help;
  if (name == "--json") return &options.json;
  if (name == "--compat") return &options.compat;
  if (name == "--detached" && options.command == Command::Aggregate) return &options.detached;
  if (name == "--verbose" && options.command == Command::Aggregate) return &options.verbose;
  if (name == "--objects" && options.command == Command::Diff) return &options.objects;
  return nullptr;
}

// Reads the option at args[position], and its value when it takes one;
// `position` ends on the last argument used.
std::string parseOption(const std::vector<std::string>& args, size_t& position, Options& options) {
  const std::string& arg = args[position];
  const size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  if (bool* flag = flagOption(name, options)) {
    if (equals != std::string::npos) return "option '" + name + "' takes no value";
    *flag = true;
    return "";
  }
  // The value of an option that takes one: after '=' or the next argument.
  std::string value;
  // Moves position on only for the separate form: --top 5 uses two arguments, --top=5 one. The
  // next argument is taken whatever it looks like, so --top --json fails as a bad number; --top=
  // gives an empty value, which parseUint32 turns down.
  auto takeValue = [&]() {
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (position + 1 < args.size()) {
      value = args[++position];
    } else {
      return false;
    }
    return true;
  };
  if (name == "--scope") {
    if (!takeValue()) return "option '--scope' needs page, all or auto";
    const api::Result<api::ClassScope> scope = api::parseClassScope(value);
    if (!scope.ok()) return "option '--scope' " + scope.message();
    options.scope = scope.value();
    // Set for every accepted value, auto included, so that the caller can tell a given auto from
    // the default.
    options.scopeGiven = true;
    return "";
  }
  // The name is looked up before a value is taken, so an unknown option is reported as such and
  // not as lacking its number.
  uint32_t* number = numberOption(name, options);
  if (number == nullptr) return "unknown option '" + arg + "'";
  if (!takeValue()) return "option '" + name + "' needs a number";
  if (!parseUint32(value, *number)) {
    return "option '" + name + "' needs a whole number from 0 to 4294967295, not '" + value + "'";
  }
  return "";
}

std::string checkFiles(const Options& options) {
  const size_t wanted = options.command == Command::Aggregate ? 1 : 2;
  if (options.files.size() < wanted) {
    return options.command == Command::Aggregate ? "missing the snapshot FILE"
                                                 : "diff needs two snapshots, OLD and NEW";
  }
  // Names the first surplus file: for diff a b c that is files[2], c.
  if (options.files.size() > wanted) return "unexpected argument '" + options.files[wanted] + "'";
  return "";
}

}  // namespace

std::string parseOptions(const std::vector<std::string>& args, Options& options) {
  if (args.empty()) return "missing a command";
  const std::string& command = args[0];
  // Help in place of a command leaves the other arguments unread and the command unset, which
  // selects the general help text.
  if (isHelp(command)) {
    options.help = true;
    return "";
  }
  if (command == "aggregate") {
    options.command = Command::Aggregate;
  } else if (command == "diff") {
    options.command = Command::Diff;
  } else {
    // An empty argument gets here too; command[0] is then the terminating null, so it is called an
    // unknown command.
    return (command[0] == '-' ? "unknown option '" : "unknown command '") + command + "'";
  }
  bool filesOnly = false;
  for (size_t position = 1; position < args.size(); ++position) {
    const std::string& arg = args[position];
    if (!filesOnly && arg == "--") {
      filesOnly = true;
    } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
      // May move position onto a value, and the loop's own increment then goes on to the next
      // unread argument. A lone '-' does not come here but counts as a file, as does everything
      // after '--'.
      std::string problem = parseOption(args, position, options);
      if (!problem.empty()) return problem;
    } else {
      options.files.push_back(arg);
    }
  }
  // Help needs no files, so aggregate --help passes without one; an unknown option before or after
  // it has already ended the parse with an error.
  return options.help ? "" : checkFiles(options);
}

// Returns literals, so the caller has nothing to free. The options are spelled out by hand here
// and in helpText, and must be kept in step with flagOption, numberOption and parseOption.
const char* usageLine(Command command) {
  switch (command) {
    case Command::Aggregate:
      return "Usage: ovrelin aggregate FILE [--max-string-length N] [--verbose] [--json] [--top N] [--compat] "
             "[--scope page|all|auto] [--detached]";
    case Command::Diff: return "Usage: ovrelin diff OLD NEW [--json] [--objects] [--compat] [--scope page|all|auto]";
    case Command::None: break;
  }
  return "Usage: ovrelin aggregate FILE [options] | ovrelin diff OLD NEW [options] | ovrelin --help";
}

// Without a command the general text after the switch is returned. Numbers such as the default of
// 25 are plain text here and do not follow the fields of Options.
const char* helpText(Command command) {
  switch (command) {
    case Command::Aggregate:
      return "Usage: ovrelin aggregate FILE [--max-string-length N] [--verbose] [--json] [--top N]\n"
             "                         [--compat] [--scope page|all|auto] [--detached]\n"
             "\n"
             "Reads a V8 heap snapshot (plain, or gzip, recognised by its first bytes) and\n"
             "prints the classes of the objects that the page owns: object count, shallow\n"
             "size and retained size, largest retained size first, then a totals line.\n"
             "\n"
             "Options:\n"
             "  --top N                print at most N classes (default 25; 0 prints all)\n"
             "  --max-string-length N  keep at most N bytes of each string of the snapshot,\n"
             "                         so of class names (default 0: keep them whole)\n"
             "  --json                 print the JSON report that aggregate() returns instead\n"
             "                         (with --compat or --scope, the report also names the scope)\n"
             "  --verbose              print the analysis steps on standard error\n"
             "  --compat               read snapshots of current V8 (Chromium): skip the sections\n"
             "                         this reader does not know, add a missing trace_node_id field\n"
             "  --scope page|all|auto  count the objects the page owns (page), every object (all),\n"
             "                         or every object when the page owns none (auto, the default;\n"
             "                         a line on standard error says so)\n"
             "  --detached             list the classes of the nodes marked detached instead\n"
             "                         (snapshots with a detachedness field)\n"
             "  --help                 print this help\n";
    case Command::Diff:
      return "Usage: ovrelin diff OLD NEW [--json] [--objects] [--compat] [--scope page|all|auto]\n"
             "\n"
             "Compares two V8 heap snapshots (plain or gzip) of one process, an earlier (OLD)\n"
             "and a later (NEW) one, class by class: count, shallow size and retained size in\n"
             "each, and their change. Unchanged classes are left out; the largest growth of\n"
             "retained size comes first.\n"
             "\n"
             "Options:\n"
             "  --objects  also match the objects of each class by node id: new and deleted\n"
             "             objects, allocated and freed sizes. Shows objects that were\n"
             "             replaced even when the class totals stayed the same.\n"
             "  --json     print the JSON diff report instead of the tables (with --objects,\n"
             "             the object view is added under the key \"objectDiff\")\n"
             "  --compat   read snapshots of current V8 (Chromium), as for aggregate\n"
             "  --scope page|all|auto\n"
             "             which objects the class tables count, as for aggregate; auto\n"
             "             counts every object in both when either page owns none\n"
             "  --help     print this help\n";
    case Command::None: break;
  }
  return "ovrelin: analyses V8 heap snapshots (.heapsnapshot files, plain or gzip)\n"
         "\n"
         "Usage: ovrelin <command> [options]\n"
         "\n"
         "Commands:\n"
         "  aggregate FILE  the classes of one snapshot, largest retained size first\n"
         "  diff OLD NEW    what changed between two snapshots of one process\n"
         "\n"
         "Run 'ovrelin <command> --help' for the options of a command.\n"
         "Exit status: 0 on success, 1 when a snapshot cannot be read or analysed,\n"
         "2 on a usage error.\n";
}

}  // namespace cli
}  // namespace ovrelin
