#include "plain_number_scan.h"

#include <algorithm>
#include <cstring>

#include "../platform.h"

namespace ovrelin {
namespace parser {

namespace {

// Maps the pages of [from, to) writable without touching them, where the
// system can: the page faults of a list's fresh pages then fall on all the
// threads instead of the one that appends. Contents do not change.
void mapPages(uintptr_t from, uintptr_t to, uintptr_t pageSize) {
  if (from >= to) return;
  const uintptr_t start = from / pageSize * pageSize;
  platform::populatePages(reinterpret_cast<void*>(start), to - start);
}

constexpr size_t kLeastMapping = 256 * 1024;

}  // namespace

ParallelNumberScan::ParallelNumberScan(unsigned threads, size_t leastPiece)
    : leastPiece_(std::max<size_t>(leastPiece, 1)), pageSize_(platform::pageSize()), pieces_(std::max(threads, 2u)) {
  try {
    for (size_t index = 1; index < pieces_.size(); ++index) workers_.emplace_back([this, index] { serve_(index); });
  } catch (...) {
    stop_();
    throw;
  }
}

ParallelNumberScan::~ParallelNumberScan() { stop_(); }

void ParallelNumberScan::stop_() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

const char* ParallelNumberScan::take(const char* from, const char* last, std::vector<uint32_t>& list) {
  const auto append = [&list](uint32_t value) { list.push_back(value); };
  const size_t room = list.capacity() - list.size();
  const size_t lead = std::min(room, std::max<size_t>(leastPiece_ / 8, 1));
  const PairScan first = scanPlainPairs(from, nullptr, last, lead, append);
  if (first.count < lead || room == lead) return first.taken;
  if (last - first.taken < static_cast<ptrdiff_t>(2 * leastPiece_)) {
    return scanPlainPairs(first.taken, nullptr, last, room - lead, append).taken;
  }
  return takeSplit_(first.taken, last, room - lead, list);
}

const char* ParallelNumberScan::takeSplit_(const char* from, const char* last, size_t room,
                                           std::vector<uint32_t>& list) {
  const size_t used = split_(from, last, room);
  last_ = last;
  limit_ = room;
  runPieces_(Work::Scan, used);
  // The appends then write to pages mapped already.
  if (shareMapping_(list, numbersTaken_(room))) runPieces_(Work::Map, used);
  return gather_(list, room);
}

// Each of the first `used` pieces' work on its own thread, the first on the
// caller's. The round and its pieces change together, so that a thread that
// wakes late for an earlier round sees the pieces of the one it works in.
void ParallelNumberScan::runPieces_(Work work, size_t used) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = work;
    used_ = used;
    pending_ = used - 1;
    ++round_;
  }
  started_.notify_all();
  doWork_(pieces_[0]);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return pending_ == 0; });
}

void ParallelNumberScan::doWork_(Piece& piece) {
  if (work_ == Work::Map) {
    mapPages(piece.mapFrom, piece.mapTo, pageSize_);
    return;
  }
  std::vector<uint32_t>& values = piece.values;
  const auto append = [&values](uint32_t value) { values.push_back(value); };
  piece.scan = scanPlainPairs(piece.from, piece.end, last_, limit_, append);
}

// Cuts the text into pieces of about equal length, each after the first
// starting at a comma, and makes each piece's buffer large enough for all
// the pairs it can hold (each takes two characters or more).
size_t ParallelNumberScan::split_(const char* from, const char* last, size_t room) {
  const size_t length = static_cast<size_t>(last - from) + 1;
  const size_t wanted = std::min(pieces_.size(), std::max<size_t>(length / leastPiece_, 1));
  size_t used = 0;
  const char* start = from;
  for (size_t k = 1; k < wanted; ++k) {
    const char* const target = std::max(from + length / wanted * k, start + 1);
    if (target > last) break;
    const void* const comma = std::memchr(target, ',', static_cast<size_t>(last - target) + 1);
    if (comma == nullptr) break;
    pieces_[used].from = start;
    pieces_[used].end = static_cast<const char*>(comma);
    start = pieces_[used++].end;
  }
  pieces_[used].from = start;
  pieces_[used++].end = nullptr;
  for (size_t k = 0; k < used; ++k) {
    Piece& piece = pieces_[k];
    const char* const pieceLast = piece.end != nullptr ? piece.end - 1 : last;
    piece.values.clear();
    piece.values.reserve(std::min(static_cast<size_t>(pieceLast - piece.from) / 2 + 1, room));
  }
  return used;
}

// How many numbers the pieces give, in order up to the first that stopped
// short, within `room`.
size_t ParallelNumberScan::numbersTaken_(size_t room) const {
  size_t numbers = 0;
  for (size_t k = 0; k < used_; ++k) {
    numbers += pieces_[k].scan.count;
    if (numbers >= room) return room;
    if (!pieces_[k].scan.reachedEnd) break;
  }
  return numbers;
}

// Gives each piece a part of the pages that `numbers` appended to `list`
// will take; false when they are too few to be worth the calls.
bool ParallelNumberScan::shareMapping_(const std::vector<uint32_t>& list, size_t numbers) {
  if (numbers * sizeof(uint32_t) < kLeastMapping) return false;
  const uintptr_t from = reinterpret_cast<uintptr_t>(list.data() + list.size());
  const uintptr_t length = numbers * sizeof(uint32_t);
  for (size_t k = 0; k < used_; ++k) {
    pieces_[k].mapFrom = from + length / used_ * k;
    pieces_[k].mapTo = k + 1 == used_ ? from + length : from + length / used_ * (k + 1);
  }
  return true;
}

// A piece counts only when the one before it went on to its end. Past the
// room the list has, the piece that crosses it is scanned again, as far as
// the room goes, for where that stops.
const char* ParallelNumberScan::gather_(std::vector<uint32_t>& list, size_t room) {
  const char* taken = pieces_[0].from;
  for (size_t k = 0; k < used_ && room != 0; ++k) {
    const Piece& piece = pieces_[k];
    if (piece.scan.count > room) {
      return scanPlainPairs(piece.from, piece.end, last_, room, [&list](uint32_t value) { list.push_back(value); })
          .taken;
    }
    list.insert(list.end(), piece.values.begin(), piece.values.end());
    room -= piece.scan.count;
    if (piece.scan.count != 0) taken = piece.scan.taken;
    if (!piece.scan.reachedEnd) break;
  }
  return taken;
}

void ParallelNumberScan::serve_(size_t index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [this, seen] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    if (index >= used_) continue;
    lock.unlock();
    doWork_(pieces_[index]);
    lock.lock();
    if (--pending_ == 0) finished_.notify_one();
  }
}

}  // namespace parser
}  // namespace ovrelin
