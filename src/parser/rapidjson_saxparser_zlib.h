// The streaming reader over gzip-compressed input.
#ifndef OVRELIN_PARSER_RAPIDJSON_SAXPARSER_ZLIB_H_
#define OVRELIN_PARSER_RAPIDJSON_SAXPARSER_ZLIB_H_

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

#include <zlib.h>

#include "rapidjson_saxparser.h"

namespace ovrelin {
namespace parser {

extern const char* const kGzipCrcMismatch;
extern const char* const kGzipLengthMismatch;
extern const char* const kGzipTrailingBytes;

// Inflates the gzip members of `file` one after another, as zcat does, and
// checks each member's CRC-32 and length. A bad header, corrupt or truncated
// data or no zlib end the text early; the JSON parser then reports where the
// text stopped. Input that does not start with a gzip member header is
// inflated as raw deflate data, unchecked, and nothing after it is read.
//
// Damage is reported through InputCheck: a trailer that does not match its
// member or bytes after the last member that are neither a member nor zero
// padding end the text there and explain a parse error at that point; a
// member cut short or corrupt explains nothing, since the JSON parser's own
// message already says where the text stopped, and only fails a text that
// parsed in full.
//
// Checked (the host programs' reads), it also judges what the plain reading
// lets by: a header whose CRC (FHCRC) does not match it, an unknown method,
// reserved flags, a header cut short, data that is no deflate data, and
// input without the gzip magic bytes are damage that ends the text there,
// with the failure table's GzipDamaged text.
//
// A large read (the reader's blocks) is inflated straight into the caller's
// memory.
class GzipInputBuffer : public std::streambuf, public InputCheck {
 public:
  GzipInputBuffer(std::istream& file, bool checked = false);
  ~GzipInputBuffer() override;
  GzipInputBuffer(const GzipInputBuffer&) = delete;
  GzipInputBuffer& operator=(const GzipInputBuffer&) = delete;

  void readToEnd() override;
  const char* damage() const override { return damage_; }
  uint64_t damageOffset() const override { return damageOffset_; }
  bool damageEndsText() const override { return damageEndsText_; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* out, std::streamsize count) override;

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  static constexpr size_t kPutBack = 4;

  void readFirstHeader_();
  bool skipHeaderAfterMagic_();
  bool refillInput_();
  int takeInput_();
  int peekInput_();
  size_t inflateInto_(char* out, size_t capacity);
  void endMember_();
  void startNextMember_();
  int takeHeaderByte_();
  void endEarly_(bool damagedData);
  void setDamage_(const char* text, bool endsText);

  std::istream& file_;
  const bool checked_;
  uLong headerCrc_ = 0;  // of the member header's bytes so far
  std::vector<char> in_;
  std::vector<char> out_;
  z_stream zstream_{};
  bool initialized_ = false;
  bool finished_ = false;      // no more text: the input ended, failed or was damaged
  bool members_ = false;       // the input is gzip members, so trailers are checked
  uLong crc_ = 0;              // of the current member's text
  uint32_t memberLength_ = 0;  // of the current member's text, modulo 2^32 as ISIZE
  uint64_t delivered_ = 0;     // characters of text produced
  const char* damage_ = nullptr;
  uint64_t damageOffset_ = 0;
  bool damageEndsText_ = false;
};

class RapidJsonSaxSnapshotZlib : public RapidJsonSaxSnapshot {
 public:
  using RapidJsonSaxSnapshot::RapidJsonSaxSnapshot;
  ~RapidJsonSaxSnapshotZlib() override;

  // As the base, reading the decompressed text of the stream; the stream is
  // read and checked through its end.
  Maybe<Snapshot>* parse() override;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_RAPIDJSON_SAXPARSER_ZLIB_H_
