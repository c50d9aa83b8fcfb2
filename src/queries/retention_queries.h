// Queries that say what keeps an object alive: its direct retainers, its
// shortest retainer paths from the root, and its dominators.
#ifndef OVRELIN_QUERIES_RETENTION_QUERIES_H_
#define OVRELIN_QUERIES_RETENTION_QUERIES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "../api/answer_limits.h"
#include "../api/result.h"
#include "../worker/js_heap_snapshot.h"
#include "node_id_index.h"
#include "query_types.h"
#include "source_locations.h"

namespace ovrelin {
namespace queries {

// Each finds the object with node id `id` in `ids`, an index of `model`
// (a NoObject failure when no object has it). Each query's objects carry
// their locations when `locations` are given, and each fails, before it
// builds its answer, when the answer would pass `limits`.

// Every direct retainer of the object, closest to a root first (holders
// without a distance last), then by holder id and edge order.
api::Result<ObjectRetainers> retainersOf(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                         const SourceLocations* locations = nullptr,
                                         const api::AnswerLimits& limits = {});

// The shortest path from the root to the object, by the edges the distance
// step follows, and up to `morePaths` paths through other first retainers.
// An object that no root reaches strongly gets no path, and its weak
// retainers instead. O(retainers) per step.
// With `ignore`, the paths avoid the objects of those ids (DevTools' "ignore
// this retainer"), the root and the object itself aside: the distances are
// found again without them, O(nodes + edges). An id that no object has
// fails with NoObject.
api::Result<RetainerPaths> retainerPaths(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                         uint32_t morePaths, const SourceLocations* locations = nullptr,
                                         const api::AnswerLimits& limits = {},
                                         const std::vector<uint64_t>& ignore = {});
// The same for the node at `nodeIndex`, which the caller knows.
api::Result<RetainerPaths> retainerPathsOfNode(snapshot::JSHeapSnapshot& model, uint32_t nodeIndex, uint32_t morePaths,
                                               const SourceLocations* locations = nullptr,
                                               const api::AnswerLimits& limits = {});

// The object's dominators, from its immediate dominator up to the root.
api::Result<DominatorChain> dominatorChain(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                           const SourceLocations* locations = nullptr,
                                           const api::AnswerLimits& limits = {});

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_RETENTION_QUERIES_H_
