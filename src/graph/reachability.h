// Walks from given nodes over the edges that are not weak: the page-owned
// marks of the flags step and the breadth-first spread of the distances.
// Both read the graph only and write their own output, so that the flags
// step and the distances may run on threads beside each other.
#ifndef OVRELIN_GRAPH_REACHABILITY_H_
#define OVRELIN_GRAPH_REACHABILITY_H_

#include <cstdint>
#include <vector>

#include "heap_graph.h"

namespace ovrelin {
namespace snapshot {
class HeapSnapshotEdge;
class HeapSnapshotNode;
class HeapSnapshotNodeEdgeFilter;
}  // namespace snapshot

namespace graph {

// Sets `bit` in `flags` on every start and on every node they reach over
// edges that are not weak. A node is marked when it is queued, breadth
// first from the starts in their order. O(nodes + edges) at the most.
void markReached(const HeapGraph& graph, const std::vector<uint32_t>& startOrdinals, uint32_t bit,
                 std::vector<uint32_t>& flags);

// One pass of the distance walk (HeapSnapshot::bfs_()): takes the queued
// node indexes from the front, index 0 up, while the queue grows, and gives
// each target not yet reached over an edge that is not weak and that
// `filter` follows the distance of its source plus 1, queueing it. `node`
// and `edge` are the views the filter is asked about, repositioned per
// edge. False when the queue would outgrow its nodeCount entries, which
// consistent data never makes it do.
bool spreadDistances(const HeapGraph& graph, snapshot::HeapSnapshotNodeEdgeFilter& filter,
                     snapshot::HeapSnapshotNode& node, snapshot::HeapSnapshotEdge& edge, std::vector<uint32_t>& queue,
                     uint32_t queueLength, std::vector<int32_t>& distances,
                     const std::vector<uint64_t>* askedNodes = nullptr);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_REACHABILITY_H_
