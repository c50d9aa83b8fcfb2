// The listeners detector, per emitter and event:
// - an EventEmitter's `_events` object holds, per event, its listener
//   function or an Array of them;
// - an EventTarget's `kEvents` Map holds, per event name, the head of a
//   linked list of Listener objects (`next`), each with its `listener`;
// - a DOM node (or a window, a document: Blink's event targets) holds a
//   blink::EventTargetData with one vector of RegisteredEventListener per
//   event, directly or in a backing of (event name, vector) pairs; each
//   leads through an EventListener to a V8EventListener, whose [1] is the
//   function. Chromium's snapshot names no event.
// Lists past Node.js's warning threshold, and one function registered many
// times, are findings; the cut is the event's list.
#include <algorithm>
#include <cstring>
#include <string>

#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// One function this many times on one event is a listener added again and
// again (by each request, each reconnection) and never removed.
constexpr uint64_t kManyRegistrations = 5;

// The listeners of one event: (function, listener), a bound listener
// standing for the function it calls.
using Listeners = std::vector<std::pair<uint32_t, uint32_t>>;

void addListener(const HeapFacts& facts, uint32_t closure, Listeners& listeners) {
  if (!facts.isType(closure, facts.closureType)) return;
  const uint32_t called = facts.unbound(closure);
  listeners.emplace_back(facts.functionOf(called), called);
}

// Appends the candidate of one event's list, held by `holder` as `list`,
// when it is a finding.
void judge(HeapFacts& facts, uint32_t emitter, const char* event, uint32_t holder, uint32_t list, Listeners& listeners,
           std::vector<Candidate>& found) {
  if (listeners.empty()) return;
  std::sort(listeners.begin(), listeners.end());
  const auto [mostAt, most] =
      longestRun(listeners.begin(), listeners.end(), [](const auto& listener) { return listener.first; });
  const bool tooMany = listeners.size() > kListenerWarning;
  if (!tooMany && most < kManyRegistrations) return;
  Candidate candidate;
  candidate.kind = "listeners";
  candidate.culprit = mostAt->second;
  facts.appendEdgesTo(holder, list, candidate.cutEdges);
  candidate.count = listeners.size();
  for (const auto& listener : listeners) candidate.estimate += facts.reader().retainedSize(listener.second);
  std::string why = std::to_string(listeners.size()) + " listeners of " +
                    (event ? "\"" + std::string(event) + "\"" : std::string("one event")) + " on " +
                    facts.reader().className(emitter) + " @" + std::to_string(facts.reader().id(emitter));
  if (tooMany) why += " (Node.js warns past " + std::to_string(kListenerWarning) + ")";
  if (most > 1) why += "; " + facts.closureName(candidate.culprit) + " registered " + std::to_string(most) + " times";
  candidate.why = std::move(why);
  found.push_back(std::move(candidate));
}

// An EventEmitter's events: `_events`.
void emitterEvents(HeapFacts& facts, uint32_t emitter, uint32_t events, Listeners& listeners,
                   std::vector<Candidate>& found) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  for (uint32_t edgeIndex = facts.firstEdge(events); edgeIndex < facts.edgesEnd(events);
       edgeIndex += facts.edgeStep()) {
    if (!facts.isEdgeType(edgeIndex, facts.propertyEdge)) continue;
    const uint32_t list = facts.target(edgeIndex);
    listeners.clear();
    if (facts.isType(list, model.nodeObjectType) && facts.isNamed(list, "Array")) {
      for (uint32_t element = facts.firstEdge(list); element < facts.edgesEnd(list); element += facts.edgeStep()) {
        if (facts.isEdgeType(element, model.edgeElementType)) addListener(facts, facts.target(element), listeners);
      }
    } else {
      addListener(facts, list, listeners);
    }
    judge(facts, emitter, facts.edgeName(edgeIndex), events, list, listeners, found);
  }
}

// An EventTarget's events: the kEvents Map's table, each event name a key
// and its list's head the value in the slot after it.
void targetEvents(HeapFacts& facts, uint32_t target, uint32_t events, Listeners& listeners,
                  std::vector<Candidate>& found) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t table = facts.namedTarget(events, model.edgeInternalType, "table");
  if (table == kNone) return;
  const char* event = nullptr;
  for (uint32_t edgeIndex = facts.firstEdge(table); edgeIndex < facts.edgesEnd(table); edgeIndex += facts.edgeStep()) {
    if (!facts.isEdgeType(edgeIndex, model.edgeInternalType)) continue;
    const uint32_t slot = facts.target(edgeIndex);
    if (facts.isType(slot, facts.stringType)) {
      event = facts.nameOf(slot);
      continue;
    }
    if (!facts.isType(slot, model.nodeObjectType)) continue;
    listeners.clear();
    // Each Listener is one event's, so the walks together are linear; the
    // count bounds a malformed cycle.
    uint32_t listener = facts.namedTarget(slot, facts.propertyEdge, "next");
    while (listener != kNone && facts.isNamed(listener, "Listener") && listeners.size() < model.nodeCount) {
      const uint32_t callback = facts.namedTarget(listener, facts.propertyEdge, "listener");
      if (callback != kNone) addListener(facts, callback, listeners);
      listener = facts.namedTarget(listener, facts.propertyEdge, "next");
    }
    judge(facts, target, event, table, slot, listeners, found);
    event = nullptr;
  }
}

