// The closures detector: closures made in one scope share its context, so
// each variable a context holds is kept by every closure that shares it,
// read or not.
// - With the snapshot's scopes (./closure_scopes.h), the findings are the
//   variables of a context that no live closure over it reads: neither the
//   closures that share it nor those of the scopes within it, whose
//   contexts lead to it through `previous`.
// - Without them (Node.js writes none), or for a context whose scope or
//   readers the snapshot does not name, the variables that hold the most.
// Either way, with the closures that share the context.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "closure_scopes.h"
#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// The closures a reason names; the count says how many more.
constexpr size_t kClosuresNamed = 3;
// How far a closure's contexts are followed out through `previous`.
constexpr int kMostEnclosingContexts = 64;

// A number that V8 gives as a field of its own object: its `name` edge leads
// to a number node whose `value` is the number's text ("337").
std::optional<int64_t> numberField(const HeapFacts& facts, uint32_t nodeIndex, const char* name) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t number = facts.namedTarget(nodeIndex, model.edgeInternalType, name);
  if (number == kNone) return std::nullopt;
  const uint32_t text = facts.namedTarget(number, model.edgeInternalType, "value");
  if (text == kNone) return std::nullopt;
  const char* digits = facts.nameOf(text);
  char* end = nullptr;
  const long long value = std::strtoll(digits, &end, 10);
  if (end == digits || *end != '\0') return std::nullopt;
  return value;
}

// The scope of a closure's function, or -1.
int64_t closureScope(const HeapFacts& facts, const ClosureScopes& scopes, uint32_t closure) {
  const uint32_t shared = facts.functionOf(closure);
  if (shared == kNone) return -1;
  const uint32_t script = facts.namedTarget(shared, facts.model().edgeInternalType, "script");
  const std::optional<int64_t> id = numberField(facts, shared, "scope_id");
  return script == kNone || !id ? -1 : scopes.find(script, *id);
}

// The scope of a context, in the script of a closure over it, or -1.
int64_t contextScope(const HeapFacts& facts, const ClosureScopes& scopes, uint32_t context, uint32_t closure) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  const uint32_t shared = facts.functionOf(closure);
  const uint32_t script = shared == kNone ? kNone : facts.namedTarget(shared, model.edgeInternalType, "script");
  const uint32_t scopeInfo = facts.namedTarget(context, model.edgeInternalType, "scope_info");
  const std::optional<int64_t> id = scopeInfo == kNone ? std::nullopt : numberField(facts, scopeInfo, "scope_id");
  return script == kNone || !id ? -1 : scopes.find(script, *id);
}

// What the live closures read of each context: (context, the reader's scope,
// -1 for a reader whose scope the snapshot does not name), sorted.
std::vector<std::pair<uint32_t, int64_t>> readersByContext(HeapFacts& facts, const ClosureScopes& scopes,
                                                           const std::vector<std::pair<uint32_t, uint32_t>>& shared) {
  const snapshot::JSHeapSnapshot& model = facts.model();
  std::vector<std::pair<uint32_t, int64_t>> readers;
  for (const auto& [context, closure] : shared) {
    const int64_t scope = closureScope(facts, scopes, closure);
    uint32_t enclosing = context;
    for (int depth = 0; depth < kMostEnclosingContexts && enclosing != kNone; ++depth) {
      if (std::strncmp(facts.nameOf(enclosing), "system / Context", 16) != 0) break;
      readers.emplace_back(enclosing, scope);
      enclosing = facts.namedTarget(enclosing, model.edgeInternalType, "previous");
    }
  }
  std::sort(readers.begin(), readers.end());
  readers.erase(std::unique(readers.begin(), readers.end()), readers.end());
  return readers;
}

// The reason's names of the closures of [begin, end) that share a context.
std::string sharingText(const HeapFacts& facts, const std::pair<uint32_t, uint32_t>* begin,
                        const std::pair<uint32_t, uint32_t>* end) {
  const size_t closures = static_cast<size_t>(end - begin);
  std::string text = std::to_string(closures) + (closures == 1 ? " closure shares: " : " closures share: ");
  for (const auto* at = begin; at < end && at < begin + kClosuresNamed; ++at) {
    text += (at == begin ? "" : ", ") + facts.closureName(at->second);
  }
  if (closures > kClosuresNamed) text += " and " + std::to_string(closures - kClosuresNamed) + " more";
  return text;
}

