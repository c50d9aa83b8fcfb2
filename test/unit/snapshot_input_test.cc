// Snapshot input for the host programs: gzip recognised by the first bytes
// of any stream, those bytes kept for the reader, and standard input as "-".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <istream>
#include <iterator>
#include <string>
#include <thread>

#include "../fuzz/targets.h"
#include "api/analysed_snapshot.h"
#include "api/snapshot_input.h"
#include "json/json_writer.h"
#include "parser/rapidjson_saxparser.h"
#include "queries/class_queries.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

std::string pageJson() {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("object", "Window", 10);
  b.edge(root, "shortcut", "window", window);
  // The 200 names and nodes make the plain text longer than one 4096-byte piece, so a pipe
  // delivers it in several writes.
  for (int i = 0; i < 200; ++i) b.edge(window, "property", "p" + std::to_string(i), b.node("object", "Foo", 32));
  return b.json();
}

// A pipe whose writer sends `bytes` a piece at a time (the first piece one
// byte), so that no single read sees the two magic bytes together.
class Pipe {
 public:
  explicit Pipe(const std::string& bytes) {
    EXPECT_EQ(pipe(fds_), 0);
    // The text is copied into the thread, so the argument may go away once the constructor
    // returns. The thread also uses fds_ through `this`, so the object must outlive it; the
    // destructor sees to that by joining.
    writer_ = std::thread([this, bytes] {
      size_t written = 0;
      size_t piece = 1;
      while (written < bytes.size()) {
        const size_t count = std::min(piece, bytes.size() - written);
        const ssize_t sent = ::write(fds_[1], bytes.data() + written, count);
        if (sent <= 0) break;
        // A write may send less than asked, so progress follows the returned count.
        written += static_cast<size_t>(sent);
        // The pause gives the reader time to take the first byte before the next piece arrives.
        usleep(1000);
        piece = 4096;
      }
      // Closing the write end is what gives the reader its end of file.
      close(fds_[1]);
    });
  }
  ~Pipe() {
    // The join comes first because closing the read end under a running writer could raise
    // SIGPIPE. Input larger than the pipe's buffer must be read to the end, or the writer stays
    // blocked and the join waits for it.
    writer_.join();
    close(fds_[0]);
  }
  // Names the open read end as a path, which works only while this object exists.
  std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }
  int readEnd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// A new file holding `text`; the caller removes it.
std::string temporaryFile(const std::string& text) {
  std::string name = ::testing::TempDir() + "ovrelin-input-XXXXXX";
  const int fd = mkstemp(&name[0]);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

std::string readAll(api::SnapshotInput& input) {
  std::istream stream(&input);
  // The buffer iterators take bytes as they are, whitespace included.
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(SnapshotInput, GzipOnAPipeIsRecognisedWithoutLosingBytes) {
  const std::string gzip = fuzz::gzipText(pageJson());
  // The plain text goes through the same checks, so a peek that answers yes to everything fails
  // too.
  for (const std::string& bytes : {gzip, pageJson()}) {
    Pipe pipe(bytes);
    api::Result<std::unique_ptr<api::SnapshotInput>> input = api::SnapshotInput::open(pipe.path());
    ASSERT_TRUE(input.ok()) << input.message();
    EXPECT_EQ(input.value()->startsWithGzipMagic(), bytes == gzip);
    EXPECT_EQ(input.value()->startsWithGzipMagic(), bytes == gzip) << "asking again reads nothing more";
    EXPECT_EQ(readAll(*input.value()), bytes);
  }
}

TEST(SnapshotInput, ShortInputsAreNotGzip) {
  // Nothing at all, the first magic byte alone, and the first followed by a wrong second one (gzip
  // begins 1f 8b).
  for (const std::string& bytes : {std::string(), std::string("\x1f"), std::string("\x1f\x8c")}) {
    Pipe pipe(bytes);
    api::Result<std::unique_ptr<api::SnapshotInput>> input = api::SnapshotInput::open(pipe.path());
    ASSERT_TRUE(input.ok());
    EXPECT_FALSE(input.value()->startsWithGzipMagic());
    EXPECT_EQ(readAll(*input.value()), bytes);
  }
}

TEST(SnapshotInput, ARegularFileTellsItsSizeAfterThePeek) {
  const std::string json = pageJson();
  const std::string path = temporaryFile(json);
  api::Result<std::unique_ptr<api::SnapshotInput>> input = api::SnapshotInput::open(path);
  ASSERT_TRUE(input.ok());
  EXPECT_FALSE(input.value()->startsWithGzipMagic());
  std::istream stream(input.value().get());
  // The readers reserve their arrays from what is left to read.
  EXPECT_EQ(parser::remainingCharacters(stream), json.size());
  EXPECT_EQ(readAll(*input.value()), json);
  std::remove(path.c_str());
}

// Gzip through a pipe, and through standard input as "-", gives the report
// of the plain file.
TEST(SnapshotInput, LoadReadsPipesAndStandardInput) {
  const std::string path = temporaryFile(pageJson());
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> file = api::AnalysedSnapshot::load(path, {});
  ASSERT_TRUE(file.ok()) << file.message();
  const std::string expected = json::toJson(queries::classes(*file.value(), Scope::Page), false);
  std::remove(path.c_str());

  const std::string gzip = fuzz::gzipText(pageJson());
  {
    Pipe pipe(gzip);
    api::Result<std::unique_ptr<api::AnalysedSnapshot>> piped = api::AnalysedSnapshot::load(pipe.path(), {});
    ASSERT_TRUE(piped.ok()) << piped.message();
    EXPECT_EQ(json::toJson(queries::classes(*piped.value(), Scope::Page), false), expected);
  }
  Pipe pipe(gzip);
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(pipe.readEnd(), STDIN_FILENO), STDIN_FILENO);
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> standard = api::AnalysedSnapshot::load("-", {});
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  ASSERT_TRUE(standard.ok()) << standard.message();
  EXPECT_EQ(json::toJson(queries::classes(*standard.value(), Scope::Page), false), expected);
}

}  // namespace
}  // namespace ovrelin