// Blink's names for the steps from an EventTargetData to its listeners.
bool isBacking(const HeapFacts& facts, uint32_t node) {
  return facts.nameStartsWith(node, "blink::HeapVectorBacking<");
}
bool isEventList(const HeapFacts& facts, uint32_t node) {
  return facts.nameStartsWith(node, "blink::BasicHeapVector<") &&
         std::strstr(facts.nameOf(node), "RegisteredEventListener") != nullptr;
}

// A RegisteredEventListener's function: its EventListener's V8EventListener's.
void addRegistered(const HeapFacts& facts, uint32_t registered, Listeners& listeners) {
  if (!facts.isNamed(registered, "blink::RegisteredEventListener")) return;
  for (uint32_t edge = facts.firstEdge(registered); edge < facts.edgesEnd(registered); edge += facts.edgeStep()) {
    const uint32_t wrapper = facts.target(edge);
    for (uint32_t inner = facts.firstEdge(wrapper); inner < facts.edgesEnd(wrapper); inner += facts.edgeStep()) {
      const uint32_t v8Listener = facts.target(inner);
      if (!facts.isNamed(v8Listener, "V8EventListener")) continue;
      for (uint32_t call = facts.firstEdge(v8Listener); call < facts.edgesEnd(v8Listener); call += facts.edgeStep()) {
        if (facts.isType(facts.target(call), facts.closureType)) {
          addListener(facts, facts.target(call), listeners);
          break;
        }
      }
      return;
    }
  }
}

// One event's vector, held by `holder`.
void domEventList(HeapFacts& facts, uint32_t node, uint32_t holder, uint32_t list, Listeners& listeners,
                  std::vector<Candidate>& found) {
  listeners.clear();
  for (uint32_t edge = facts.firstEdge(list); edge < facts.edgesEnd(list); edge += facts.edgeStep()) {
    const uint32_t next = facts.target(edge);
    if (!isBacking(facts, next)) {
      addRegistered(facts, next, listeners);  // a vector of one keeps it inline
      continue;
    }
    for (uint32_t inner = facts.firstEdge(next); inner < facts.edgesEnd(next); inner += facts.edgeStep()) {
      addRegistered(facts, facts.target(inner), listeners);
    }
  }
  judge(facts, node, nullptr, holder, list, listeners, found);
}

// A DOM node's events: its EventTargetData's vectors.
void domEvents(HeapFacts& facts, uint32_t node, uint32_t data, Listeners& listeners, std::vector<Candidate>& found) {
  for (uint32_t edge = facts.firstEdge(data); edge < facts.edgesEnd(data); edge += facts.edgeStep()) {
    const uint32_t next = facts.target(edge);
    if (isEventList(facts, next)) {
      domEventList(facts, node, data, next, listeners, found);
    } else if (isBacking(facts, next)) {
      for (uint32_t inner = facts.firstEdge(next); inner < facts.edgesEnd(next); inner += facts.edgeStep()) {
        const uint32_t list = facts.target(inner);
        if (isEventList(facts, list)) domEventList(facts, node, next, list, listeners, found);
      }
    }
  }
}

// The string of Blink's EventTargetData, or kNone on a snapshot without it
// (Node.js's): one look at the strings, then a name is a number to compare.
uint32_t eventTargetDataName(const snapshot::JSHeapSnapshot& model) {
  for (size_t index = 0; index < model.strings.size(); ++index) {
    if (model.strings[index] != nullptr && std::strcmp(model.strings[index], "blink::EventTargetData") == 0) {
      return static_cast<uint32_t>(index);
    }
  }
  return kNone;
}

void findDomListeners(HeapFacts& facts, Listeners& listeners, std::vector<Candidate>& found) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t dataName = eventTargetDataName(model);
  if (dataName == kNone) return;
  const uint32_t length = model.nodesLength();
  for (uint32_t node = 0; node < length; node += model.nodeFieldCount) {
    if (!facts.isType(node, model.nodeNativeType) || facts.reader().nameWord(node) == dataName) continue;
    for (uint32_t edge = facts.firstEdge(node); edge < facts.edgesEnd(node); edge += facts.edgeStep()) {
      const uint32_t data = facts.target(edge);
      if (facts.isEdgeType(edge, model.edgeElementType) && facts.reader().nameWord(data) == dataName) {
        domEvents(facts, node, data, listeners, found);
      }
    }
  }
}

}  // namespace

void findListeners(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  if (facts.closureType < 0 || facts.propertyEdge < 0) return;
  std::vector<Candidate> found;
  Listeners listeners;
  const uint32_t length = model.nodesLength();
  for (uint32_t emitter = 0; emitter < length; emitter += model.nodeFieldCount) {
    if (!facts.isType(emitter, model.nodeObjectType)) continue;
    const uint32_t events = facts.namedTarget(emitter, facts.propertyEdge, "_events");
    if (events != kNone && facts.isType(events, model.nodeObjectType)) {
      emitterEvents(facts, emitter, events, listeners, found);
    }
    const uint32_t targetEventMap = facts.namedTarget(emitter, facts.propertyEdge, "<symbol kEvents>");
    if (targetEventMap != kNone && facts.isNamed(targetEventMap, "Map")) {
      targetEvents(facts, emitter, targetEventMap, listeners, found);
    }
  }
  findDomListeners(facts, listeners, found);
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