// Per slot of a context's scope, whether a live closure over it reads it:
// nothing when the snapshot does not name its scope or one reader's.
std::optional<std::vector<bool>> readSlots(const ClosureScopes& scopes, int64_t scope,
                                           const std::vector<std::pair<uint32_t, int64_t>>& readers, uint32_t context) {
  if (scope < 0) return std::nullopt;
  std::vector<bool> read(scopes.variables(scope).size(), false);
  const auto [begin, end] = std::equal_range(readers.begin(), readers.end(), std::make_pair(context, INT64_MIN),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto reader = begin; reader != end; ++reader) {
    if (reader->second < 0) return std::nullopt;
    for (const ClosureScopes::Use& use : scopes.uses(reader->second)) {
      if (use.declaringScope == scopes.idOf(scope) && use.slot < read.size()) read[use.slot] = true;
    }
  }
  return read;
}

// The slot of the variable an edge of a context names, in its scope's list, or -1.
int64_t slotOf(const HeapFacts& facts, const std::vector<uint32_t>& names, const char* name) {
  if (name == nullptr) return -1;
  for (size_t slot = 0; slot < names.size(); ++slot) {
    if (names[slot] < facts.model().strings.size() && std::strcmp(facts.model().strings[names[slot]], name) == 0) {
      return static_cast<int64_t>(slot);
    }
  }
  return -1;
}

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
  const std::optional<ClosureScopes> scopes =
      facts.record() != nullptr ? ClosureScopes::read(*facts.record(), model) : std::nullopt;
  const std::vector<std::pair<uint32_t, int64_t>> readers =
      scopes ? readersByContext(facts, *scopes, shared) : std::vector<std::pair<uint32_t, int64_t>>();
  std::vector<Candidate> found;
  for (size_t start = 0; start < shared.size();) {
    const uint32_t context = shared[start].first;
    size_t end = start;
    while (end < shared.size() && shared[end].first == context) ++end;
    // Node.js's own modules' contexts are the runtime's.
    const uint32_t first = shared[start].second;
    if (facts.isBuiltinClosure(first)) {
      start = end;
      continue;
    }
    const int64_t scope = scopes ? contextScope(facts, *scopes, context, first) : -1;
    const std::optional<std::vector<bool>> read = scopes ? readSlots(*scopes, scope, readers, context) : std::nullopt;
    const std::vector<uint32_t> names = read ? scopes->variables(scope) : std::vector<uint32_t>();
    for (uint32_t edgeIndex = facts.firstEdge(context); edgeIndex < facts.edgesEnd(context);
         edgeIndex += facts.edgeStep()) {
      if (!facts.isEdgeType(edgeIndex, facts.contextEdge)) continue;
      const uint32_t variable = facts.target(edgeIndex);
      // What the context alone keeps of the variable's value.
      if (facts.dominatorOf(variable) != context) continue;
      const uint64_t retained = facts.reader().retainedSize(variable);
      if (retained < kLeastBytes) continue;
      const char* name = facts.edgeName(edgeIndex);
      const int64_t slot = read ? slotOf(facts, names, name) : -1;
      // A variable that the scopes say a live closure reads is kept on purpose.
      if (slot >= 0 && (*read)[static_cast<size_t>(slot)]) continue;
      Candidate candidate;
      candidate.kind = "closures";
      candidate.culprit = first;
      candidate.cutEdges.push_back(edgeIndex);
      candidate.count = end - start;
      candidate.estimate = retained;
      candidate.why = std::string("variable ") + (name ? name : "?") + " (" + sizeText(retained) +
                      ") of a context that " + sharingText(facts, &shared[start], &shared[start] + (end - start)) +
                      (slot >= 0 ? "; no live closure over it reads it, as the snapshot's scopes say"
                                 : "; each keeps it alive whether it reads it or not");
      found.push_back(std::move(candidate));
    }
    start = end;
  }
  handOver(found, limit, into);
}

}  // namespace diagnose
}  // namespace ovrelin
