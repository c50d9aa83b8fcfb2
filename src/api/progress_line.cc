/*
 * Draws a single line on standard error and redraws it in place. Both `read` and `step` go through
 * `show_`, which marks the line as shown so that the destructor knows whether there is anything to
 * erase. `read` drops calls that would change too little.
 */
#include "progress_line.h"

#include <cstdio>

#include "../platform.h"

namespace ovrelin {
namespace api {

namespace {

// Back to the start of the line and erase it.
constexpr char kClear[] = "\r\033[K";
// How often a read of unknown size redraws.
constexpr uint64_t kPipeStep = 8u << 20;

void writeAll(const std::string& text) { platform::writeToStandardError(text.data(), text.size()); }

// Decimal megabytes: 1572864 bytes give "1.6 MB".
std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

ProgressLine::~ProgressLine() {
  if (shown_) writeAll(kClear);
}

void ProgressLine::read(uint64_t bytes, uint64_t total) {
  if (total != 0) {
    // 100 from `bytes >= total` on, so a file that grows while being read never shows more.
    const int percent = static_cast<int>(bytes >= total ? 100 : bytes * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    show_("ovrelin: reading " + std::to_string(percent) + " % (" + megabytes(bytes) + " of " + megabytes(total) + ")");
  } else if (bytes - lastBytes_ >= kPipeStep || lastBytes_ == 0) {
    // 0 in `lastBytes_` means nothing drawn yet, so a first call with 0 bytes stores 1; otherwise
    // the next call would draw again regardless of the step.
    lastBytes_ = bytes == 0 ? 1 : bytes;
    show_("ovrelin: reading " + megabytes(bytes));
  }
}

void ProgressLine::step(const char* name) { show_(std::string("ovrelin: ") + name); }

void ProgressLine::show_(const std::string& text) {
  shown_ = true;
  writeAll(kClear + text);
}

}  // namespace api
}  // namespace ovrelin
