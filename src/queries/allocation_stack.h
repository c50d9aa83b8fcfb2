// Allocation stacks of a tracked snapshot (node --track-heap-objects, or
// tracking started before the snapshot): each node's "trace_node_id" names a
// node of the trace tree, whose path to the top is the stack of functions
// that allocated it.
#ifndef OVRELIN_QUERIES_ALLOCATION_STACK_H_
#define OVRELIN_QUERIES_ALLOCATION_STACK_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "../parser/rapidjson_saxparser.h"
#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace queries {

// One function of a stack. The texts are the record's.
struct AllocationFrame {
  const char* functionName;
  const char* scriptName;
  uint32_t line;    // 1-based; 0 when unknown
  uint32_t column;  // 1-based; 0 when unknown
};

// Where objects were allocated, for grouping: the function of the top frame
// (one per function, so it stands for function, script, line and column).
using AllocationSite = uint32_t;
constexpr AllocationSite kNoAllocationSite = 0xFFFFFFFFu;

class AllocationStacks {
 public:
  // Indexes the record's trace tree once. The record must outlive this.
  explicit AllocationStacks(const parser::Snapshot& record);

  // Whether the snapshot has allocation traces at all.
  bool available() const { return !byId_.empty(); }

  // The stack of `traceNodeId`, top frame first, without the tree's own root;
  // empty for 0 and for an id the tree does not have. Replaces `frames`.
  void stackOf(uint32_t traceNodeId, std::vector<AllocationFrame>& frames) const;
  std::vector<AllocationFrame> stackOf(uint32_t traceNodeId) const;

  // The site of `traceNodeId`, kNoAllocationSite when it has no stack.
  AllocationSite siteOf(uint32_t traceNodeId) const;
  // The top frame that `site` stands for.
  AllocationFrame frameOf(AllocationSite site) const;

  // Whether every index of the traces names what it should: each trace
  // node's function, each function's texts, and each of `model`'s nodes
  // with a trace node id a node of the tree. Always so without traces.
  bool indexesInRange(const snapshot::HeapSnapshot& model) const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t ordinalOf_(uint32_t traceNodeId) const;
  uint32_t functionOf_(uint32_t ordinal) const;
  uint32_t functionWord_(uint32_t function, int32_t field) const;
  const char* text_(uint32_t stringIndex) const;

  const parser::Snapshot& record_;
  std::vector<std::pair<uint32_t, uint32_t>> byId_;  // (trace node id, ordinal), sorted
  uint32_t traceFieldCount_ = 0;
  uint32_t functionFieldOffset_ = 0;  // of "function_info_index" in a trace node
  uint32_t functionCount_ = 0;
  uint32_t infoFieldCount_ = 0;
  int32_t nameOffset_ = -1;
  int32_t scriptNameOffset_ = -1;
  int32_t lineOffset_ = -1;
  int32_t columnOffset_ = -1;
};

// The "trace_node_id" of the node at `nodeIndex`; 0 (no trace) when the
// nodes have no such field.
uint32_t traceNodeIdOf(const snapshot::HeapSnapshot& model, uint32_t nodeIndex);

// The warning of a snapshot whose traces have an index out of range.
extern const char* const kTraceIndexOutOfRange;

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_ALLOCATION_STACK_H_
