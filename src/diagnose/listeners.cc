// The listeners detector: an emitter's `_events` object holds, per event,
// its listener function or an Array of them. Lists past Node's warning
// threshold, and one function registered many times, are findings.
#include <algorithm>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// One function this many times on one event is a listener added again and
// again (by each request, each reconnection) and never removed.
constexpr uint64_t kManyRegistrations = 5;

}  // namespace

void findListeners(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  if (facts.closureType < 0 || facts.propertyEdge < 0) return;
  std::vector<Candidate> found;
  // The listeners of one event, by function.
  std::vector<std::pair<uint32_t, uint32_t>> listeners;
  const uint32_t length = model.nodesLength();
  for (uint32_t emitter = 0; emitter < length; emitter += model.nodeFieldCount) {
    if (!facts.isType(emitter, model.nodeObjectType)) continue;
    const uint32_t events = facts.namedTarget(emitter, facts.propertyEdge, "_events");
    if (events == kNone || !facts.isType(events, model.nodeObjectType)) continue;
    for (uint32_t edgeIndex = facts.firstEdge(events); edgeIndex < facts.edgesEnd(events);
         edgeIndex += facts.edgeStep()) {
      if (!facts.isEdgeType(edgeIndex, facts.propertyEdge)) continue;
      const uint32_t list = facts.target(edgeIndex);
      listeners.clear();
      // A bound listener stands for the function it calls.
      if (facts.isType(list, facts.closureType)) {
        const uint32_t listener = facts.unbound(list);
        listeners.emplace_back(facts.functionOf(listener), listener);
      } else if (facts.isType(list, model.nodeObjectType) && facts.isNamed(list, "Array")) {
        for (uint32_t element = facts.firstEdge(list); element < facts.edgesEnd(list); element += facts.edgeStep()) {
          if (!facts.isEdgeType(element, model.edgeElementType)) continue;
          const uint32_t listener = facts.target(element);
          if (!facts.isType(listener, facts.closureType)) continue;
          const uint32_t called = facts.unbound(listener);
          listeners.emplace_back(facts.functionOf(called), called);
        }
      }
      if (listeners.empty()) continue;
      std::sort(listeners.begin(), listeners.end());
      const auto [mostAt, most] =
          longestRun(listeners.begin(), listeners.end(), [](const auto& listener) { return listener.first; });
      const bool tooMany = listeners.size() > kListenerWarning;
      if (!tooMany && most < kManyRegistrations) continue;
      Candidate candidate;
      candidate.kind = "listeners";
      candidate.culprit = mostAt->second;
      facts.appendEdgesTo(events, list, candidate.cutEdges);
      candidate.count = listeners.size();
      for (const auto& listener : listeners) candidate.estimate += facts.reader().retainedSize(listener.second);
      const char* event = facts.edgeName(edgeIndex);
      std::string why = std::to_string(listeners.size()) + " listeners of \"" + (event ? event : "") + "\" on " +
                        facts.reader().className(emitter) + " @" + std::to_string(facts.reader().id(emitter));
      if (tooMany) why += " (Node.js warns past " + std::to_string(kListenerWarning) + ")";
      if (most > 1)
        why += "; " + facts.closureName(candidate.culprit) + " registered " + std::to_string(most) + " times";
      candidate.why = std::move(why);
      found.push_back(std::move(candidate));
    }
  }
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
