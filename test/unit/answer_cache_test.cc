// The answer cache: what it keeps, what it drops for room, and its bound.
#include <gtest/gtest.h>

#include <string>

#include "api/answer_cache.h"

namespace ovrelin {
namespace {

using api::AnswerCache;
using api::CachedAnswer;

CachedAnswer answer(char fill, size_t length = 200) { return {std::string(length, fill), 1, 0}; }

// What one entry of `answer(fill)` under a one-letter key takes.
uint64_t entryBytes() {
  AnswerCache cache(UINT64_MAX);
  cache.keep("k", answer('x'));
  return cache.bytes();
}

std::string textOf(AnswerCache& cache, const std::string& key) {
  const CachedAnswer* kept = cache.find(key);
  return kept == nullptr ? "none" : kept->text.substr(0, 1);
}

TEST(AnswerCache, KeepsTheFirstAnswerOfEachKey) {
  AnswerCache cache(UINT64_MAX);
  EXPECT_EQ(textOf(cache, "a"), "none");
  cache.keep("a", answer('1'));
  cache.keep("b", answer('2'));
  cache.keep("a", answer('3'));
  EXPECT_EQ(textOf(cache, "a"), "1");
  EXPECT_EQ(textOf(cache, "b"), "2");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_GE(cache.bytes(), 400u);
}

TEST(AnswerCache, DropsTheLeastRecentlyUsedToStayWithinItsBound) {
  const uint64_t one = entryBytes();
  AnswerCache cache(2 * one);
  cache.keep("a", answer('1'));
  cache.keep("b", answer('2'));
  EXPECT_EQ(textOf(cache, "a"), "1");  // b is now the least recently used
  cache.keep("c", answer('3'));
  EXPECT_EQ(textOf(cache, "b"), "none");
  EXPECT_EQ(textOf(cache, "a"), "1");
  EXPECT_EQ(textOf(cache, "c"), "3");
  EXPECT_EQ(cache.bytes(), 2 * one);
  // Larger than the bound: answered, never kept, and nothing dropped for it.
  cache.keep("d", answer('4', 3 * one));
  EXPECT_EQ(textOf(cache, "d"), "none");
  EXPECT_EQ(cache.size(), 2u);
}

TEST(AnswerCache, KeepsWithinTheRoomItIsGiven) {
  const uint64_t one = entryBytes();
  AnswerCache cache(UINT64_MAX);
  cache.keep("a", answer('1'), one);
  cache.keep("b", answer('2'), one - 1);  // what dropping "a" frees makes the room
  EXPECT_EQ(textOf(cache, "a"), "none");
  EXPECT_EQ(textOf(cache, "b"), "2");
  cache.keep("c", answer('3', 2 * one), one);  // not even with "b" dropped
  EXPECT_EQ(textOf(cache, "c"), "none");
  EXPECT_EQ(textOf(cache, "b"), "2");
  cache.keep("d", answer('4'), 0);
  EXPECT_EQ(textOf(cache, "d"), "4");
  EXPECT_EQ(cache.bytes(), one);
}

}  // namespace
}  // namespace ovrelin
