// A decoding layer run on a thread of its own, a few blocks ahead of the
// parser, so that inflating and parsing overlap. The parser sees the same
// characters, and the layer's damage is the same once it has settled.
#ifndef OVRELIN_PARSER_READ_AHEAD_BUFFER_H_
#define OVRELIN_PARSER_READ_AHEAD_BUFFER_H_

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include "rapidjson_saxparser.h"

namespace ovrelin {
namespace parser {

class ReadAheadBuffer : public std::streambuf, public InputCheck {
 public:
  // Borrows `source` and `check` (the same layer, as a stream and as its
  // checks), which must outlive this; starts reading at once.
  ReadAheadBuffer(std::streambuf& source, InputCheck& check);
  // Stops the reading thread and joins it.
  ~ReadAheadBuffer() override;
  ReadAheadBuffer(const ReadAheadBuffer&) = delete;
  ReadAheadBuffer& operator=(const ReadAheadBuffer&) = delete;

  void settle() override;
  void readToEnd() override;
  const char* damage() const override { return check_.damage(); }
  uint64_t damageOffset() const override { return check_.damageOffset(); }
  bool damageEndsText() const override { return check_.damageEndsText(); }

 protected:
  int_type underflow() override;

 private:
  static constexpr size_t kBlockSize = 256 * 1024;
  // Room for more than the reader's largest block, so that inflating goes
  // on while the parser scans one.
  static constexpr size_t kBlocks = kLargestReadBlock / kBlockSize + 16;

  void produce_();

  std::streambuf& source_;
  InputCheck& check_;
  std::vector<std::vector<char>> blocks_;
  std::vector<size_t> filled_;  // characters of each block
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t head_ = 0;        // the block the parser reads, once it holds one
  size_t ready_ = 0;       // blocks filled and not yet given back, the parser's included
  bool holding_ = false;   // the parser reads the head block
  bool ended_ = false;     // the source has no more text
  bool stopping_ = false;  // the parser wants no more
  std::exception_ptr failure_;
  std::thread producer_;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_READ_AHEAD_BUFFER_H_
