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
// Deflate expands a compressed byte into at most 1032 bytes.
constexpr uint64_t kMaxInflateRatio = 1032;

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
  std::streambuf* file = file_.rdbuf();
  if (file == nullptr) return;
  const int first = file->sbumpc();
  if (first != kGzipMagic1) {
    if (first != std::char_traits<char>::eof()) file->sungetc();
    return;
  }
  const int second = file->sbumpc();
  if (second != kGzipMagic2) {
    if (second != std::char_traits<char>::eof()) file->sungetc();
    file->sungetc();
    return;
  }
  const int method = file->sbumpc();
  const int flags = file->sbumpc();
  if (method != kMethodDeflate || flags == std::char_traits<char>::eof() || (flags & kFlagReserved) != 0) {
    return;
  }
  for (int skipped = 0; skipped < 6; ++skipped) file->sbumpc();
  const auto eof = std::char_traits<char>::eof();
  if (flags & kFlagExtra) {
    const int low = file->sbumpc();
    const int high = file->sbumpc();
    if (low != eof && high != eof) {
      for (int left = low | (high << 8); left > 0; --left) {
        if (file->sbumpc() == eof) break;
      }
    }
  }
  if (flags & kFlagName) {
    for (int c = file->sbumpc(); c != eof && c != 0; c = file->sbumpc()) {
    }
  }
  if (flags & kFlagComment) {
    for (int c = file->sbumpc(); c != eof && c != 0; c = file->sbumpc()) {
    }
  }
  if (flags & kFlagHeaderCrc) {
    file->sbumpc();
    file->sbumpc();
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
  crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(produced));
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

RapidJsonSaxSnapshotZlib::~RapidJsonSaxSnapshotZlib() = default;

Maybe<Snapshot>* RapidJsonSaxSnapshotZlib::parse() {
  const uint64_t compressed = remainingCharacters(stream_);
  GzipInputBuffer buffer(stream_);
  std::istream inflated(&buffer);
  return doParse_(inflated, compressed * kMaxInflateRatio);
}

}  // namespace parser
}  // namespace ovrelin
