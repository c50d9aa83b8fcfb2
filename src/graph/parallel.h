// Splitting a chunked step over threads.
#ifndef OVRELIN_GRAPH_PARALLEL_H_
#define OVRELIN_GRAPH_PARALLEL_H_

#include <algorithm>
#include <cstdint>
#include <future>
#include <utility>
#include <vector>

#include "../platform.h"
#include "../util.h"

namespace ovrelin {
namespace graph {

// The most threads a chunked step uses, as many as the reader's number scan
// takes: past them, each thread's scratch costs memory and brings little time.
constexpr unsigned kMostThreads = 8;

// `threads` as a chunked step uses them: at least 1, at most kMostThreads.
inline unsigned chunkedThreads(unsigned threads) { return std::clamp(threads, 1u, kMostThreads); }

// Runs work(part) for every part below `parts`, part 0 on this thread; the
// futures join the others however this ends.
template <typename Work>
void runParts(unsigned parts, const Work& work) {
  std::vector<std::future<void>> others;
  others.reserve(parts - 1);
  for (unsigned part = 1; part < parts; ++part) others.push_back(std::async(std::launch::async, work, part));
  work(0u);
  for (std::future<void>& other : others) other.get();
}

// Part `part` of [0, count) cut into `parts` near equal ranges.
inline std::pair<uint32_t, uint32_t> partOf(uint32_t count, unsigned part, unsigned parts) {
  return {static_cast<uint32_t>(static_cast<uint64_t>(count) * part / parts),
          static_cast<uint32_t>(static_cast<uint64_t>(count) * (part + 1) / parts)};
}

// Frees a thread's scratch list and gives its pages back at once: malloc
// keeps what a thread's arena frees below its mmap threshold, so that each
// thread's scratch would stay with the process after the step.
template <typename T>
void releaseScratch(std::vector<T>& list) {
  platform::releasePages(list.data(), list.capacity() * sizeof(T));
  emptyVector(list);
}

// Maps the pages of [from, to) writable, `parts` threads a part each, so
// that the page faults of a large fresh list do not all fall on the one
// thread that then writes it. Contents do not change.
void populateOnThreads(const void* from, const void* to, unsigned parts);

// assignLarge() with `threads`: the fresh storage's pages are mapped on the
// threads first, then filled on this one.
template <typename T>
void assignLargeOnThreads(std::vector<T>& list, size_t count, T value, unsigned threads) {
  std::vector<T>().swap(list);
  const unsigned parts = chunkedThreads(threads);
  if (parts > 1) {
    list.reserve(count);
    populateOnThreads(list.data(), list.data() + count, parts);
  }
  list.assign(count, value);
}

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_PARALLEL_H_
