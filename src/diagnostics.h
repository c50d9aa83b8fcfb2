// Where the readers and the model write their diagnostic lines (keys they
// skipped, nodes no root reaches): standard error by default, as
// aggregate() has always written them, or a list that the host programs
// return to their caller instead.
#ifndef OVRELIN_DIAGNOSTICS_H_
#define OVRELIN_DIAGNOSTICS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace ovrelin {

class Diagnostics {
 public:
  // Keeps at most this many lines; the rest are counted.
  static constexpr size_t kMaxLines = 10000;

  // Each line of `text` (the lines end with '\n', the last may not), blank
  // ones dropped.
  void add(const std::string& text);
  // The lines kept, then one that counts those dropped, if any.
  std::vector<std::string> lines() const;

 private:
  std::vector<std::string> lines_;
  size_t dropped_ = 0;
};

// Writes `text` to `sink`, or to standard error when there is none.
void writeDiagnostic(Diagnostics* sink, const std::string& text);

}  // namespace ovrelin

#endif  // OVRELIN_DIAGNOSTICS_H_
