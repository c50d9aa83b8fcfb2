/*
 * A stream buffer over one input file, with a window of buffered bytes that the reads, the
 * look-ahead and the seeks all share. Bytes arrive through `readSome_`, which moves
 * `filePosition_` on, so that offset belongs to the end of the window (`egptr()`), not to the
 * reader's place. The seeks work out the reader's place from the two, so whatever changes one must
 * keep the other in step. Format detection through `fill_` leaves the reader's place where it was.
 */
#include "snapshot_input.h"

#include <algorithm>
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
  auto file = std::make_unique<platform::InputFile>(path);
  if (!file->isOpen()) return fileFailure(file->errorNumber());
  // The constructor is private, so `std::make_unique` cannot reach it.
  return std::unique_ptr<SnapshotInput>(new SnapshotInput(std::move(file)));
}

// `file_` is declared before `filePosition_` and so is initialised first; the start position is
// read through it, since `file` is already moved from. The window starts empty, which sends the
// first read to the file.
SnapshotInput::SnapshotInput(std::unique_ptr<platform::InputFile> file)
    : file_(std::move(file)), filePosition_(file_->startPosition()), buffer_(kBufferSize) {
  setg(dataStart_(), dataStart_(), dataStart_());
}

SnapshotInput::~SnapshotInput() = default;

size_t SnapshotInput::readSome_(char* into, size_t capacity) {
  const size_t got = file_->readSome(into, capacity);
  filePosition_ += got;
  // A total of 0 makes the progress line count bytes without a percentage, as for a pipe.
  if (progress_ != nullptr) progress_->read(filePosition_, file_->isRegular() ? file_->size() : 0);
  return got;
}

// Moves the unread bytes to the front and appends after them, which gives up the bytes kept for
// ungetting. `wanted` can be at most the buffer less `kPutBack`, 65520 bytes; beyond that the
// space runs out and the result is false.
bool SnapshotInput::fill_(size_t wanted) {
  size_t available = static_cast<size_t>(egptr() - gptr());
  if (available >= wanted) return true;
  std::memmove(dataStart_(), gptr(), available);
  setg(dataStart_(), dataStart_(), dataStart_() + available);
  // A pipe may hand over one byte at a time, so a single read need not be enough for the two magic
  // bytes.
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
  // The last bytes of the old window, at most 16, go just before `dataStart_()`, so ungetting
  // still works across a refill. After a short read the two ranges can overlap, hence memmove.
  const size_t keep = std::min(kPutBack, static_cast<size_t>(egptr() - eback()));
  std::memmove(dataStart_() - keep, egptr() - keep, keep);
  const size_t got = readSome_(dataStart_(), buffer_.size() - kPutBack);
  if (got == 0) {
    // At the end of the input the window is empty but keeps its put-back bytes, and its end still
    // matches `filePosition_`.
    setg(dataStart_() - keep, dataStart_(), dataStart_());
    return traits_type::eof();
  }
  setg(dataStart_() - keep, dataStart_(), dataStart_() + got);
  return traits_type::to_int_type(*gptr());
}

// Takes what is buffered first, then reads directly or refills, until `count` is reached or the
// input ends; a short result means the end.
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
      // The buffered bytes no longer adjoin the file position, so the window is emptied; a later
      // seek back then goes to the file.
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
  if (!file_->isRegular()) return pos_type(off_type(-1));
  // The reader's place: with 65520 bytes read and 1000 of them still unread, 64520.
  const off_type current = static_cast<off_type>(filePosition_) - (egptr() - gptr());
  off_type base = 0;
  if (direction == std::ios_base::cur) base = current;
  if (direction == std::ios_base::end) base = static_cast<off_type>(file_->size());
  // A plain query of the position leaves window and file alone.
  if (direction == std::ios_base::cur && offset == 0) return pos_type(current);
  return seekpos(pos_type(base + offset), mode);
}

SnapshotInput::pos_type SnapshotInput::seekpos(pos_type position, std::ios_base::openmode) {
  const off_type target = off_type(position);
  if (!file_->isRegular() || target < 0) return pos_type(off_type(-1));
  // Within the buffered bytes: move there without reading again.
  const off_type bufferStart = static_cast<off_type>(filePosition_) - (egptr() - eback());
  // Both ends count: a target equal to `filePosition_` leaves an empty window, and the next read
  // continues from the file. The put-back bytes belong to the window too.
  if (target >= bufferStart && target <= static_cast<off_type>(filePosition_)) {
    setg(eback(), eback() + (target - bufferStart), egptr());
    return position;
  }
  if (!file_->seekTo(static_cast<uint64_t>(target))) return pos_type(off_type(-1));
  filePosition_ = static_cast<uint64_t>(target);
  // Only after the file has moved; a failed seek leaves window and offset as they were.
  setg(dataStart_(), dataStart_(), dataStart_());
  return position;
}

}  // namespace api
}  // namespace ovrelin
