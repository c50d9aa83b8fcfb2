// The one table of failures: every kind's code and text, the frozen texts
// callers depend on, and each layer's failures carrying their kind. The
// snapshot past the 32-bit indexes, which once ended the process, fails
// to load; the tests lower the limit, since no such snapshot fits here.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "api/api.h"
#include "api/snapshot_input.h"
#include "failures.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// Several kinds share one code, as Parse and GzipDamaged both give ERR_OVRELIN_PARSE, so a code
// cannot be turned back into its kind. The file kinds answer with the plain system names ENOENT,
// EISDIR and EACCES.
TEST(Failures, EachKindHasItsCode) {
  const struct {
    FailureKind kind;
    const char* code;
  } cases[] = {
      {FailureKind::Parse, "ERR_OVRELIN_PARSE"},
      {FailureKind::InconsistentSnapshot, "ERR_OVRELIN_INCONSISTENT_SNAPSHOT"},
      {FailureKind::MemoryBudget, "ERR_OVRELIN_MEMORY_BUDGET"},
      {FailureKind::OutOfMemory, "ERR_OVRELIN_OUT_OF_MEMORY"},
      {FailureKind::TooLarge, "ERR_OVRELIN_TOO_LARGE"},
      {FailureKind::ReportTooLong, "ERR_OVRELIN_TOO_LARGE"},
      {FailureKind::NoObject, "ERR_OVRELIN_NO_OBJECT"},
      {FailureKind::FileMissing, "ENOENT"},
      {FailureKind::FileIsDirectory, "EISDIR"},
      {FailureKind::FileNotPermitted, "EACCES"},
      {FailureKind::InvalidArgument, "ERR_INVALID_ARG_VALUE"},
      {FailureKind::SnapshotClosed, "ERR_OVRELIN_CLOSED"},
      {FailureKind::GzipDamaged, "ERR_OVRELIN_PARSE"},
      {FailureKind::AnswerOverBudget, "ERR_OVRELIN_MEMORY_BUDGET"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(failureCode(c.kind), c.code);
    // The row found for a kind must name that same kind; rows out of step with the kinds would
    // pair one kind with another's code and text.
    EXPECT_EQ(failureRow(c.kind).kind, c.kind);
  }
}

TEST(Failures, TextsAreFormedFromTheTable) {
  const struct {
    FailureKind kind;
    std::vector<std::string> arguments;
    std::string text;
  } cases[] = {
      {FailureKind::InconsistentSnapshot,
       {"trace_node_id should be at offset 5 of noed_fields", "initialize", "122"},
       R"(ovrelin: "trace_node_id should be at offset 5 of noed_fields" at initialize ../src/worker/heap_snapshot:122)"},
      {FailureKind::TooLarge,
       {"1431655766", "edges", "1431655765"},
       "the snapshot is too large: 1431655766 edges, at most 1431655765"},
      {FailureKind::OutOfMemory, {}, "ovrelin: not enough memory to analyse the snapshot"},
      {FailureKind::NoObject, {"4000000000"}, "No object has the id @4000000000"},
      {FailureKind::Parse, {"the reader's own words"}, "the reader's own words"},
      {FailureKind::SnapshotClosed, {"the snapshot"}, "ovrelin: the snapshot is closed"},
      {FailureKind::GzipDamaged, {}, "The gzip data is damaged."},
      {FailureKind::AnswerOverBudget,
       {"1024"},
       "ovrelin: the answer needs more memory than the budget of 1024 bytes leaves for it"},
      // A pattern without its argument keeps the braces.
      {FailureKind::MemoryBudget, {}, "ovrelin: the snapshot needs more than the memory budget of {} bytes"},
  };
  for (const auto& c : cases) {
    std::string text;
    // The arguments go in as a braced list whose length is fixed where it is written, so each
    // length in the table has its own call. The default branch reads three elements: a row with
    // two arguments would index past the end of its vector, so a new length needs a new case.
    switch (c.arguments.size()) {
      case 0: text = failureText(c.kind); break;
      case 1: text = failureText(c.kind, {c.arguments[0]}); break;
      default: text = failureText(c.kind, {c.arguments[0], c.arguments[1], c.arguments[2]}); break;
    }
    EXPECT_EQ(text, c.text);
  }
}

// What the model and the reader say comes through with its kind.
TEST(Failures, ModelAndReaderFailuresCarryTheirKinds) {
  // Without its first character the JSON lacks the brace that opens it, so the reader fails on the
  // text itself.
  const std::string bad = SnapshotBuilder().json().substr(1);
  std::istringstream input(bad);
  const api::Result<std::unique_ptr<parser::Snapshot>> parsed = api::readSnapshot(input, 0, false, false);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.kind(), FailureKind::Parse);

  SnapshotBuilder b;
  b.node("synthetic", "");
  std::istringstream budgeted(b.json());
  // The last argument is a memory budget of 16 bytes, too little even for this one-node snapshot.
  // The message must repeat that number, which shows that the budget given here reaches the text.
  const api::Result<std::unique_ptr<parser::Snapshot>> overBudget = api::readSnapshot(budgeted, 0, false, false, 16);
  ASSERT_FALSE(overBudget.ok());
  EXPECT_EQ(overBudget.kind(), FailureKind::MemoryBudget);
  EXPECT_EQ(overBudget.message(), failureText(FailureKind::MemoryBudget, {"16"}));
}

