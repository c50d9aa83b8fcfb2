// Real snapshots for tests: a script run by Node.js (from PATH) in a fresh
// directory, which it gets as process.argv[2] and which goes away with the
// workload.
#ifndef OVRELIN_TEST_NODE_WORKLOAD_H_
#define OVRELIN_TEST_NODE_WORKLOAD_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/analysed_snapshot.h"

namespace ovrelin {
namespace testing {

class NodeWorkload {
 public:
  static bool nodeAvailable() { return std::system("node --version > /dev/null 2>&1") == 0; }

  NodeWorkload(const std::string& script, const std::string& nodeFlags = "") {
    char pattern[] = "/tmp/ovrelin-workload-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    std::ofstream(path("workload.js")) << script;
    const std::string command = "node " + nodeFlags + " '" + path("workload.js") + "' '" + directory_ + "'";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~NodeWorkload() {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  NodeWorkload(const NodeWorkload&) = delete;
  NodeWorkload& operator=(const NodeWorkload&) = delete;

  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  // A snapshot the script wrote, read leniently and analysed; null (and a
  // test failure) when that fails. The unreachable-node reports are dropped.
  std::unique_ptr<api::AnalysedSnapshot> load(const std::string& name) const {
    api::ReadOptions options;
    options.compat = true;
    ::testing::internal::CaptureStderr();
    api::Result<std::unique_ptr<api::AnalysedSnapshot>> analysed = api::AnalysedSnapshot::load(path(name), options);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(analysed.ok()) << analysed.message();
    if (!analysed.ok()) return nullptr;
    return std::move(analysed.value());
  }

 private:
  std::string directory_;
  bool ok_ = false;
};

// The statement that writes a snapshot named `name` into the workload's directory.
inline std::string writeSnapshot(const std::string& name) {
  return "require('v8').writeHeapSnapshot(require('path').join(process.argv[2], '" + name + "'));\n";
}

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_NODE_WORKLOAD_H_
