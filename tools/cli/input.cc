/*
 * Checks a path and sniffs for gzip before handing it to the analyser, so that a file that cannot
 * be opened ends in a system message and no load.
 */
#include "input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>


namespace ovrelin {
namespace cli {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string probeFile(const std::string& path, bool& gzip) {
  gzip = false;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  // On Linux, fopen opens a directory for reading without complaint and only the read fails, so
  // directories are turned away first.
  if (S_ISDIR(status.st_mode)) return "is a directory";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::strerror(errno);
  unsigned char magic[2] = {0, 0};
  const size_t read = std::fread(magic, 1, sizeof(magic), file.get());
  gzip = read == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  return "";
}

std::unique_ptr<api::AnalysedSnapshot> loadSnapshot(const std::string& path, api::ReadOptions options,
                                                    std::string& error) {
  // Sets gzip in this function's own copy of the options, whatever the caller had put there.
  const std::string problem = probeFile(path, options.gzip);
  if (!problem.empty()) {
    error = problem;
    return nullptr;
  }
  return api::AnalysedSnapshot::load(path, options, error);
}

}  // namespace cli
}  // namespace ovrelin
