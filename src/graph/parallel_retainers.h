// The retainer slots of HeapSnapshot::buildRetainers_(), built chunk by
// chunk on threads, slot for slot the same as the sequential build.
#ifndef OVRELIN_GRAPH_PARALLEL_RETAINERS_H_
#define OVRELIN_GRAPH_PARALLEL_RETAINERS_H_

#include <cstdint>
#include <vector>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace graph {

// Fills the three retainer lists, sized as the model sizes them, from the
// model's edges and edge indexes with `threads` (2 or more) threads, each
// with a count per node (retainersBytesPerThread). False, with nothing
// written, when some edge's target is no node index: the sequential build
// then reports the first one with its own message. O(nodes × threads + edges).
bool buildRetainersInParallel(const snapshot::HeapSnapshot& model, unsigned threads,
                              std::vector<uint32_t>& firstRetainerIndex, std::vector<uint32_t>& retainingNodes,
                              std::vector<uint32_t>& retainingEdges);
uint64_t retainersBytesPerThread(uint64_t nodeCount);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_PARALLEL_RETAINERS_H_
