#include "text_sink.h"

#include <algorithm>
#include <cstring>

namespace ovrelin {
namespace parser {

namespace {

constexpr size_t kLeastCapacity = 256;

}  // namespace

void TextSink::begin() {
  current_ = limits_();
  if (capacity_ > kKeptCapacity) {
    buffer_.reset();
    capacity_ = 0;
  }
  end_ = buffer_.get();
  stop_ = end_ + std::min(capacity_, current_.keep);
  length_ = 0;
  dropped_ = false;
}

bool TextSink::putPastStop_(char c) {
  const size_t used = static_cast<size_t>(end_ - buffer_.get());
  if (used >= current_.keep) {
    dropped_ = true;
    return true;
  }
  if (!grow_(used + 1)) {
    overBudget_ = true;
    return false;
  }
  *end_++ = c;
  return true;
}

// Doubles the buffer, or less within the budget, which counts the old
// block with the new one while the text is copied over.
bool TextSink::grow_(size_t least) {
  uint64_t wanted =
      std::min<uint64_t>(std::max<uint64_t>({least, 2 * uint64_t{capacity_}, kLeastCapacity}), current_.keep);
  const uint64_t held = (current_.budget != 0 ? heldElsewhere_() : 0) + capacity_;
  if (current_.budget != 0) {
    const uint64_t room = held < current_.budget ? current_.budget - held : 0;
    if (room < least) return false;
    wanted = std::min(wanted, room);
  }
  std::unique_ptr<char[]> grown(new char[static_cast<size_t>(wanted)]);
  const size_t used = static_cast<size_t>(end_ - buffer_.get());
  if (used != 0) std::memcpy(grown.get(), buffer_.get(), used);
  peak_ = std::max(peak_, held + wanted);
  buffer_ = std::move(grown);
  capacity_ = static_cast<size_t>(wanted);
  end_ = buffer_.get() + used;
  stop_ = buffer_.get() + std::min(capacity_, current_.keep);
  return true;
}

size_t TextSink::finish() {
  const size_t stored = static_cast<size_t>(end_ - buffer_.get());
  // The parser's terminator is the last character, kept unless the text was cut.
  length_ = dropped_ ? stored : stored - 1;
  return static_cast<size_t>(std::min<uint64_t>(uint64_t{length_} + 1, uint64_t{1} << 32));
}

}  // namespace parser
}  // namespace ovrelin
