// The detectors: each looks at the whole model in linear passes and
// appends its candidates, which the caller weighs (./heap_facts.h). A
// detector allocates per group it finds, never per node.
#ifndef OVRELIN_DIAGNOSE_DETECTORS_H_
#define OVRELIN_DIAGNOSE_DETECTORS_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "heap_facts.h"

namespace ovrelin {
namespace diagnose {

// Below this many bytes a group of strings, slices, closures' captures,
// collections or shapes is no finding.
constexpr uint64_t kLeastBytes = 64 * 1024;

// Node.js warns past this many listeners of one event on one emitter.
constexpr uint64_t kListenerWarning = 10;

// `limit`: how many candidates of its own a detector hands over at most,
// its largest first.

// The strings held many times: the copies of each text but one are what
// sharing one copy would free; the culprit is the holder of most copies.
void findDuplicatedStrings(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into);

// Sliced strings whose parent is large, by the holder of the slices: the
// parents' bytes are what the slices keep alive.
void findSlicedStrings(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into);

// Per emitter and event (an EventEmitter's `_events`, an EventTarget's
// kEvents, a DOM node's EventTargetData), its listeners: lists longer than
// Node's warning threshold, or one function registered many times.
void findListeners(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into);

// Pending timers by their callback's function, and pending promises (with a
// PromiseReaction) by their reactions' function.
void findTimers(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into);

// Maps, Sets and arrays by entries and retained size; with `earlier`
// snapshots (the oldest first), those whose entries grow in every step,
// matched by node id, or by path where the ids differ.
void findCollections(HeapFacts& facts, const std::vector<snapshot::JSHeapSnapshot*>& earlier, uint32_t limit,
                     std::vector<Candidate>& into);

// The largest variables captured in closures' contexts, with the closures
// that share each context.
void findClosures(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into);

// Plain objects of one shape (property set) in many instances.
void findShapes(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into);

// Keeps the `limit` candidates with the largest estimates (all when 0),
// the largest first.
void keepLargest(std::vector<Candidate>& candidates, uint32_t limit);
// Moves the `limit` largest of `found` (all when 0) to `into`: a detector's last step.
void handOver(std::vector<Candidate>& found, uint32_t limit, std::vector<Candidate>& into);

// The longest run of `[begin, end)` whose elements have one key (the first
// such run on a tie): its start and length. The range is sorted by the key.
template <typename Iterator, typename Key>
std::pair<Iterator, size_t> longestRun(Iterator begin, Iterator end, Key key) {
  std::pair<Iterator, size_t> longest{begin, 0};
  for (Iterator start = begin; start != end;) {
    Iterator next = start;
    while (next != end && key(*next) == key(*start)) ++next;
    const auto length = static_cast<size_t>(next - start);
    if (length > longest.second) longest = {start, length};
    start = next;
  }
  return longest;
}

// Makes `owner` the candidate's culprit, and its edges to the objects that
// `held` gives of `[begin, end)` (in their order, which is sorted) its cut.
template <typename Iterator, typename Held>
void cutHeld(HeapFacts& facts, uint32_t owner, Iterator begin, Iterator end, Held held, Candidate& candidate) {
  std::vector<uint32_t> targets;
  for (Iterator at = begin; at != end; ++at) targets.push_back(held(*at));
  candidate.culprit = owner;
  facts.appendEdgesToAll(owner, targets, candidate.cutEdges);
}

}  // namespace diagnose
}  // namespace ovrelin

#endif  // OVRELIN_DIAGNOSE_DETECTORS_H_
