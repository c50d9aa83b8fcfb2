// The one-line progress display of the command on a terminal: the bytes
// read, with a percentage when the size is known, then each analysis step.
// Written straight to standard error (file descriptor 2), since the read
// runs synchronously and JavaScript cannot draw meanwhile; it clears itself
// when it goes.
#ifndef OVRELIN_API_PROGRESS_LINE_H_
#define OVRELIN_API_PROGRESS_LINE_H_

#include <cstdint>
#include <string>

namespace ovrelin {
namespace api {

class ProgressLine {
 public:
  ProgressLine() = default;
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `bytes` of the input read so far, of `total` (0: unknown, a pipe).
  void read(uint64_t bytes, uint64_t total);
  // The analysis step now running.
  void step(const char* name);

 private:
  void show_(const std::string& text);

  int lastPercent_ = -1;
  uint64_t lastBytes_ = 0;
  bool shown_ = false;
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_PROGRESS_LINE_H_
