/*
 * Wraps paging, input and standard error behind one interface, with the branch picked at compile
 * time. Input goes through C streams on Windows or with OVRELIN_PORTABLE, otherwise through raw
 * descriptors. An InputFile settles its state in the constructor: a failure recorded there makes
 * isOpen() false and readSome() return 0, and seekTo() works only once the input proved to be a
 * regular file.
 */
#include "platform.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32) || defined(OVRELIN_PORTABLE)
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovrelin {
namespace platform {

size_t pageSize() {
#if !defined(_WIN32) && !defined(OVRELIN_PORTABLE)
  const long size = sysconf(_SC_PAGESIZE);
  if (size > 0) return static_cast<size_t>(size);
#endif
  return 4096;
}

void populatePages(void* from, size_t length) {
#if defined(MADV_POPULATE_WRITE) && !defined(OVRELIN_PORTABLE)
  if (length != 0) madvise(from, length, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)length;
#endif
}

void releasePages(void* from, size_t length) {
#if defined(MADV_DONTNEED) && !defined(OVRELIN_PORTABLE)
  // Rounds the start up and the end down, so bytes sharing a page with a neighbour are never
  // dropped. With 4096-byte pages, from = 5000 and length = 10000 give 8192 to 12288, one page; a
  // range holding no whole page gives begin >= end and no call.
  const uintptr_t page = pageSize();
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + length) / page * page;
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)from;
  (void)length;
#endif
}

#if defined(_WIN32) || defined(OVRELIN_PORTABLE)

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    file_ = stdin;
    return;
  }
  std::error_code failure;
  const std::filesystem::file_status status = std::filesystem::status(path, failure);
  // Checked before fopen, which on some systems opens a directory for reading and fails only at
  // the first read.
  if (std::filesystem::is_directory(status)) {
    fail_(EISDIR);
    return;
  }
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    fail_(errno);
    return;
  }
  owned_ = true;
  regular_ = std::filesystem::is_regular_file(status);
  if (regular_) size_ = static_cast<uint64_t>(std::filesystem::file_size(path, failure));
  if (failure) size_ = 0;
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

size_t InputFile::readSome(char* into, size_t capacity) {
  if (file_ == nullptr || capacity == 0) return 0;
  return std::fread(into, 1, capacity, file_);
}

bool InputFile::seekTo(uint64_t position) {
  if (!regular_ || file_ == nullptr) return false;
#if defined(_WIN32)
  return _fseeki64(file_, static_cast<__int64>(position), SEEK_SET) == 0;
#else
  return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0;
#endif
}

void writeToStandardError(const char* text, size_t length) {
  std::fwrite(text, 1, length, stderr);
  std::fflush(stderr);
}

#else

InputFile::InputFile(const std::string& path) {
  const bool standardInput = path == "-";
  fd_ = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    fail_(errno);
    return;
  }
  // Set before the checks below, so the destructor also closes a descriptor that turns out to be a
  // directory.
  owned_ = !standardInput;
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || S_ISDIR(status.st_mode)) {
    fail_(S_ISDIR(status.st_mode) ? EISDIR : errno);
    return;
  }
  // Standard input redirected from a file may already be partly read, so the current offset is
  // kept; size_ still counts the whole file.
  const off_t position = S_ISREG(status.st_mode) ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  regular_ = position >= 0;
  size_ = static_cast<uint64_t>(status.st_size);
  startPosition_ = position > 0 ? static_cast<uint64_t>(position) : 0;
}

InputFile::~InputFile() {
  if (owned_) ::close(fd_);
}

size_t InputFile::readSome(char* into, size_t capacity) {
  if (!isOpen()) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, into, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd_, POLLIN, 0};
      // Waits without a timeout, then reads again; a signal during the wait also just retries.
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return 0;
  }
}

bool InputFile::seekTo(uint64_t position) {
  return regular_ && ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
}

void writeToStandardError(const char* text, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t wrote = ::write(STDERR_FILENO, text + done, length - done);
    // Zero counts as failure too, or the loop might never end.
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

#endif

}  // namespace platform
}  // namespace ovrelin
