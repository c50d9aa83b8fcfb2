// The reports on standard error (or the model's diagnostics sink) about the
// nodes that the walk from the root does not reach: those that only weak
// retainers hold (written only when verbose), then those still left.
//
// Both the post-order walk (HeapSnapshot::buildPostOrderIndex_()) and the
// pipeline, from the retention graph's search, write them through here.
// The names repeat, so the reports could be far larger than the snapshot:
// they are written in batches, each name cut to 4096 bytes.
#ifndef OVRELIN_GRAPH_UNREACHABLE_REPORTS_H_
#define OVRELIN_GRAPH_UNREACHABLE_REPORTS_H_

#include <cstdint>
#include <vector>

#include "retention_graph.h"

namespace ovrelin {
namespace graph {

// "Heap snashot: N nodes are unreachable ...", a line per node of
// `weaklyHeld` with its weak retainers; nothing unless verbose.
void reportWeaklyHeldNodes(snapshot::HeapSnapshot& model, uint32_t unreachedCount,
                           const std::vector<uint32_t>& weaklyHeld);
// "Still found N unreachable nodes in heap snapshot:", a line per node.
void reportLeftOverNodes(snapshot::HeapSnapshot& model, const std::vector<uint32_t>& leftOver);

// The post-order walk's reports, from the search: both first reach what the
// root reaches over the same edges; among the nodes left, those only weak
// retainers hold, where the walk goes on from, are those no retention edge
// enters, where the search goes on from. O(nodes + their retainers).
void reportUnreachableNodes(snapshot::HeapSnapshot& model, const RetentionDfs& search);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_UNREACHABLE_REPORTS_H_
