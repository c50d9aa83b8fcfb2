// Running a streaming reader in a test: standard error captured, and the
// ownership contract of its result checked on the way; gzip input for it.
#ifndef OVRELIN_TEST_READER_SUPPORT_H_
#define OVRELIN_TEST_READER_SUPPORT_H_

#include <gtest/gtest.h>
#include <zlib.h>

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

// As runReader, the reader set up by `configure` (called with it) first.
template <typename Reader, typename Configure>
ReaderParse<Reader> runConfiguredReader(std::istream& input, uint32_t maxStringLength, Configure configure) {
  auto reader = std::make_unique<Reader>(input, maxStringLength);
  configure(*reader);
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

// `numberScan` false: the numbers of "nodes" and "edges" go through
// RapidJSON one by one, as the reference for the number scan.
// `numberScanPiece`, when not 0, is the least text a thread of the number
// scan takes with threads.
template <typename Reader>
ReaderParse<Reader> runReader(std::istream& input, uint32_t maxStringLength, bool numberScan = true,
                              unsigned threads = 1, size_t numberScanPiece = 0) {
  return runConfiguredReader<Reader>(input, maxStringLength, [&](Reader& reader) {
    reader.setNumberScan(numberScan);
    reader.setThreads(threads);
    if (numberScanPiece != 0) reader.setNumberScanPiece(numberScanPiece);
  });
}

// The gzip form zlib itself writes.
inline std::string zlibGzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_READER_SUPPORT_H_
