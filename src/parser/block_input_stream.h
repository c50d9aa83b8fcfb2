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
#include <optional>
#include <streambuf>
#include <vector>

#include <rapidjson/rapidjson.h>

#include "plain_number_scan.h"
#include "text_sink.h"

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
  // Whether the input has ended here: the NUL the parser sees is no byte of it.
  bool atEnd() const { return eof_ && current_ == buffer_ + readCount_; }

  // Appends the values of the plain `,123` pairs that follow (see
  // scanPlainPairs). Stops before anything else, so that the parser goes on
  // from exactly there as if it had read the numbers itself, and before a
  // pair that may not end in this block: the parser reads the last few
  // numbers of each block. Stops too when `list` is full: how far it grows
  // is the reader's call (its memory budget).
  void takePlainNumbers(std::vector<uint32_t>& list) {
    if (split_ != nullptr) {
      current_ = const_cast<char*>(split_->take(current_, last_, list));
      return;
    }
    const size_t room = list.capacity() - list.size();
    current_ = const_cast<char*>(
        scanPlainPairs(current_, nullptr, last_, room, [&list](uint32_t value) { list.push_back(value); }).taken);
  }

  // Skips the plain `,123` pairs that follow as takePlainNumbers() would
  // take them, on this thread; returns the last one's value, if any.
  std::optional<uint32_t> skipPlainNumbers() {
    std::optional<uint32_t> lastValue;
    current_ = const_cast<char*>(
        scanPlainPairs(current_, nullptr, last_, SIZE_MAX, [&lastValue](uint32_t value) { lastValue = value; }).taken);
    return lastValue;
  }

  // Lets `split` take the numbers of takePlainNumbers(), the long runs on
  // its threads (null: none); it must outlive the stream's use.
  void setParallelNumberScan(ParallelNumberScan* split) { split_ = split; }

  // The output side of in-situ parsing: the text of each string goes to
  // `sink` (borrowed; it must outlive the parse). When the sink refuses a
  // character, the input ends there. The parser's pointer to the text is
  // not used: the text is the sink's.
  void setTextSink(TextSink* sink) { sink_ = sink; }
  Ch* PutBegin() {
    sink_->begin();
    return nullptr;
  }
  void Put(Ch c) {
    if (RAPIDJSON_UNLIKELY(!sink_->put(c))) endHere_();
  }
  void Flush() {}
  size_t PutEnd(Ch*) { return sink_->finish(); }

 private:
  void advance_() {
    if (current_ < last_) {
      ++current_;
    } else if (!eof_) {
      consumed_ += readCount_;
      refill_();
    }
  }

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

  // No more input: the parser sees a NUL where it stands.
  void endHere_() {
    *current_ = '\0';
    last_ = current_;
    eof_ = true;
  }

  std::streambuf* source_;
  char* buffer_;
  size_t capacity_;
  char* last_;  // last valid character of the block
  char* current_;
  size_t readCount_ = 0;
  size_t consumed_ = 0;  // characters of the blocks before this one
  bool eof_ = false;
  ParallelNumberScan* split_ = nullptr;
  TextSink* sink_ = nullptr;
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
