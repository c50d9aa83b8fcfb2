#include "rapidjson_saxparser_zlib.h"

#include <algorithm>
#include <cstring>

namespace ovrelin {
namespace parser {

namespace {

constexpr int kGzipMagic1 = 0x1F;
constexpr int kGzipMagic2 = 0x8B;
constexpr int kMethodDeflate = 8;
constexpr int kFlagHeaderCrc = 0x02;
constexpr int kFlagExtra = 0x04;
constexpr int kFlagName = 0x08;
constexpr int kFlagComment = 0x10;
constexpr int kFlagReserved = 0xE0;
// The header's counts reserve array capacity only up to what the file could
// back. Deflate may expand a byte into 1032, so a 1 MB file could claim 2 GB
// per array; real snapshots hold about 1.5 numbers of nodes and edges per
// compressed byte (gzip -6), so the cap is 16 numbers (32 characters) per
// byte, ten times that. A denser file only grows its arrays as they fill.
constexpr uint64_t kReservedCharactersPerCompressedByte = 32;

}  // namespace

GzipInputBuffer::GzipInputBuffer(std::istream& file)
    : file_(file), in_(kBufferSize), out_(kBufferSize) {
  char* start = out_.data() + kPutBack;
  setg(start, start, start);
  initialized_ = inflateInit2(&zstream_, -15) == Z_OK;
  if (initialized_) {
    skipHeader_();
  } else {
    finished_ = true;
  }
}

GzipInputBuffer::~GzipInputBuffer() {
  if (initialized_) inflateEnd(&zstream_);
}

// Skips an RFC 1952 member header. What it finds is not judged: inflating
// starts wherever the header reading stopped.
void GzipInputBuffer::skipHeader_() {
  if (file_.rdbuf() == nullptr) return;
  // Through std::istream, which makes a read error the end of the file:
  // libstdc++'s filebuf throws std::ios_base::failure for one (a directory).
  const int first = file_.get();
  if (first != kGzipMagic1) {
    if (first != std::char_traits<char>::eof()) file_.unget();
    return;
  }
  const int second = file_.get();
  if (second != kGzipMagic2) {
    if (second != std::char_traits<char>::eof()) {
      file_.unget();
    } else {
      file_.clear();  // the end of the file, so that the first byte can go back
    }
    file_.unget();
    return;
  }
  const int method = file_.get();
  const int flags = file_.get();
  if (method != kMethodDeflate || flags == std::char_traits<char>::eof() || (flags & kFlagReserved) != 0) {
    return;
  }
  for (int skipped = 0; skipped < 6; ++skipped) file_.get();
  const auto eof = std::char_traits<char>::eof();
  if (flags & kFlagExtra) {
    const int low = file_.get();
    const int high = file_.get();
    if (low != eof && high != eof) {
      for (int left = low | (high << 8); left > 0; --left) {
        if (file_.get() == eof) break;
      }
    }
  }
  if (flags & kFlagName) {
    for (int c = file_.get(); c != eof && c != 0; c = file_.get()) {
    }
  }
  if (flags & kFlagComment) {
    for (int c = file_.get(); c != eof && c != 0; c = file_.get()) {
    }
  }
  if (flags & kFlagHeaderCrc) {
    file_.get();
    file_.get();
  }
}

// Inflates into `out` until it is full, the file has no more input, or
// inflate stops. Returns the bytes produced.
size_t GzipInputBuffer::inflateInto_(char* out, size_t capacity) {
  if (finished_) return 0;
  zstream_.next_out = reinterpret_cast<Bytef*>(out);
  zstream_.avail_out = static_cast<uInt>(capacity);
  int status = Z_OK;
  while (zstream_.avail_out > 0) {
    if (zstream_.avail_in == 0) {
      file_.read(in_.data(), static_cast<std::streamsize>(in_.size()));
      const std::streamsize got = file_.gcount();
      if (got <= 0) break;
      zstream_.next_in = reinterpret_cast<Bytef*>(in_.data());
      zstream_.avail_in = static_cast<uInt>(got);
    }
    status = inflate(&zstream_, Z_SYNC_FLUSH);
    if (status != Z_OK) break;
  }
  const size_t produced = capacity - zstream_.avail_out;
  if (status != Z_OK) {
    finished_ = true;
    // Leave the bytes after this member unread in the file.
    if (status == Z_STREAM_END && zstream_.avail_in > 0) {
      file_.clear();
      file_.seekg(-static_cast<std::streamoff>(zstream_.avail_in), std::ios::cur);
      zstream_.avail_in = 0;
    }
  }
  return produced;
}

GzipInputBuffer::int_type GzipInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const size_t keep = std::min<size_t>(static_cast<size_t>(gptr() - eback()), kPutBack);
  char* start = out_.data() + kPutBack;
  std::memmove(start - keep, gptr() - keep, keep);
  const size_t produced = inflateInto_(start, out_.size() - kPutBack);
  if (produced == 0) {
    setg(start - keep, start, start);
    return traits_type::eof();
  }
  setg(start - keep, start, start + produced);
  return traits_type::to_int_type(*gptr());
}

std::streamsize GzipInputBuffer::xsgetn(char_type* out, std::streamsize count) {
  std::streamsize done = std::min<std::streamsize>(egptr() - gptr(), count);
  if (done > 0) {
    std::memcpy(out, gptr(), static_cast<size_t>(done));
    gbump(static_cast<int>(done));
  }
  while (done < count) {
    const size_t produced = inflateInto_(out + done, static_cast<size_t>(count - done));
    if (produced == 0) break;
    done += static_cast<std::streamsize>(produced);
  }
  return done;
}

RapidJsonSaxSnapshotZlib::~RapidJsonSaxSnapshotZlib() = default;

Maybe<Snapshot>* RapidJsonSaxSnapshotZlib::parse() {
  const uint64_t compressed = remainingCharacters(stream_);
  GzipInputBuffer buffer(stream_);
  std::istream inflated(&buffer);
  return doParse_(inflated, compressed * kReservedCharactersPerCompressedByte);
}

}  // namespace parser
}  // namespace ovrelin
