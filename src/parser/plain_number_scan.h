// The scan of runs of plain numbers (`,123` pairs) that the reader does
// itself in "nodes", "edges" and "locations", in one piece or split over threads.
#ifndef OVRELIN_PARSER_PLAIN_NUMBER_SCAN_H_
#define OVRELIN_PARSER_PLAIN_NUMBER_SCAN_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ovrelin {
namespace parser {

// Where a scan of pairs stopped.
struct PairScan {
  const char* taken;  // after the digits of the last pair taken; the start when none was
  size_t count;       // pairs taken
  bool reachedEnd;    // stopped at the scan's `end`, where the next piece goes on
};

inline bool isPlainDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool isJsonWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The `,123` pairs from `from`, each maybe after whitespace, while they are
// plain numbers of at most 4294967295 (no leading zero, sign, fraction or
// exponent): at most `limit` of them, none that starts within a longest
// pair of `last` (the last character that may be read), each value handed
// to `put`. A scan of one piece of a longer text stops at `end`, the comma
// where the next piece starts (null: no end).
template <typename Put>
PairScan scanPlainPairs(const char* from, const char* end, const char* last, size_t limit, Put put) {
  // A comma, ten digits and the character after them.
  constexpr ptrdiff_t kLongestPair = 12;
  PairScan scan{from, 0, false};
  for (; scan.count != limit; ++scan.count) {
    const char* p = scan.taken;
    while (p <= last && isJsonWhitespace(*p)) ++p;
    if (p == end) {
      scan.reachedEnd = true;
      break;
    }
    if (last - p < kLongestPair || *p != ',' || !isPlainDigit(p[1])) break;
    const char* const digits = ++p;
    uint64_t value = static_cast<uint64_t>(*p++ - '0');
    if (value != 0) {
      while (isPlainDigit(*p) && p - digits < 10) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    if (isPlainDigit(*p) || *p == '.' || *p == 'e' || *p == 'E' || value > UINT32_MAX) break;
    put(static_cast<uint32_t>(value));
    scan.taken = p;
  }
  return scan;
}

// Scans a long text of pairs in pieces on a few threads that live as long
// as this, each piece split at a comma and scanned into its own buffer;
// the pieces are then appended in order up to the first that stopped short,
// so that the list and the stop are those of one scan over the whole text.
class ParallelNumberScan {
 public:
  // `threads` (2 or more) scan together, the caller's one of them; each
  // takes `leastPiece` characters (1 or more) or more.
  ParallelNumberScan(unsigned threads, size_t leastPiece);
  // Stops the threads and joins them.
  ~ParallelNumberScan();
  ParallelNumberScan(const ParallelNumberScan&) = delete;
  ParallelNumberScan& operator=(const ParallelNumberScan&) = delete;

  // Appends to `list` what scanPlainPairs(from, nullptr, last, room, ...)
  // would, with the room `list` has, and returns where that stops. A run
  // is split only once its first pairs were plain, so that texts where
  // runs are short pay little for the threads.
  const char* take(const char* from, const char* last, std::vector<uint32_t>& list);

 private:
  enum class Work { Scan, Map };
  struct Piece {
    const char* from = nullptr;
    const char* end = nullptr;
    std::vector<uint32_t> values;  // reused from text to text
    PairScan scan{};
    // A part of the pages the appends will write, mapped by the piece's thread.
    uintptr_t mapFrom = 0;
    uintptr_t mapTo = 0;
  };

  const char* takeSplit_(const char* from, const char* last, size_t room, std::vector<uint32_t>& list);
  size_t split_(const char* from, const char* last, size_t room);
  void runPieces_(Work work, size_t used);
  void doWork_(Piece& piece);
  size_t numbersTaken_(size_t room) const;
  bool shareMapping_(const std::vector<uint32_t>& list, size_t numbers);
  const char* gather_(std::vector<uint32_t>& list, size_t room);
  void serve_(size_t index);
  void stop_();

  const size_t leastPiece_;
  const uintptr_t pageSize_;
  std::vector<Piece> pieces_;
  // The text being taken, set before its rounds start.
  const char* last_ = nullptr;
  size_t limit_ = 0;
  // The round, set under the lock as it starts.
  size_t used_ = 0;  // pieces of the text
  Work work_ = Work::Scan;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  uint64_t round_ = 0;  // rounds started so far
  size_t pending_ = 0;  // pieces of the other threads not yet done this round
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace parser
}  // namespace ovrelin

#endif  // OVRELIN_PARSER_PLAIN_NUMBER_SCAN_H_
