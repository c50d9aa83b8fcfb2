/*
 * Builds the compact edge copy that the graph walks read. The constructor sizes both lists first,
 * then parts of the edge range fill them side by side, turning each target's node index into an
 * ordinal. Types that do not fit go back to the record through typeInRecord_().
 */
#include "heap_graph.h"

#include "parallel.h"

namespace ovrelin {
namespace graph {

HeapGraph::HeapGraph(const snapshot::HeapSnapshot& model, unsigned threads)
    : model_(model),
      ordinalOf_(model.nodeFieldCount),
      edgeOrdinalOf_(model.edgeFieldsCount),
      rootOrdinal_(model.rootNodeIndex / model.nodeFieldCount),
      weakType_(static_cast<uint32_t>(model.edgeWeakType)),
      shortcutType_(static_cast<uint32_t>(model.edgeShortcutType)) {
  const uint32_t edgeCount = model.edgeCount;
  assignLargeOnThreads<uint32_t>(targets_, edgeCount, 0, threads);
  assignLargeOnThreads<uint8_t>(types_, edgeCount, 0, threads);
  const std::vector<uint32_t>& edges = model.containmentEdges;
  const uint32_t fields = model.edgeFieldsCount;
  const uint32_t typeOffset = static_cast<uint32_t>(model.edgeTypeOffset);
  const uint32_t toNodeOffset = static_cast<uint32_t>(model.edgeToNodeOffset);
  const unsigned parts = chunkedThreads(threads);
  // Each part writes only its own range of edge ordinals, so the threads share both lists without
  // a lock.
  runParts(parts, [&](unsigned part) {
    const auto [begin, end] = partOf(edgeCount, part, parts);
    for (uint32_t edgeOrdinal = begin; edgeOrdinal < end; ++edgeOrdinal) {
      const size_t edgeIndex = static_cast<size_t>(edgeOrdinal) * fields;
      const uint32_t type = edges[edgeIndex + typeOffset];
      // Type 254 is stored as it is; 255 is the marker itself, so 255 and above both read back
      // from the record.
      types_[edgeOrdinal] = type < kTypeInRecord ? static_cast<uint8_t>(type) : kTypeInRecord;
      targets_[edgeOrdinal] = ordinalOf_.quotient(edges[edgeIndex + toNodeOffset]);
    }
  });
}

uint32_t HeapGraph::typeInRecord_(uint32_t edgeOrdinal) const {
  return model_.containmentEdges[static_cast<size_t>(edgeOrdinal) * model_.edgeFieldsCount + model_.edgeTypeOffset];
}

}  // namespace graph
}  // namespace ovrelin
