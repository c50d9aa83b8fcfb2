// The helpers of src/platform.h, native or (built with OVRELIN_PORTABLE)
// their portable fallbacks: the 128-bit product's high half against a long
// multiplication, the divider built on it, the page size, and reading (and
// seeking in) a file, a directory and a missing path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform.h"
#include "util.h"

namespace ovrelin {
namespace {

// The high half of a × b, a bit at a time.
uint64_t slowMultiplyHigh(uint64_t a, uint64_t b) {
  // Adds a, shifted left by each set bit of b, into a 128-bit sum kept as two 64-bit halves.
  uint64_t high = 0;
  uint64_t low = 0;
  for (int bit = 0; bit < 64; ++bit) {
    if ((b >> bit & 1) == 0) continue;
    const uint64_t addLow = bit == 0 ? a : a << bit;
    // Bit 0 moves nothing into the high half, and it needs its own case because shifting a 64-bit
    // value by 64 is undefined.
    const uint64_t addHigh = bit == 0 ? 0 : a >> (64 - bit);
    low += addLow;
    // An unsigned sum that wrapped is smaller than what was added, which gives the carry. For
    // UINT64_MAX × 3, bit 1 adds 2^64 - 2 to 2^64 - 1, the low half wraps to 2^64 - 3, and the
    // high half becomes 1 + 1 = 2.
    high += addHigh + (low < addLow ? 1 : 0);
  }
  return high;
}

TEST(Platform, MultiplyHighIsTheProductsHighHalf) {
  // The last pair multiplies by a rounded-up 2^64 / 3, so its high half is the quotient 4000000000
  // / 3 = 1333333333.
  const uint64_t cases[][2] = {{0, 0},
                               {UINT64_MAX, UINT64_MAX},
                               {UINT64_MAX, 2},
                               {1ull << 32, 1ull << 32},
                               {0xffffffffull, 0xffffffffull},
                               {UINT64_MAX / 3 + 1, 4000000000u}};
  for (const auto& pair : cases)
    EXPECT_EQ(platform::multiplyHigh(pair[0], pair[1]), slowMultiplyHigh(pair[0], pair[1]));
  std::mt19937_64 random(20);
  for (int draw = 0; draw < 10000; ++draw) {
    const uint64_t a = random();
    const uint64_t b = random();
    ASSERT_EQ(platform::multiplyHigh(a, b), slowMultiplyHigh(a, b)) << a << " × " << b;
  }
}

TEST(Platform, FastDividerDividesEveryKindOfDividend) {
  std::mt19937 random(7);
  for (const uint32_t divisor : {1u, 2u, 3u, 6u, 7u, 1000u, 65537u, UINT32_MAX}) {
    const FastDivider divider(divisor);
    // The dividends sit where a quotient changes: divisor - 1 gives 0, the divisor gives 1, and
    // the two largest values leave the least room for a rounding error.
    for (const uint32_t dividend : {0u, 1u, divisor - 1, divisor, UINT32_MAX - 1, UINT32_MAX}) {
      EXPECT_EQ(divider.quotient(dividend), dividend / divisor) << dividend << " / " << divisor;
    }
    for (int draw = 0; draw < 1000; ++draw) {
      const uint32_t dividend = random();
      ASSERT_EQ(divider.remainder(dividend), dividend % divisor) << dividend << " % " << divisor;
    }
  }
}

TEST(Platform, PageSizeIsAPowerOfTwo) {
  const size_t size = platform::pageSize();
  EXPECT_GE(size, 4096u);
  // Clearing the lowest set bit leaves 0 for a power of two. Zero would pass as well, which the
  // check against 4096 rules out.
  EXPECT_EQ(size & (size - 1), 0u);
}

TEST(Platform, InputFileReadsAFileAndRefusesADirectoryOrAMissingPath) {
  const std::string path = ::testing::TempDir() + "ovrelin-platform-input";
  const std::string content(100000, 'x');
  // The temporary stream is destroyed at the end of the statement, so the content is flushed and
  // closed before it is read.
  std::ofstream(path, std::ios::binary) << content;
  {
    platform::InputFile file(path);
    ASSERT_TRUE(file.isOpen()) << file.error();
    EXPECT_TRUE(file.isRegular());
    EXPECT_EQ(file.size(), content.size());
    EXPECT_EQ(file.startPosition(), 0u);
    std::string read;
    char block[4096];
    // The file is larger than the block, so this takes at least 25 reads (24 × 4096 = 98304); a
    // result of 0 marks the end.
    for (size_t got; (got = file.readSome(block, sizeof block)) != 0;) read.append(block, got);
    EXPECT_EQ(read, content);
    // The position is at the end by now, so this also shows that reading resumes after a seek: 10
    // of the 100000 bytes are left.
    ASSERT_TRUE(file.seekTo(99990));
    EXPECT_EQ(file.readSome(block, sizeof block), 10u);
  }
  std::remove(path.c_str());
  EXPECT_EQ(platform::InputFile(::testing::TempDir()).error(), "is a directory");
  // The file was removed above, so the same path now serves as the missing one.
  const platform::InputFile missing(path);
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace ovrelin
