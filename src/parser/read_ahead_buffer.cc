#include "read_ahead_buffer.h"

namespace ovrelin {
namespace parser {

ReadAheadBuffer::ReadAheadBuffer(std::streambuf& source, InputCheck& check)
    : source_(source), check_(check), blocks_(kBlocks, std::vector<char>(kBlockSize)), filled_(kBlocks, 0) {
  setg(nullptr, nullptr, nullptr);
  producer_ = std::thread([this] { produce_(); });
}

ReadAheadBuffer::~ReadAheadBuffer() { settle(); }

void ReadAheadBuffer::produce_() {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && !ended_) {
      changed_.wait(lock, [this] { return stopping_ || ready_ < kBlocks; });
      if (stopping_) break;
      const size_t slot = (head_ + ready_) % kBlocks;
      lock.unlock();
      // The block is not the parser's until it is counted as ready.
      const std::streamsize got = source_.sgetn(blocks_[slot].data(), static_cast<std::streamsize>(kBlockSize));
      lock.lock();
      filled_[slot] = got > 0 ? static_cast<size_t>(got) : 0;
      if (filled_[slot] > 0) ++ready_;
      if (filled_[slot] < kBlockSize) ended_ = true;
      changed_.notify_all();
    }
  } catch (...) {
    // Given to the parser where the text would go on, as a read error there.
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
    ended_ = true;
    changed_.notify_all();
  }
}

ReadAheadBuffer::int_type ReadAheadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding_) {
    head_ = (head_ + 1) % kBlocks;
    --ready_;
    holding_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return ready_ > 0 || ended_; });
  if (ready_ == 0) {
    setg(nullptr, nullptr, nullptr);
    if (failure_) std::rethrow_exception(failure_);
    return traits_type::eof();
  }
  holding_ = true;
  char* start = blocks_[head_].data();
  setg(start, start, start + filled_[head_]);
  return traits_type::to_int_type(*gptr());
}

void ReadAheadBuffer::settle() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (producer_.joinable()) producer_.join();
}

// What the thread read ahead and the parser did not take is read already:
// the source goes on from there.
void ReadAheadBuffer::readToEnd() {
  settle();
  setg(nullptr, nullptr, nullptr);
  check_.readToEnd();
}

}  // namespace parser
}  // namespace ovrelin
