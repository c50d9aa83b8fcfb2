// The heap graph as the passes over it read it: the model's flat arrays,
// read-only, and a compact copy of the edges that the walks read instead
// of the record's.
//
// The copy holds, by edge ordinal (edge index / edgeFieldsCount), each
// edge's target ordinal and its type where that fits in a byte: 5 bytes an
// edge instead of the record's 12 and a divide, built once in a linear pass.
// The walks that read it (flags, distances, the retention graph and its
// search) are cache-bound, so the smaller stride is most of their time.
//
// Lifetime: build it once the model's edge indexes and retainers exist
// (buildRetainers_() checked every target), and drop it when the last walk
// is done; it borrows the model, which must not change meanwhile. Passes
// that take it as const may run on threads beside one another.
#ifndef OVRELIN_GRAPH_HEAP_GRAPH_H_
#define OVRELIN_GRAPH_HEAP_GRAPH_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../util.h"
#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace graph {

class HeapGraph {
 public:
  // Copies the edges with up to `threads` threads.
  HeapGraph(const snapshot::HeapSnapshot& model, unsigned threads);
  HeapGraph(const HeapGraph&) = delete;
  HeapGraph& operator=(const HeapGraph&) = delete;

  const snapshot::HeapSnapshot& model() const { return model_; }
  uint32_t nodeCount() const { return model_.nodeCount; }
  uint32_t rootOrdinal() const { return rootOrdinal_; }
  uint32_t ordinalOf(uint32_t nodeIndex) const { return ordinalOf_.quotient(nodeIndex); }

  // The edges of `ordinal` are the edge ordinals from firstEdge(ordinal) up
  // to firstEdge(ordinal + 1), in the record's order.
  uint32_t firstEdge(uint32_t ordinal) const { return edgeOrdinalOf_.quotient(model_.firstEdgeIndexes[ordinal]); }
  uint32_t target(uint32_t edgeOrdinal) const { return targets_[edgeOrdinal]; }
  uint32_t type(uint32_t edgeOrdinal) const {
    const uint8_t type = types_[edgeOrdinal];
    return type != kTypeInRecord ? type : typeInRecord_(edgeOrdinal);
  }
  bool isWeak(uint32_t edgeType) const { return edgeType == weakType_; }
  // isEssentialEdge_(): weak edges never retain, shortcuts only from the root.
  bool retains(uint32_t sourceOrdinal, uint32_t edgeType) const {
    return edgeType != weakType_ && (edgeType != shortcutType_ || sourceOrdinal == rootOrdinal_);
  }

 private:
  // A type word too large for the copy's byte: read it from the record.
  static constexpr uint8_t kTypeInRecord = 0xFF;
  uint32_t typeInRecord_(uint32_t edgeOrdinal) const;

  const snapshot::HeapSnapshot& model_;
  const FastDivider ordinalOf_;      // by nodeFieldCount
  const FastDivider edgeOrdinalOf_;  // by edgeFieldsCount
  const uint32_t rootOrdinal_;
  const uint32_t weakType_;
  const uint32_t shortcutType_;
  std::vector<uint32_t> targets_;
  std::vector<uint8_t> types_;
};

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_HEAP_GRAPH_H_
