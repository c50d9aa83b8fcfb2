// Where the parser writes the text of each string and key as it reads it.
//
// RapidJSON's in-situ interface (PutBegin, Put, PutEnd) hands every
// character of a string to the input stream; the stream passes them on to
// this sink, which keeps them in a buffer of its own. So a text is counted
// as it grows: the sink keeps at most what the reader wants of it (nothing
// of a skipped value, the first bytes of a "strings" entry cut by the
// string limit) and stops the read when the buffer would pass the memory
// budget, before the text has been read whole.
#ifndef OVRELIN_PARSER_TEXT_SINK_H_
#define OVRELIN_PARSER_TEXT_SINK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ovrelin {
namespace parser {

// What the reader wants of the next text, asked as it starts.
struct TextLimits {
  // The most bytes kept; the rest is read and dropped.
  size_t keep = SIZE_MAX;
  // The memory budget, 0: none.
  uint64_t budget = 0;
};

class TextSink {
 public:
  // Past a text this long, its buffer is given back before the next one.
  static constexpr size_t kKeptCapacity = 64 * 1024;

  // `limits` is asked as each text starts; `heldElsewhere`, what the read
  // holds besides the sink's buffer, only when the buffer must grow.
  TextSink(std::function<TextLimits()> limits, std::function<uint64_t()> heldElsewhere)
      : limits_(std::move(limits)), heldElsewhere_(std::move(heldElsewhere)) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // A text starts.
  void begin();
  // One character of it, the parser's terminating NUL last. False when
  // keeping it would pass the budget: the read must stop.
  bool put(char c) {
    if (end_ < stop_) {
      *end_++ = c;
      return true;
    }
    // Past what is kept (all of a skipped value): dropped as it comes.
    return dropped_ || putPastStop_(c);
  }
  // The text ended: its length plus one, as RapidJSON counts it, at most
  // 2^32 (its 32-bit lengths).
  size_t finish();

  // The text kept, once finished, without the terminator.
  std::string_view text() const { return std::string_view(buffer_ ? buffer_.get() : "", length_); }
  // Whether a text was stopped by the budget.
  bool overBudget() const { return overBudget_; }
  // The bytes the buffer takes now, and the most the read held while it grew.
  uint64_t capacityBytes() const { return capacity_; }
  uint64_t peakBytes() const { return peak_; }

 private:
  bool putPastStop_(char c);
  bool grow_(size_t least);

  std::function<TextLimits()> limits_;
  std::function<uint64_t()> heldElsewhere_;
  TextLimits current_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  char* end_ = nullptr;
  char* stop_ = nullptr;
  size_t length_ = 0;
  bool dropped_ = false;
  bool overBudget_ = false;
  uint64_t peak_ = 0;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_TEXT_SINK_H_
