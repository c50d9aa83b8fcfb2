// What the detectors read of one analysed model (node and edge types by
// name, named edges, the owner of an engine's storage array, a closure's
// function and script), and how a candidate they find becomes a finding:
// its cut weighed by what it frees (graph/cut_reachability.h), the classes
// freed, the culprit's path from the root.
#ifndef OVRELIN_DIAGNOSE_HEAP_FACTS_H_
#define OVRELIN_DIAGNOSE_HEAP_FACTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../api/answer_limits.h"
#include "../findings/finding.h"
#include "../graph/cut_reachability.h"
#include "../queries/node_reader.h"
#include "../queries/source_locations.h"
#include "../worker/js_heap_snapshot.h"

namespace ovrelin {
namespace diagnose {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// What a detector found, before it is weighed.
struct Candidate {
  const char* kind = "";
  std::string why;
  uint32_t culprit = 0;            // node index of the finding's owner
  std::vector<uint32_t> cutEdges;  // edge indexes: the step to cut and the like steps beside it
  uint64_t count = 0;              // the objects it is about
  uint64_t estimate = 0;           // bytes, to choose which candidates are weighed
  // Set to the bytes that the fix frees where cutting says less (the copies
  // of a string but one); else the cut's own figure.
  std::optional<uint64_t> freedBytes;
  std::vector<findings::Holding> perSnapshot;  // a collection's, the oldest first
};

class HeapFacts {
 public:
  // Borrows the analysed model and its locations (may be null), which
  // must outlive this and not change; `limits` bound the paths.
  // `record`, when given, is the model's raw record, for the sections
  // that the model does not keep (the closures' scopes).
  explicit HeapFacts(snapshot::JSHeapSnapshot& model, const queries::SourceLocations* locations = nullptr,
                     const api::AnswerLimits& limits = {}, const parser::Snapshot* record = nullptr);

  snapshot::JSHeapSnapshot& model() { return model_; }
  const snapshot::JSHeapSnapshot& model() const { return model_; }
  queries::NodeReader& reader() { return reader_; }
  const queries::NodeReader& reader() const { return reader_; }
  const parser::Snapshot* record() const { return record_; }

  // Node and edge types by name, -1 where the snapshot has none.
  int32_t nodeType(const char* name) const;
  int32_t edgeType(const char* name) const;

  uint32_t typeOf(uint32_t nodeIndex) const { return reader_.typeWord(nodeIndex); }
  bool isType(uint32_t nodeIndex, int32_t type) const {
    return type >= 0 && typeOf(nodeIndex) == static_cast<uint32_t>(type);
  }
  const char* nameOf(uint32_t nodeIndex) const { return model_.strings[reader_.nameWord(nodeIndex)]; }
  bool isNamed(uint32_t nodeIndex, const char* name) const;
  bool nameStartsWith(uint32_t nodeIndex, const char* prefix) const;
  // An edge's name, for the edge types named by a string; null for the numbered ones.
  const char* edgeName(uint32_t edgeIndex) const;
  uint32_t firstEdge(uint32_t nodeIndex) const { return model_.firstEdgeIndexes[reader_.ordinal(nodeIndex)]; }
  uint32_t edgesEnd(uint32_t nodeIndex) const { return model_.firstEdgeIndexes[reader_.ordinal(nodeIndex) + 1]; }
  uint32_t edgeStep() const { return model_.edgeFieldsCount; }
  uint32_t target(uint32_t edgeIndex) const { return reader_.edgeTarget(edgeIndex); }
  bool isEdgeType(uint32_t edgeIndex, int32_t type) const {
    return type >= 0 && reader_.edgeTypeWord(edgeIndex) == static_cast<uint32_t>(type);
  }

  // The edge of `nodeIndex` of `type` named `name`, or kNone.
  uint32_t namedEdge(uint32_t nodeIndex, int32_t type, const char* name) const;
  // Its target, or kNone.
  uint32_t namedTarget(uint32_t nodeIndex, int32_t type, const char* name) const;

  uint32_t dominatorOf(uint32_t nodeIndex) const;
  // The object that a node of the engine's storage (a Map's table, an
  // array's elements, an object's properties) belongs to: its nearest
  // dominator that is none; the node itself when it is none.
  uint32_t ownerOf(uint32_t nodeIndex) const;
  // The holder one step closer to the roots on a shortest path, or kNone.
  uint32_t closestHolder(uint32_t nodeIndex);
  // Appends the edges by which `holder` holds `target`: its own, and those
  // of the storage arrays it dominates.
  void appendEdgesTo(uint32_t holder, uint32_t target, std::vector<uint32_t>& into) const;
  // The same for each of `targets` (node indexes, sorted), in one look at
  // the holder's edges.
  void appendEdgesToAll(uint32_t holder, const std::vector<uint32_t>& targets, std::vector<uint32_t>& into) const;

  // The function a bound function calls, through any number of binds; the
  // closure itself when it is not bound.
  uint32_t unbound(uint32_t closureIndex) const;
  // A closure's function (its SharedFunctionInfo), or kNone.
  uint32_t functionOf(uint32_t closureIndex) const;
  // Whether a closure's script is one of Node.js's own (node:...).
  bool isBuiltinClosure(uint32_t closureIndex) const;
  // The name a user knows a closure by: its function's, or "(anonymous)".
  std::string closureName(uint32_t closureIndex) const;

  // What cutting a candidate's edges frees: its finding's freedBytes.
  uint64_t weigh(const Candidate& candidate);
  // The finding of a candidate: its cut weighed, the classes it frees, the
  // culprit's path.
  findings::Finding describe(const Candidate& candidate);

  int32_t stringType = -1;
  int32_t closureType = -1;
  int32_t propertyEdge = -1;
  int32_t contextEdge = -1;

 private:
  bool isStorage_(uint32_t nodeIndex) const;
  graph::Freed freed_(const Candidate& candidate);
  void heldClasses_(const std::vector<uint32_t>& freedOrdinals, findings::Finding& finding);

  snapshot::JSHeapSnapshot& model_;
  queries::NodeReader reader_;
  const api::AnswerLimits limits_;
  const parser::Snapshot* const record_;
  std::unique_ptr<graph::CutReachability> cut_;  // made at the first weighing
};

// Bytes in a short text: "781.3 KiB".
std::string sizeText(uint64_t bytes);

}  // namespace diagnose
}  // namespace ovrelin

#endif  // OVRELIN_DIAGNOSE_HEAP_FACTS_H_
