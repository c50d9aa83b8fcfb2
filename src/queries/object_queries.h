// Queries that list objects (those of one class, the largest of any class)
// and the heap's statistics.
#ifndef OVRELIN_QUERIES_OBJECT_QUERIES_H_
#define OVRELIN_QUERIES_OBJECT_QUERIES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "../api/answer_limits.h"
#include "../api/result.h"
#include "../scope.h"
#include "../worker/js_heap_snapshot.h"
#include "query_types.h"
#include "source_locations.h"

namespace ovrelin {
namespace queries {

// The objects that the class table counts under `className` for `scope`
// (Page or All),
// the largest first by `order`, ties by ascending node id; at most `limit` of
// them, every one when `limit` is 0. A class without objects gives none.
// With `keys`, the classes are those keys' (DOM elements by tag), as the
// class table given the same keys names them. With `locations`, the objects
// carry theirs (as in every query below).
// O(nodes + strings), plus sorting the class's objects. An answer past
// `limits` fails before it is built.
api::Result<ClassObjects> objectsOfClass(snapshot::JSHeapSnapshot& model, const std::string& className, Scope scope,
                                         ObjectOrder order, uint32_t limit, const snapshot::ClassKeys* keys = nullptr,
                                         const SourceLocations* locations = nullptr,
                                         const api::AnswerLimits& limits = {});

// The objects of any class with the largest retained sizes, leaving out the
// root and synthetic nodes such as "(GC roots)"; `limit` and `limits` as
// above. O(nodes × log limit).
api::Result<std::vector<LargestObject>> largestObjects(snapshot::JSHeapSnapshot& model, uint32_t limit,
                                                       const SourceLocations* locations = nullptr,
                                                       const api::AnswerLimits& limits = {});

// The new and the deleted objects of `className` in `diff` (an object diff
// from `older` to `newer`), at most `limit` of each (every one with 0), the
// largest retained size first, ties by ascending id; a class that did not
// change has none. The objects carry the locations of their snapshot when
// given; an answer past `limits` fails before it is built.
api::Result<ClassChanges> classChanges(snapshot::JSHeapSnapshot& older, snapshot::JSHeapSnapshot& newer,
                                       const snapshot::OwnedSnapshotDiff& diff, const std::string& className,
                                       uint32_t limit, const SourceLocations* olderLocations = nullptr,
                                       const SourceLocations* newerLocations = nullptr,
                                       const api::AnswerLimits& limits = {});

// The statistics over every node, each counted by its type
// (JSHeapSnapshot::statisticsByType()), with the snapshot's extra native
// bytes beside them. O(nodes).
api::Result<HeapStatistics> heapStatistics(snapshot::JSHeapSnapshot& model, uint64_t extraNativeBytes = 0);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_OBJECT_QUERIES_H_
