// An input stream whose text is made as it is read, from pieces repeated
// many times: hundreds of MB of snapshot text that never exist whole, for
// the tests of what a read holds.
#ifndef OVRELIN_TEST_GENERATED_STREAM_H_
#define OVRELIN_TEST_GENERATED_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace ovrelin {
namespace testing {

class GeneratedText : public std::streambuf {
 public:
  // `pieces`: each text and how many times it comes, in order.
  explicit GeneratedText(std::vector<std::pair<std::string, uint64_t>> pieces) : pieces_(std::move(pieces)) {}

  // The characters handed out so far.
  uint64_t delivered() const { return delivered_; }

 protected:
  int_type underflow() override {
    while (piece_ < pieces_.size() && (pieces_[piece_].second == 0 || pieces_[piece_].first.empty())) ++piece_;
    if (piece_ == pieces_.size()) return traits_type::eof();
    // Many copies of a short piece at once, so that reading stays cheap.
    const std::string& text = pieces_[piece_].first;
    const uint64_t copies = std::min<uint64_t>(pieces_[piece_].second, std::max<size_t>(1, kChunk / text.size()));
    chunk_.clear();
    for (uint64_t copy = 0; copy < copies; ++copy) chunk_ += text;
    pieces_[piece_].second -= copies;
    delivered_ += chunk_.size();
    setg(&chunk_[0], &chunk_[0], &chunk_[0] + chunk_.size());
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  std::vector<std::pair<std::string, uint64_t>> pieces_;
  size_t piece_ = 0;
  std::string chunk_;
  uint64_t delivered_ = 0;
};

}  // namespace testing
}  // namespace ovrelin

#endif  // OVRELIN_TEST_GENERATED_STREAM_H_
