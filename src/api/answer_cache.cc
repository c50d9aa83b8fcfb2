/*
 * Keeps answers in a list ordered by last use; find() and keep() maintain that order, and keep()
 * the byte total that bounds it.
 */
#include "answer_cache.h"

#include <utility>

namespace ovrelin {
namespace api {

uint64_t AnswerCache::bytesOf(const Entry& entry) {
  return sizeof(Entry) + entry.key.capacity() + entry.answer.text.capacity();
}

const CachedAnswer* AnswerCache::find(const std::string& key) {
  for (auto at = entries_.begin(); at != entries_.end(); ++at) {
    if (at->key != key) continue;
    entries_.splice(entries_.begin(), entries_, at);
    return &entries_.front().answer;
  }
  return nullptr;
}

void AnswerCache::keep(const std::string& key, CachedAnswer answer, uint64_t room) {
  // A repeated key leaves the stored answer alone, yet the lookup still moves it to the front.
  if (find(key) != nullptr) return;
  Entry entry{key, std::move(answer)};
  entry.answer.text.shrink_to_fit();
  const uint64_t needed = bytesOf(entry);
  // What dropping every entry would free counts as room too.
  const uint64_t available = room > UINT64_MAX - bytes_ ? UINT64_MAX : room + bytes_;
  if (needed > mostBytes_ || needed > available) return;
  // Cannot run out of entries early: the check above proved the answer fits once all are gone.
  // With a bound of 1000, 900 held and 300 needed, entries leave from the back until at most 700
  // remain.
  while (!entries_.empty() && (bytes_ + needed > mostBytes_ || needed > room)) {
    const uint64_t freed = bytesOf(entries_.back());
    bytes_ -= freed;
    room = room > UINT64_MAX - freed ? UINT64_MAX : room + freed;
    entries_.pop_back();
  }
  bytes_ += needed;
  entries_.push_front(std::move(entry));
}

}  // namespace api
}  // namespace ovrelin
