// A RapidJSON input stream that reads a std::streambuf in large blocks.
//
// It behaves like rapidjson::BasicIStreamWrapper for the parser (the same
// characters, NUL at end of input, Tell() counting characters taken) but
// copies blocks with sgetn instead of calling peek() and get() per
// character, which costs several times the parse itself.
#ifndef OVRELIN_PARSER_BLOCK_INPUT_STREAM_H_
#define OVRELIN_PARSER_BLOCK_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

#include <rapidjson/rapidjson.h>

namespace ovrelin {
namespace parser {

class BlockInputStream {
 public:
  typedef char Ch;

  // `buffer` of `capacity` bytes (at least 4) must outlive the stream and
  // all its copies; the parser copies the stream into locals while it scans.
  BlockInputStream(std::streambuf* source, char* buffer, size_t capacity)
      : source_(source), buffer_(buffer), capacity_(capacity), last_(buffer), current_(buffer) {
    refill_();
  }

  Ch Peek() const { return *current_; }
  Ch Take() {
    const Ch c = *current_;
    advance_();
    return c;
  }
  size_t Tell() const { return consumed_ + static_cast<size_t>(current_ - buffer_); }

  // Appends the values of the `,123` pairs that follow, each maybe after
  // whitespace, while they are plain numbers of at most 4294967295: no
  // leading zero, sign, fraction or exponent. Stops before anything else,
  // so that the parser goes on from exactly there as if it had read the
  // numbers itself, and before a pair that may not end in this block: the
  // parser reads the last few numbers of each block. Stops too when `list`
  // is full: how far it grows is the reader's call (its memory budget).
  void takePlainNumbers(std::vector<uint32_t>& list) {
    // A comma, ten digits and the character after them.
    constexpr ptrdiff_t kLongestPair = 12;
    const char* const last = last_;
    const char* taken = current_;
    for (size_t room = list.capacity() - list.size(); room != 0; --room) {
      const char* p = taken;
      while (p <= last && isWhitespace_(*p)) ++p;
      if (last - p < kLongestPair || *p != ',' || !isDigit_(p[1])) break;
      const char* const digits = ++p;
      uint64_t value = static_cast<uint64_t>(*p++ - '0');
      if (value != 0) {
        while (isDigit_(*p) && p - digits < 10) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
      }
      if (isDigit_(*p) || *p == '.' || *p == 'e' || *p == 'E' || value > UINT32_MAX) break;
      list.push_back(static_cast<uint32_t>(value));
      taken = p;
    }
    current_ = const_cast<char*>(taken);
  }

  // Output side, never used by the reader.
  Ch* PutBegin() { RAPIDJSON_ASSERT(false); return nullptr; }
  void Put(Ch) { RAPIDJSON_ASSERT(false); }
  void Flush() { RAPIDJSON_ASSERT(false); }
  size_t PutEnd(Ch*) { RAPIDJSON_ASSERT(false); return 0; }

 private:
  void advance_() {
    if (current_ < last_) {
      ++current_;
    } else if (!eof_) {
      consumed_ += readCount_;
      refill_();
    }
  }

  static bool isDigit_(char c) { return static_cast<unsigned char>(c - '0') < 10; }
  static bool isWhitespace_(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // A short read means end of input: a NUL is placed after the data and
  // the stream stays on it.
  void refill_() {
    std::streamsize got = 0;
    if (source_ != nullptr) {
      // Through std::istream::read, which makes a read error end the input:
      // libstdc++'s filebuf throws std::ios_base::failure for one (a
      // directory, EIO), and sgetn would let it out of the parser.
      std::istream reader(source_);
      reader.read(buffer_, static_cast<std::streamsize>(capacity_));
      got = reader.gcount();
    }
    readCount_ = got > 0 ? static_cast<size_t>(got) : 0;
    current_ = buffer_;
    if (readCount_ < capacity_) {
      buffer_[readCount_] = '\0';
      last_ = buffer_ + readCount_;
      eof_ = true;
    } else {
      last_ = buffer_ + readCount_ - 1;
    }
  }

  std::streambuf* source_;
  char* buffer_;
  size_t capacity_;
  char* last_;  // last valid character of the block
  char* current_;
  size_t readCount_ = 0;
  size_t consumed_ = 0;  // characters of the blocks before this one
  bool eof_ = false;
};

}  // namespace parser
}  // namespace ovrelin

namespace rapidjson {
// The stream is a few pointers, so the parser may work on local copies.
template <>
struct StreamTraits<ovrelin::parser::BlockInputStream> {
  enum { copyOptimization = 0 };
};
}  // namespace rapidjson

#endif  // OVRELIN_PARSER_BLOCK_INPUT_STREAM_H_
