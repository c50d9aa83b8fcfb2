// A snapshot file opened for one streaming read, for the host programs. Its
// first bytes can be looked at without being lost, so gzip input is
// recognised here, by its magic bytes, for pipes, FIFOs and standard input
// as well as for regular files: the one place that decides it.
#ifndef OVRELIN_API_SNAPSHOT_INPUT_H_
#define OVRELIN_API_SNAPSHOT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "../platform.h"
#include "progress_line.h"
#include "result.h"

namespace ovrelin {
namespace api {

class SnapshotInput : public std::streambuf {
 public:
  // The file at `path`, or standard input for "-". Fails with the file
  // kinds of the failure table: the system's message ("No such file or
  // directory", ...) or "is a directory".
  static Result<std::unique_ptr<SnapshotInput>> open(const std::string& path);
  ~SnapshotInput() override;
  SnapshotInput(const SnapshotInput&) = delete;
  SnapshotInput& operator=(const SnapshotInput&) = delete;

  // Whether the input starts with the gzip magic bytes 1f 8b. Reads ahead
  // at most two bytes, which stay in the stream for the reader.
  bool startsWithGzipMagic();

  // Tells `line` (borrowed; null: nobody) how much has been read.
  void reportTo(ProgressLine* line) { progress_ = line; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* into, std::streamsize count) override;
  // Only a regular file seeks; the readers ask for its size to reserve
  // their arrays, and do without for a pipe.
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode) override;

 private:
  explicit SnapshotInput(std::unique_ptr<platform::InputFile> file);

  // One read into `into`: the bytes read, 0 at the end of the input or on
  // a read error, which ends the input as a short file would.
  size_t readSome_(char* into, size_t capacity);
  // Reads until `wanted` bytes are buffered or the input ends.
  bool fill_(size_t wanted);
  char* dataStart_() { return buffer_.data() + kPutBack; }

  // Bytes kept before the buffered data, so that a reader may unget a few.
  static constexpr size_t kPutBack = 16;

  std::unique_ptr<platform::InputFile> file_;
  uint64_t filePosition_;  // the offset just after the bytes read so far
  std::vector<char> buffer_;
  ProgressLine* progress_ = nullptr;
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_SNAPSHOT_INPUT_H_
