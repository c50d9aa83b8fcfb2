// The timers detector: pending timers by their callback's function, and
// pending promises by the function their reactions call.
//
// A Node.js timer is pending while it is in a timer list: a Timeout that a
// TimersList or another Timeout holds through _idleNext or _idlePrev. A
// promise is pending when its reactions_or_result leads to a
// PromiseReaction; the reaction's fields are numbered edges whose numbers
// differ between V8 versions, so they are told apart by what they lead to.
#include <algorithm>
#include <cstring>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// A pending thing, the function it will call and the edge that holds that call.
struct Pending {
  uint32_t function;
  uint32_t callback;
  uint32_t edge;
  uint64_t reactions;  // a promise's
};

bool isPendingTimer(HeapFacts& facts, uint32_t timer) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t ordinal = facts.reader().ordinal(timer);
  for (uint32_t slot = model.firstRetainerIndex[ordinal]; slot < model.firstRetainerIndex[ordinal + 1]; ++slot) {
    const uint32_t edgeIndex = model.retainingEdges[slot];
    if (!facts.isEdgeType(edgeIndex, facts.propertyEdge)) continue;
    const char* name = facts.edgeName(edgeIndex);
    if (name == nullptr || (std::strcmp(name, "_idleNext") != 0 && std::strcmp(name, "_idlePrev") != 0)) continue;
    const uint32_t holder = model.retainingNodes[slot];
    if (facts.isNamed(holder, "TimersList") || facts.isNamed(holder, "Timeout")) return true;
  }
  return false;
}

bool isReaction(const HeapFacts& facts, uint32_t nodeIndex) {
  return facts.isNamed(nodeIndex, "system / PromiseReaction");
}

// An await's handler stands for the async function that awaits: its
// context's extension is the function's Generator.
uint32_t awaitingFunction(const HeapFacts& facts, uint32_t handler) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t context = facts.namedTarget(handler, model.edgeInternalType, "context");
  if (context == kNone) return handler;
  const uint32_t generator = facts.namedTarget(context, model.edgeInternalType, "extension");
  if (generator == kNone) return handler;
  const uint32_t function = facts.namedTarget(generator, model.edgeInternalType, "function");
  return function != kNone && facts.isType(function, facts.closureType) ? function : handler;
}

// The first handler of a promise's reactions, newest first (kNone when
// none has one), and how many reactions it has.
uint32_t reactionHandler(const HeapFacts& facts, uint32_t reaction, uint64_t& reactions) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  uint32_t handler = kNone;
  reactions = 0;
  // Each reaction is one promise's, so the walks together are linear; the
  // count bounds a malformed cycle.
  while (reaction != kNone && reactions < model.nodeCount) {
    ++reactions;
    uint32_t next = kNone;
    for (uint32_t edgeIndex = facts.firstEdge(reaction); edgeIndex < facts.edgesEnd(reaction);
         edgeIndex += facts.edgeStep()) {
      if (!facts.isEdgeType(edgeIndex, model.edgeHiddenType)) continue;
      const uint32_t field = facts.target(edgeIndex);
      if (handler == kNone && facts.isType(field, facts.closureType)) handler = awaitingFunction(facts, field);
      if (isReaction(facts, field)) next = field;
    }
    reaction = next;
  }
  return handler;
}

// The candidates of `pending`, one per function.
void appendByFunction(HeapFacts& facts, std::vector<Pending>& pending, const char* what,
                      std::vector<Candidate>& found) {
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.function != b.function ? a.function < b.function : a.edge < b.edge;
  });
  for (size_t start = 0; start < pending.size();) {
    Candidate candidate;
    candidate.kind = "timers";
    candidate.culprit = pending[start].callback;
    size_t end = start;
    for (; end < pending.size() && pending[end].function == pending[start].function; ++end) {
      candidate.cutEdges.push_back(pending[end].edge);
      candidate.estimate += facts.reader().retainedSize(pending[end].callback);
    }
    candidate.count = end - start;
    uint64_t reactions = 0;
    for (size_t at = start; at < end; ++at) reactions += pending[at].reactions;
    candidate.why = std::to_string(end - start) + " " + what + (end - start == 1 ? "" : "s");
    if (reactions > 0)
      candidate.why += " (" + std::to_string(reactions) + (reactions == 1 ? " reaction)" : " reactions)");
    candidate.why += " that will call " + facts.closureName(candidate.culprit);
    found.push_back(std::move(candidate));
    start = end;
  }
}

}  // namespace

void findTimers(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  if (facts.closureType < 0 || facts.propertyEdge < 0) return;
  std::vector<Pending> timers;
  std::vector<Pending> promises;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!facts.isType(nodeIndex, model.nodeObjectType)) continue;
    if (facts.isNamed(nodeIndex, "Timeout")) {
      const uint32_t edge = facts.namedEdge(nodeIndex, facts.propertyEdge, "_onTimeout");
      if (edge == kNone || !facts.isType(facts.target(edge), facts.closureType) || !isPendingTimer(facts, nodeIndex)) {
        continue;
      }
      const uint32_t callback = facts.unbound(facts.target(edge));
      // Node.js's own timers are the runtime's.
      if (!facts.isBuiltinClosure(callback)) timers.push_back({facts.functionOf(callback), callback, edge, 0});
    } else if (facts.isNamed(nodeIndex, "Promise")) {
      const uint32_t edge = facts.namedEdge(nodeIndex, model.edgeInternalType, "reactions_or_result");
      if (edge == kNone || !isReaction(facts, facts.target(edge))) continue;
      uint64_t reactions = 0;
      const uint32_t handler = reactionHandler(facts, facts.target(edge), reactions);
      if (handler == kNone || facts.isBuiltinClosure(handler)) continue;
      promises.push_back({facts.functionOf(handler), handler, edge, reactions});
    }
  }
  std::vector<Candidate> found;
  appendByFunction(facts, timers, "pending timer", found);
  appendByFunction(facts, promises, "pending promise", found);
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
