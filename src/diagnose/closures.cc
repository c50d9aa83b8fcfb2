// The closures detector, for snapshots without scope sections (Node.js
// writes none): closures made in one scope share its context, so each
// variable a context holds is kept by every closure that shares it, read
// or not. The context's variables that hold the most are the findings,
// with the closures that share the context.
#include <algorithm>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// The closures a reason names; the count says how many more.
constexpr size_t kClosuresNamed = 3;

}  // namespace

void findClosures(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  if (facts.closureType < 0 || facts.contextEdge < 0) return;
  // (context, closure), so that the closures of one context are one run.
  std::vector<std::pair<uint32_t, uint32_t>> shared;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!facts.isType(nodeIndex, facts.closureType)) continue;
    const uint32_t context = facts.namedTarget(nodeIndex, model.edgeInternalType, "context");
    if (context != kNone) shared.emplace_back(context, nodeIndex);
  }
  std::sort(shared.begin(), shared.end());
  std::vector<Candidate> found;
  for (size_t start = 0; start < shared.size();) {
    const uint32_t context = shared[start].first;
    size_t end = start;
    while (end < shared.size() && shared[end].first == context) ++end;
    const size_t closures = end - start;
    // Node.js's own modules' contexts are the runtime's.
    const uint32_t first = shared[start].second;
    if (!facts.isBuiltinClosure(first)) {
      for (uint32_t edgeIndex = facts.firstEdge(context); edgeIndex < facts.edgesEnd(context);
           edgeIndex += facts.edgeStep()) {
        if (!facts.isEdgeType(edgeIndex, facts.contextEdge)) continue;
        const uint32_t variable = facts.target(edgeIndex);
        // What the context alone keeps of the variable's value.
        if (facts.dominatorOf(variable) != context) continue;
        const uint64_t retained = facts.reader().retainedSize(variable);
        if (retained < kLeastBytes) continue;
        Candidate candidate;
        candidate.kind = "closures";
        candidate.culprit = first;
        candidate.cutEdges.push_back(edgeIndex);
        candidate.count = closures;
        candidate.estimate = retained;
        const char* name = facts.edgeName(edgeIndex);
        std::string why = std::string("variable ") + (name ? name : "?") + " (" + sizeText(retained) +
                          ") of a context that " + std::to_string(closures) +
                          (closures == 1 ? " closure shares: " : " closures share: ");
        for (size_t at = start; at < end && at < start + kClosuresNamed; ++at) {
          why += (at == start ? "" : ", ") + facts.closureName(shared[at].second);
        }
        if (closures > kClosuresNamed) why += " and " + std::to_string(closures - kClosuresNamed) + " more";
        why += "; each keeps it alive whether it reads it or not";
        candidate.why = std::move(why);
        found.push_back(std::move(candidate));
      }
    }
    start = end;
  }
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
