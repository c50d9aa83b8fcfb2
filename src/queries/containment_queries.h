// Queries that say what an object holds: its outgoing edges, DevTools'
// "Containment", from any object or from the synthetic root.
#ifndef OVRELIN_QUERIES_CONTAINMENT_QUERIES_H_
#define OVRELIN_QUERIES_CONTAINMENT_QUERIES_H_

#include <cstdint>

#include "../api/answer_limits.h"
#include "../api/result.h"
#include "../worker/js_heap_snapshot.h"
#include "node_id_index.h"
#include "query_types.h"
#include "source_locations.h"

namespace ovrelin {
namespace queries {

// The edges of the object with node id `id` (a NoObject failure when no
// object has it), the largest target by retained size first, ties in the
// snapshot's edge order: `limit` of them from `offset` (every one from
// there when `limit` is 0). Primitive targets carry their value, objects
// their locations when given; a page past `limits` fails before it is
// built. O(log nodes) to find the object by `ids`, then O(edges × log(offset + limit)).
api::Result<ObjectEdges> outgoingEdges(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                       uint32_t limit, uint32_t offset, const SourceLocations* locations = nullptr,
                                       const api::AnswerLimits& limits = {});

// The synthetic root, where every path and the containment begin.
api::Result<ObjectInfo> rootObject(snapshot::JSHeapSnapshot& model, const SourceLocations* locations = nullptr);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_CONTAINMENT_QUERIES_H_
