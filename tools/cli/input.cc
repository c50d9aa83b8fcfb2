#include "input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "api/api.h"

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
  if (S_ISDIR(status.st_mode)) return "is a directory";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::strerror(errno);
  unsigned char magic[2] = {0, 0};
  const size_t read = std::fread(magic, 1, sizeof(magic), file.get());
  gzip = read == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  return "";
}

std::unique_ptr<AnalysedSnapshot> AnalysedSnapshot::load(const std::string& path, uint32_t maxStringLength,
                                                         bool verbose, std::string& error) {
  bool gzip = false;
  const std::string problem = probeFile(path, gzip);
  if (!problem.empty()) {
    error = problem;
    return nullptr;
  }
  std::unique_ptr<AnalysedSnapshot> result(new AnalysedSnapshot());
  result->progress_.verbose = verbose;
  result->parsed_.reset(api::readSnapshotFile(path, maxStringLength, gzip ? api::kGzipInputFormat : 0));
  if (result->parsed_->failed) {
    error = result->parsed_->message;
    return nullptr;
  }
  result->model_ = std::make_unique<snapshot::JSHeapSnapshot>(*result->parsed_->value, result->progress_);
  std::unique_ptr<MaybeError> initialized(result->model_->initialize());
  if (initialized->failed) {
    error = initialized->message;
    return nullptr;
  }
  return result;
}

}  // namespace cli
}  // namespace ovrelin
