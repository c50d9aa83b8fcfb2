#include "snapshot_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovrelin {
namespace api {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr unsigned char kGzipMagic1 = 0x1f;
constexpr unsigned char kGzipMagic2 = 0x8b;

// The system's words, or the table's where it fixes them.
Failure fileFailure(int systemError) {
  const FailureKind kind = fileFailureKind(systemError);
  if (kind == FailureKind::FileUnreadable) return Failure::of(kind, {std::strerror(systemError)});
  return Failure::of(kind);
}

}  // namespace

Result<std::unique_ptr<SnapshotInput>> SnapshotInput::open(const std::string& path) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileFailure(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int systemError = S_ISDIR(status.st_mode) ? EISDIR : errno;
    if (!standardInput) ::close(fd);
    return fileFailure(systemError);
  }
  const bool seekable = S_ISREG(status.st_mode);
  const off_t position = seekable ? ::lseek(fd, 0, SEEK_CUR) : 0;
  return std::unique_ptr<SnapshotInput>(new SnapshotInput(fd, !standardInput, seekable && position >= 0,
                                                          static_cast<uint64_t>(status.st_size),
                                                          position > 0 ? static_cast<uint64_t>(position) : 0));
}

SnapshotInput::SnapshotInput(int fd, bool owned, bool seekable, uint64_t size, uint64_t position)
    : fd_(fd), owned_(owned), seekable_(seekable), size_(size), filePosition_(position), buffer_(kBufferSize) {
  setg(dataStart_(), dataStart_(), dataStart_());
}

SnapshotInput::~SnapshotInput() {
  if (owned_) ::close(fd_);
}

size_t SnapshotInput::readSome_(char* into, size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, capacity);
    if (got >= 0) {
      filePosition_ += static_cast<uint64_t>(got);
      if (progress_ != nullptr) progress_->read(filePosition_, seekable_ ? size_ : 0);
      return static_cast<size_t>(got);
    }
    if (errno == EINTR) continue;
    // A descriptor left non-blocking by whoever passed it on: wait for data.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return 0;
  }
}

bool SnapshotInput::fill_(size_t wanted) {
  size_t available = static_cast<size_t>(egptr() - gptr());
  if (available >= wanted) return true;
  std::memmove(dataStart_(), gptr(), available);
  setg(dataStart_(), dataStart_(), dataStart_() + available);
  while (available < wanted) {
    const size_t got = readSome_(dataStart_() + available, buffer_.size() - kPutBack - available);
    if (got == 0) break;
    available += got;
    setg(dataStart_(), dataStart_(), dataStart_() + available);
  }
  return available >= wanted;
}

bool SnapshotInput::startsWithGzipMagic() {
  if (!fill_(2)) return false;
  return static_cast<unsigned char>(gptr()[0]) == kGzipMagic1 && static_cast<unsigned char>(gptr()[1]) == kGzipMagic2;
}

SnapshotInput::int_type SnapshotInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const size_t keep = std::min(kPutBack, static_cast<size_t>(egptr() - eback()));
  std::memmove(dataStart_() - keep, egptr() - keep, keep);
  const size_t got = readSome_(dataStart_(), buffer_.size() - kPutBack);
  if (got == 0) {
    setg(dataStart_() - keep, dataStart_(), dataStart_());
    return traits_type::eof();
  }
  setg(dataStart_() - keep, dataStart_(), dataStart_() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize SnapshotInput::xsgetn(char* into, std::streamsize count) {
  std::streamsize copied = 0;
  while (copied < count) {
    const std::streamsize buffered = egptr() - gptr();
    if (buffered > 0) {
      const std::streamsize taken = std::min(buffered, count - copied);
      std::memcpy(into + copied, gptr(), static_cast<size_t>(taken));
      gbump(static_cast<int>(taken));
      copied += taken;
    } else if (static_cast<size_t>(count - copied) >= buffer_.size() - kPutBack) {
      // Large reads go straight to the caller's memory, past the buffer.
      const size_t got = readSome_(into + copied, static_cast<size_t>(count - copied));
      if (got == 0) break;
      setg(dataStart_(), dataStart_(), dataStart_());
      copied += static_cast<std::streamsize>(got);
    } else if (underflow() == traits_type::eof()) {
      break;
    }
  }
  return copied;
}

SnapshotInput::pos_type SnapshotInput::seekoff(off_type offset, std::ios_base::seekdir direction,
                                               std::ios_base::openmode mode) {
  if (!seekable_) return pos_type(off_type(-1));
  const off_type current = static_cast<off_type>(filePosition_) - (egptr() - gptr());
  off_type base = 0;
  if (direction == std::ios_base::cur) base = current;
  if (direction == std::ios_base::end) base = static_cast<off_type>(size_);
  if (direction == std::ios_base::cur && offset == 0) return pos_type(current);
  return seekpos(pos_type(base + offset), mode);
}

SnapshotInput::pos_type SnapshotInput::seekpos(pos_type position, std::ios_base::openmode) {
  const off_type target = off_type(position);
  if (!seekable_ || target < 0) return pos_type(off_type(-1));
  // Within the buffered bytes: move there without reading again.
  const off_type bufferStart = static_cast<off_type>(filePosition_) - (egptr() - eback());
  if (target >= bufferStart && target <= static_cast<off_type>(filePosition_)) {
    setg(eback(), eback() + (target - bufferStart), egptr());
    return position;
  }
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return pos_type(off_type(-1));
  filePosition_ = static_cast<uint64_t>(target);
  setg(dataStart_(), dataStart_(), dataStart_());
  return position;
}

}  // namespace api
}  // namespace ovrelin
