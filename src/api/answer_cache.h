// Written answers of a snapshot's queries, kept by the options that asked
// for them: the snapshot never changes once loaded, so the same options
// give the same answer. The cache holds at most its bound, the entries used
// least recently dropped first to make room; an answer larger than the
// bound, or than the room it is given, is not kept. Not for concurrent use.
#ifndef OVRELIN_API_ANSWER_CACHE_H_
#define OVRELIN_API_ANSWER_CACHE_H_

#include <cstdint>
#include <list>
#include <string>

namespace ovrelin {
namespace api {

// An answer as the query wrote it, with the size of the result it was
// written from (records and the texts they copy) for the answer limits.
struct CachedAnswer {
  std::string text;
  uint64_t records = 0;
  uint64_t textBytes = 0;
};

class AnswerCache {
 public:
  explicit AnswerCache(uint64_t mostBytes = 0) : mostBytes_(mostBytes) {}

  // The answer kept for `key`, or null; it stays valid until the next keep().
  const CachedAnswer* find(const std::string& key);
  // Keeps `answer` for `key` (once: the first answer stays) when it fits the
  // bound and `room`, which the entries dropped to make room for it add to.
  void keep(const std::string& key, CachedAnswer answer, uint64_t room = UINT64_MAX);

  // What the entries hold: their keys and texts.
  uint64_t bytes() const { return bytes_; }
  uint64_t mostBytes() const { return mostBytes_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string key;
    CachedAnswer answer;
  };
  static uint64_t bytesOf(const Entry& entry);

  uint64_t mostBytes_;
  uint64_t bytes_ = 0;
  std::list<Entry> entries_;  // the most recently used first
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_ANSWER_CACHE_H_
