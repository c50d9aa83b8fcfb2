/*
 * Splits diagnostic text into lines and keeps them up to a cap, counting the overflow, or passes
 * the text unsplit to standard error when the caller gives no sink.
 */
#include "diagnostics.h"

#include <cstdio>

namespace ovrelin {

void Diagnostics::add(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The model's reports indent their lines with a space after each break.
    size_t first = start;
    while (first < end && text[first] == ' ') ++first;
    if (first < end) {
      if (lines_.size() < kMaxLines) {
        lines_.emplace_back(text, first, end - first);
      } else {
        ++dropped_;
      }
    }
    // Steps past the break; after an unterminated last line this is size() + 1, which ends the
    // loop.
    start = end + 1;
  }
}

std::vector<std::string> Diagnostics::lines() const {
  std::vector<std::string> result = lines_;
  if (dropped_ != 0) result.push_back("... and " + std::to_string(dropped_) + " more lines");
  return result;
}

void writeDiagnostic(Diagnostics* sink, const std::string& text) {
  if (sink != nullptr) {
    sink->add(text);
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

}  // namespace ovrelin
