// The streaming reader over gzip-compressed input.
#ifndef OVRELIN_PARSER_RAPIDJSON_SAXPARSER_ZLIB_H_
#define OVRELIN_PARSER_RAPIDJSON_SAXPARSER_ZLIB_H_

#include <istream>
#include <streambuf>
#include <vector>

#include <zlib.h>

#include "rapidjson_saxparser.h"

namespace ovrelin {
namespace parser {

// Inflates the first gzip member of `file` on the fly. Every problem (bad
// header, corrupt or truncated data, no zlib) ends the data early; the JSON
// parser then reports where the text stopped. A large read (the reader's
// blocks) is inflated straight into the caller's memory.
class GzipInputBuffer : public std::streambuf {
 public:
  explicit GzipInputBuffer(std::istream& file);
  ~GzipInputBuffer() override;
  GzipInputBuffer(const GzipInputBuffer&) = delete;
  GzipInputBuffer& operator=(const GzipInputBuffer&) = delete;

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* out, std::streamsize count) override;

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  static constexpr size_t kPutBack = 4;

  void skipHeader_();
  size_t inflateInto_(char* out, size_t capacity);

  std::istream& file_;
  std::vector<char> in_;
  std::vector<char> out_;
  z_stream zstream_{};
  bool initialized_ = false;
  bool finished_ = false;  // inflate ended or failed: no more data
};

class RapidJsonSaxSnapshotZlib : public RapidJsonSaxSnapshot {
 public:
  using RapidJsonSaxSnapshot::RapidJsonSaxSnapshot;
  ~RapidJsonSaxSnapshotZlib() override;

  // As the base, reading the decompressed text of the stream.
  Maybe<Snapshot>* parse() override;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_RAPIDJSON_SAXPARSER_ZLIB_H_
