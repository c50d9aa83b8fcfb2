// What the core needs of the compiler and the system beyond standard C++,
// each with a portable fallback: GCC/clang built-ins, 128-bit products,
// page mapping, and file descriptors. Defining OVRELIN_PORTABLE takes the
// fallbacks everywhere, so that a Linux build tests them.
#ifndef OVRELIN_PLATFORM_H_
#define OVRELIN_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_MSC_VER) && defined(_M_X64) && !defined(OVRELIN_PORTABLE)
#include <intrin.h>
#endif

namespace ovrelin {
namespace platform {

// A hint that `address` is read soon.
inline void prefetch(const void* address) {
#if (defined(__GNUC__) || defined(__clang__)) && !defined(OVRELIN_PORTABLE)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The high 64 bits of the 128-bit product a × b.
inline uint64_t multiplyHigh(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__) && !defined(OVRELIN_PORTABLE)
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#elif defined(_MSC_VER) && defined(_M_X64) && !defined(OVRELIN_PORTABLE)
  return __umulh(a, b);
#else
  // Four 32 × 32-bit products; the middle ones carry into the high half.
  const uint64_t aLow = a & UINT32_MAX;
  const uint64_t aHigh = a >> 32;
  const uint64_t bLow = b & UINT32_MAX;
  const uint64_t bHigh = b >> 32;
  const uint64_t low = aLow * bLow;
  const uint64_t middle = aHigh * bLow + (low >> 32);
  const uint64_t otherMiddle = aLow * bHigh + (middle & UINT32_MAX);
  return aHigh * bHigh + (middle >> 32) + (otherMiddle >> 32);
#endif
}

// The size of a memory page (4096 where the system does not say).
size_t pageSize();

// Maps the pages of [from, from + length) writable without touching them,
// where the system can (Linux); elsewhere nothing. Contents do not change.
void populatePages(void* from, size_t length);

// Gives back the whole pages within [from, from + length), whose contents
// read as zero afterwards, where the system can (Linux); elsewhere nothing,
// and they keep what they held. For memory that is all zero or never read
// again.
void releasePages(void* from, size_t length);

// A snapshot's input: a file opened for reading or standard input ("-"),
// read in blocks. POSIX descriptors, or the C library's streams on other
// systems and with OVRELIN_PORTABLE. Standard input is not closed.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Whether it opened; when not, error() says why ("is a directory" included)
  // and errorNumber() gives the system's code for it (EISDIR for a directory).
  bool isOpen() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int errorNumber() const { return errorNumber_; }
  // A regular file (its size and the position it was opened at are known).
  bool isRegular() const { return regular_; }
  uint64_t size() const { return size_; }
  uint64_t startPosition() const { return startPosition_; }

  // Up to `capacity` bytes into `into`: how many, 0 at the end of the input
  // or on a read error. Retries an interrupted read and waits on a
  // descriptor that someone left non-blocking.
  size_t readSome(char* into, size_t capacity);
  // Moves a regular file's reading to byte `position`; false when it cannot.
  bool seekTo(uint64_t position);

 private:
  void fail_(int systemError) {
    errorNumber_ = systemError;
    error_ = systemError == EISDIR ? "is a directory" : std::strerror(systemError);
  }

#if defined(_WIN32) || defined(OVRELIN_PORTABLE)
  std::FILE* file_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool owned_ = false;
  bool regular_ = false;
  uint64_t size_ = 0;
  uint64_t startPosition_ = 0;
  std::string error_;
  int errorNumber_ = 0;
};

// Writes all of `length` bytes of `text` to standard error, unbuffered;
// gives up on the first failed write.
void writeToStandardError(const char* text, size_t length);

}  // namespace platform
}  // namespace ovrelin

#endif  // OVRELIN_PLATFORM_H_
