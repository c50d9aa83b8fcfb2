// A test fixture that writes snapshot texts to temporary files, removed
// after each test, and loads them as the host programs do.
#ifndef OVRELIN_TEST_TEMPORARY_FILES_H_
#define OVRELIN_TEST_TEMPORARY_FILES_H_

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"

namespace ovrelin {
namespace testing {

class TemporaryFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : written_) std::remove(path.c_str());
  }

  std::string write(const std::string& text) {
    char name[] = "/tmp/ovrelin-analysed-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(name, std::ios::binary) << text;
    written_.push_back(name);
    return name;
  }

  // The snapshot `text` loaded with `options`; null (and a failed
  // expectation) when it does not load.
  std::unique_ptr<api::AnalysedSnapshot> load(const std::string& text, const api::ReadOptions& options = {}) {
    ::testing::internal::CaptureStderr();  // unreachable-node reports
    api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(write(text), options);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded.ok()) << loaded.message();
    return loaded.ok() ? std::move(loaded.value()) : nullptr;
  }

  // The files written so far, in order.
  const std::vector<std::string>& written() const { return written_; }

 private:
  std::vector<std::string> written_;
};

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_TEMPORARY_FILES_H_
