#include "rapidjson_saxparser_zlib.h"

#include <algorithm>
#include <cstring>

#include "../failures.h"
#include "read_ahead_buffer.h"

namespace ovrelin {
namespace parser {

const char* const kGzipCrcMismatch = "The gzip member's CRC-32 does not match its data.";
const char* const kGzipLengthMismatch = "The gzip member's length does not match its data.";
const char* const kGzipTrailingBytes = "The gzip stream is followed by other bytes.";

namespace {

constexpr int kEnd = -1;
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

GzipInputBuffer::GzipInputBuffer(std::istream& file, bool checked)
    : file_(file), checked_(checked), in_(kBufferSize), out_(kBufferSize) {
  char* start = out_.data() + kPutBack;
  setg(start, start, start);
  initialized_ = inflateInit2(&zstream_, -15) == Z_OK;
  if (initialized_) {
    readFirstHeader_();
  } else {
    finished_ = true;
  }
}

GzipInputBuffer::~GzipInputBuffer() {
  if (initialized_) inflateEnd(&zstream_);
}

// Through std::istream, which makes a read error the end of the file:
// libstdc++'s filebuf throws std::ios_base::failure for one (a directory).
bool GzipInputBuffer::refillInput_() {
  if (file_.rdbuf() == nullptr) return false;
  file_.read(in_.data(), static_cast<std::streamsize>(in_.size()));
  const std::streamsize got = file_.gcount();
  if (got <= 0) return false;
  zstream_.next_in = reinterpret_cast<Bytef*>(in_.data());
  zstream_.avail_in = static_cast<uInt>(got);
  return true;
}

int GzipInputBuffer::peekInput_() {
  if (zstream_.avail_in == 0 && !refillInput_()) return kEnd;
  return *zstream_.next_in;
}

int GzipInputBuffer::takeInput_() {
  const int c = peekInput_();
  if (c != kEnd) {
    ++zstream_.next_in;
    --zstream_.avail_in;
  }
  return c;
}

// The first member's header. Unchecked, what it finds is not judged: input
// without the magic bytes is inflated from its first byte, and a header
// with another method or reserved flags from just after its flags.
void GzipInputBuffer::readFirstHeader_() {
  if (peekInput_() != kGzipMagic1) {
    if (checked_) setDamage_(failureRow(FailureKind::GzipDamaged).text, true);
    return;
  }
  takeInput_();
  if (peekInput_() != kGzipMagic2) {
    if (checked_) setDamage_(failureRow(FailureKind::GzipDamaged).text, true);
    // The first byte is still in the input buffer: the file starts there.
    --zstream_.next_in;
    ++zstream_.avail_in;
    return;
  }
  takeInput_();
  members_ = skipHeaderAfterMagic_();
}

int GzipInputBuffer::takeHeaderByte_() {
  const int c = takeInput_();
  if (c != kEnd) {
    const Bytef byte = static_cast<Bytef>(c);
    headerCrc_ = crc32(headerCrc_, &byte, 1);
  }
  return c;
}

// Skips an RFC 1952 member header after its magic bytes. False when it is
// not a deflate member's header or the input ends inside it; checked, that
// and a header CRC that does not match are damage.
bool GzipInputBuffer::skipHeaderAfterMagic_() {
  static const Bytef kMagic[] = {kGzipMagic1, kGzipMagic2};
  headerCrc_ = crc32(crc32(0, nullptr, 0), kMagic, sizeof(kMagic));
  const auto damaged = [this] {
    if (checked_) setDamage_(failureRow(FailureKind::GzipDamaged).text, true);
    return false;
  };
  const int method = takeHeaderByte_();
  const int flags = takeHeaderByte_();
  if (method != kMethodDeflate || flags == kEnd || (flags & kFlagReserved) != 0) return damaged();
  for (int skipped = 0; skipped < 6; ++skipped) {
    if (takeHeaderByte_() == kEnd) return damaged();
  }
  if (flags & kFlagExtra) {
    const int low = takeHeaderByte_();
    const int high = takeHeaderByte_();
    if (low == kEnd || high == kEnd) return damaged();
    for (int left = low | (high << 8); left > 0; --left) {
      if (takeHeaderByte_() == kEnd) return damaged();
    }
  }
  for (const int text : {kFlagName, kFlagComment}) {
    if ((flags & text) == 0) continue;
    for (int c = takeHeaderByte_(); c != 0; c = takeHeaderByte_()) {
      if (c == kEnd) return damaged();
    }
  }
  if (flags & kFlagHeaderCrc) {
    // The low 16 bits of the CRC-32 of the header's bytes before it.
    const uLong expected = headerCrc_ & 0xFFFF;
    const int low = takeInput_();
    const int high = takeInput_();
    if (low == kEnd || high == kEnd) return damaged();
    if (checked_ && static_cast<uLong>(low | (high << 8)) != expected) return damaged();
  }
  return true;
}

void GzipInputBuffer::setDamage_(const char* text, bool endsText) {
  finished_ = true;
  if (damage_ != nullptr) return;
  damage_ = text;
  damageOffset_ = delivered_;
  damageEndsText_ = endsText;
}

// The data stopped before its member's end: cut short, or, checked, data
// that is no deflate data, which is damage where it stops.
void GzipInputBuffer::endEarly_(bool damagedData) {
  finished_ = true;
  if (checked_ && damagedData) {
    setDamage_(failureRow(FailureKind::GzipDamaged).text, true);
  } else if (members_) {
    setDamage_(kGzipCrcMismatch, false);
  }
}

// The deflate data of a member ended: check its trailer, then go on with
// the next member, zero padding or the end of the file.
void GzipInputBuffer::endMember_() {
  finished_ = true;
  if (!members_) return;
  uint32_t trailer[2] = {0, 0};
  for (int field = 0; field < 2; ++field) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int c = takeInput_();
      if (c == kEnd) {
        // A trailer cut short: the field it stops in cannot match.
        setDamage_(field == 0 ? kGzipCrcMismatch : kGzipLengthMismatch, false);
        return;
      }
      trailer[field] |= static_cast<uint32_t>(c) << shift;
    }
  }
  if (trailer[0] != static_cast<uint32_t>(crc_)) {
    setDamage_(kGzipCrcMismatch, true);
  } else if (trailer[1] != memberLength_) {
    setDamage_(kGzipLengthMismatch, true);
  } else {
    startNextMember_();
  }
}

void GzipInputBuffer::startNextMember_() {
  int c = takeInput_();
  if (c == kEnd) return;
  if (c == 0) {
    // Zero padding, as gzip accepts it, lasts to the end of the file.
    while ((c = takeInput_()) == 0) {
    }
    if (c != kEnd) setDamage_(kGzipTrailingBytes, true);
    return;
  }
  if (c != kGzipMagic1 || takeInput_() != kGzipMagic2 || !skipHeaderAfterMagic_() || inflateReset(&zstream_) != Z_OK) {
    setDamage_(kGzipTrailingBytes, true);
    return;
  }
  crc_ = 0;
  memberLength_ = 0;
  finished_ = false;
}

// Inflates into `out` until it is full or the text ends. Returns the bytes
// produced.
size_t GzipInputBuffer::inflateInto_(char* out, size_t capacity) {
  zstream_.next_out = reinterpret_cast<Bytef*>(out);
  zstream_.avail_out = static_cast<uInt>(capacity);
  while (!finished_ && zstream_.avail_out > 0) {
    if (zstream_.avail_in == 0 && !refillInput_()) {
      endEarly_(false);
      break;
    }
    Bytef* const before = zstream_.next_out;
    const int status = inflate(&zstream_, Z_SYNC_FLUSH);
    const auto produced = static_cast<uInt>(zstream_.next_out - before);
    crc_ = crc32(crc_, before, produced);
    memberLength_ += produced;
    delivered_ += produced;
    if (status == Z_STREAM_END) {
      endMember_();
    } else if (status != Z_OK) {
      endEarly_(status != Z_BUF_ERROR);
    }
  }
  return capacity - zstream_.avail_out;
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

// The text nobody reads any more is inflated only to check it.
void GzipInputBuffer::readToEnd() {
  char* start = out_.data() + kPutBack;
  setg(start, start, start);
  while (!finished_) inflateInto_(start, out_.size() - kPutBack);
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
  const uint64_t limit = compressed * kReservedCharactersPerCompressedByte;
  GzipInputBuffer buffer(stream_, checkedInput_);
  if (threads_ > 1) {
    ReadAheadBuffer ahead(buffer, buffer);
    std::istream inflated(&ahead);
    return doParse_(inflated, limit, &ahead);
  }
  std::istream inflated(&buffer);
  return doParse_(inflated, limit, &buffer);
}

}  // namespace parser
}  // namespace ovrelin
