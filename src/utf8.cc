/*
 * Checks, repairs and escapes text, with one decoder, sequenceAt, under all three public
 * functions. Each of them walks the bytes from sequence to sequence and moves on by the length the
 * decoder gives, or by `subpart` where a repair is needed. terminalSafe repairs first and then
 * decodes, so its own loop meets well-formed sequences and nothing else.
 */
#include "utf8.h"

#include <cstdint>
#include <cstdio>

namespace ovrelin {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at` (1 to 4), or 0 with
// `subpart` set to the length of the maximal subpart there: the lead byte
// and the continuation bytes that could still have begun a character.
size_t sequenceAt(const unsigned char* text, size_t size, size_t at, size_t& subpart) {
  const unsigned char lead = text[at];
  if (lead < 0x80) return 1;
  size_t continuations = 0;
  // These bounds hold for the second byte alone, where overlong forms, surrogates and too large
  // values show; the loop widens them again after it.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    subpart = 1;
    return 0;
  }
  for (size_t i = 1; i <= continuations; ++i) {
    // For E2 82 41 the byte 82 fits and 41 does not, so `subpart` is 2 and the 41 is read again as
    // a character of its own.
    if (at + i >= size || text[at + i] < lower || text[at + i] > upper) {
      subpart = i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return continuations + 1;
}

}  // namespace

bool isValidUtf8(const char* text, size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t subpart = 0;
  for (size_t at = 0; at < size;) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    const size_t length = sequenceAt(bytes, size, at, subpart);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string toValidUtf8(const std::string& text) {
  if (isValidUtf8(text)) return text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string valid;
  // A guess, not a limit: one bad byte becomes three, so the string may still grow.
  valid.reserve(text.size() + text.size() / 2);
  size_t subpart = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequenceAt(bytes, text.size(), at, subpart);
    if (length == 0) {
      valid += kReplacement;
      at += subpart;
    } else {
      valid.append(text, at, length);
      at += length;
    }
  }
  return valid;
}

namespace {

// The code point of the valid sequence at `at`, `length` bytes long.
uint32_t codePointAt(const unsigned char* text, size_t at, size_t length) {
  static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t codePoint = text[at] & kLeadMask[length];
  // Each further byte adds six bits: E2 82 AC gives 2, then 82, then 20AC in hexadecimal.
  for (size_t i = 1; i < length; ++i) codePoint = (codePoint << 6) | (text[at + i] & 0x3F);
  return codePoint;
}

bool actsOnTerminal(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
         codePoint == 0x200F || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string terminalSafe(const std::string& text) {
  const std::string valid = toValidUtf8(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(valid.data());
  std::string safe;
  safe.reserve(valid.size());
  size_t subpart = 0;
  for (size_t at = 0; at < valid.size();) {
    // The length cannot be 0 here because `valid` was repaired; a 0 would leave `at` standing and
    // the loop would not end.
    const size_t length = sequenceAt(bytes, valid.size(), at, subpart);
    const uint32_t codePoint = codePointAt(bytes, at, length);
    if (actsOnTerminal(codePoint)) {
      // The largest code point escaped is U+2069, eight characters and the terminator.
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(codePoint));
      safe += escaped;
    } else {
      safe.append(valid, at, length);
    }
    at += length;
  }
  return safe;
}

}  // namespace ovrelin
