// The diagnostics sink: the readers' lines collected instead of written to
// standard error, which stays the default (aggregate()'s lines).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/api.h"
#include "diagnostics.h"

namespace ovrelin {
namespace {

TEST(Diagnostics, KeepsEachLineOnceAndCountsThoseItDrops) {
  Diagnostics sink;
  // A report of the model: a title, then lines after "\n ".
  sink.add("Still found 2 unreachable nodes in heap snapshot:\n Lost @5\n Lost @7\n");
  sink.add("Unknown key [title]\n\n");
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{"Still found 2 unreachable nodes in heap snapshot:", "Lost @5",
                                                    "Lost @7", "Unknown key [title]"}));
  Diagnostics full;
  for (size_t line = 0; line < Diagnostics::kMaxLines + 3; ++line) full.add("line\n");
  const std::vector<std::string> lines = full.lines();
  ASSERT_EQ(lines.size(), Diagnostics::kMaxLines + 1);
  EXPECT_EQ(lines.back(), "... and 3 more lines");
}

TEST(Diagnostics, TheReaderWritesToTheSinkOrElseToStandardError) {
  const std::string document = R"({"title":"x","snapshot":{}})";
  Diagnostics sink;
  std::istringstream collected(document);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(api::readSnapshot(collected, 0, false, false, 0, &sink).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"Unknown key [title]"});

  std::istringstream written(document);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(api::readSnapshot(written, 0, false, false).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown key [title]\n");
}

}  // namespace
}  // namespace ovrelin