// Gives each test a fresh directory, so that a path such as "missing" cannot meet a file left by
// another run.
class FileFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "ovrelin-failures-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, hence the mutable data() and the
    // copy into dir_ only afterwards. A failed assertion here keeps the test body from running.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A file made without file() is
    // not in the list and would leave the directory behind.
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(dir_.c_str());
  }
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a reader.
    std::ofstream(path, std::ios::binary) << contents;
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FileFailures, MissingFilesAndDirectoriesHaveTheSystemsCodes) {
  const struct {
    std::string path;
    FailureKind kind;
    const char* message;
  } cases[] = {{dir_ + "/missing", FailureKind::FileMissing, "No such file or directory"},
               {dir_, FailureKind::FileIsDirectory, "is a directory"}};
  for (const auto& c : cases) {
    const api::Result<std::unique_ptr<api::SnapshotInput>> input = api::SnapshotInput::open(c.path);
    ASSERT_FALSE(input.ok());
    EXPECT_EQ(input.kind(), c.kind);
    EXPECT_EQ(input.message(), c.message);
    // A load of the same path must pass on the kind that opening it gives.
    const api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(c.path, {});
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.kind(), c.kind);
  }
}

// 21 node words and 6 edge words.
TEST_F(FileFailures, PastTheIndexesTheLoadFailsInsteadOfTheProcess) {
  const std::string path = file("three.heapsnapshot", testing::chainOfTwo("shortcut"));
  // A node takes 7 words and the most is rounded down: 20 / 7 gives 2 and 5 / 7 gives 0. Five
  // words are too few for the 6 edge words as well, but the nodes are named because they are
  // checked first. The limit itself is allowed, so 21 words pass.
  const struct {
    uint64_t mostWords;
    std::string message;
  } cases[] = {
      {20, "the snapshot is too large: 3 nodes, at most 2"},
      {5, "the snapshot is too large: 3 nodes, at most 0"},
      {21, ""},  // the nodes fit, and so do the 6 edge words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mostWords);
    // The one-call aggregation and the load into a kept snapshot take the limit by different ways,
    // a parameter and an option, and must refuse with the same message, kind and code.
    const api::Result<std::string> aggregated = api::aggregateSnapshotFile(path, 0, 0, false, c.mostWords);
    api::ReadOptions options;
    options.mostIndexedWords = c.mostWords;
    const api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded = api::AnalysedSnapshot::load(path, options);
    if (c.message.empty()) {
      EXPECT_TRUE(aggregated.ok()) << aggregated.message();
      EXPECT_TRUE(loaded.ok()) << loaded.message();
      continue;
    }
    for (const api::Failure& failure : {aggregated.failure(), loaded.failure()}) {
      EXPECT_EQ(failure.message, c.message);
      EXPECT_EQ(failure.kind, FailureKind::TooLarge);
      EXPECT_STREQ(failure.code(), "ERR_OVRELIN_TOO_LARGE");
    }
  }
}

// Nodes first, then edges, then samples (two words each); a count is
// rounded up, so that it is always past the most.
TEST(Failures, PastTheIndexesEachListHasItsForm) {
  testing::Parsed parsed = testing::parseJson(testing::chainOfTwo("shortcut"));
  ASSERT_FALSE(parsed.failed);
  parser::Snapshot& record = *parsed.record;
  EXPECT_FALSE(api::checkIndexable(record).has_value());
  // With 7 words a node, 3 an edge and 2 a sample, 31 edge words are 10 and a third edges, told as
  // 11 against at most 30 / 3 = 10; rounding down would say "10 edges, at most 10". The second row
  // has both nodes and edges past the limit and names the nodes. In the last row two lists are at
  // 30 or below it, and nothing fails.
  const struct {
    size_t nodeWords, edgeWords, sampleWords;
    uint64_t mostWords;
    const char* message;
  } cases[] = {
      {21, 6, 0, 20, "the snapshot is too large: 3 nodes, at most 2"},
      {21, 30, 0, 20, "the snapshot is too large: 3 nodes, at most 2"},
      {14, 30, 0, 20, "the snapshot is too large: 10 edges, at most 6"},
      {14, 31, 0, 30, "the snapshot is too large: 11 edges, at most 10"},
      {14, 6, 31, 30, "the snapshot is too large: 16 samples, at most 15"},
      {14, 6, 30, 30, nullptr},
  };
  for (const auto& c : cases) {
    // One record serves every row, so each row sets all three lengths; a list left alone would
    // keep its size from the row before. The check goes by the lengths, and the contents need not
    // form a sensible snapshot.
    record.nodes->resize(c.nodeWords);
    record.edges->resize(c.edgeWords);
    record.samples->resize(c.sampleWords);
    const std::optional<api::Failure> failure = api::checkIndexable(record, c.mostWords);
    EXPECT_EQ(failure.has_value(), c.message != nullptr);
    // The expectation above does not stop the test on a mismatch, so the message is read only when
    // there is both a failure and a text to compare it with.
    if (failure && c.message) {
      EXPECT_EQ(failure->message, c.message);
    }
  }
}

TEST(Failures, ArgumentChecksAreInvalidArguments) {
  // A failure made from a message alone is an invalid argument by default, so a failure of another
  // kind has to name its kind.
  const api::Failure failure("load(): options must be an object");
  EXPECT_EQ(failure.kind, FailureKind::InvalidArgument);
  EXPECT_STREQ(failure.code(), "ERR_INVALID_ARG_VALUE");
  EXPECT_EQ(api::parseScope("everything").kind(), FailureKind::InvalidArgument);
}

}  // namespace
}  // namespace ovrelin
