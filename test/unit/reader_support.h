// Running a streaming reader in a test: standard error captured, and the
// ownership contract of its result checked on the way.
#ifndef OVRELIN_TEST_READER_SUPPORT_H_
#define OVRELIN_TEST_READER_SUPPORT_H_

#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <string>

#include "common.h"
#include "parser/rapidjson_saxparser.h"

namespace ovrelin {
namespace testing {

// A failed parse leaves the reader with us; a successful one hands it to the result.
template <typename Reader>
struct ReaderParse {
  std::unique_ptr<Maybe<parser::Snapshot>> result;
  std::unique_ptr<Reader> failedReader;
  std::string diagnostics;

  bool failed() const { return result->failed; }
  const std::string& message() const { return result->message; }
  const parser::Snapshot& record() const { return *result->value; }
};

// `numberScan` false: the numbers of "nodes" and "edges" go through
// RapidJSON one by one, as the reference for the number scan.
template <typename Reader>
ReaderParse<Reader> runReader(std::istream& input, uint32_t maxStringLength, bool numberScan = true) {
  auto reader = std::make_unique<Reader>(input, maxStringLength);
  reader->setNumberScan(numberScan);
  ReaderParse<Reader> r;
  ::testing::internal::CaptureStderr();
  r.result.reset(reader->parse());
  r.diagnostics = ::testing::internal::GetCapturedStderr();
  if (r.result->failed) {
    EXPECT_EQ(r.result->value, nullptr);
    r.failedReader = std::move(reader);
  } else {
    EXPECT_EQ(r.result->value.get(), reader.get());
    EXPECT_EQ(r.result->message, "");
    reader.release();  // owned by the result now
  }
  return r;
}

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_READER_SUPPORT_H_
