/*
 * Answers the detectors' questions about one snapshot's graph, and turns their candidates into
 * weighed, described findings. Nodes and edges are indexes into the model's flat arrays; an
 * ordinal times nodeFieldCount gives a node's index, and kNone stands for no node or edge.
 * Detectors use the lookups to choose a culprit and the edges to cut; weigh then prices the cut
 * and describe fills in the finding. Both price it through freed_, which keeps one reachability
 * helper for all candidates. The model's dominator tree must be built before owners or cuts are
 * asked for.
 */
#include "heap_facts.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "../queries/retention_queries.h"
#include "../util.h"

namespace ovrelin {
namespace diagnose {

namespace {

// The classes of a finding that its record lists.
constexpr size_t kHeldClassesShown = 5;

}  // namespace

// Whole bytes below 1024, else one decimal in the largest fitting unit: 65536 becomes "64.0 KiB".
std::string sizeText(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The second test stops at the last unit, so 2048 TiB stays "2048.0 TiB" and the index never
  // leaves the table.
  while (value >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0])) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
  return text;
}

HeapFacts::HeapFacts(snapshot::JSHeapSnapshot& model, const queries::SourceLocations* locations,
                     const api::AnswerLimits& limits, const parser::Snapshot* record)
    : model_(model), reader_(model, locations), limits_(limits), record_(record) {
  // Type numbers come from the snapshot's own tables, so they are looked up by name once here; a
  // type the snapshot lacks is -1.
  stringType = nodeType("string");
  closureType = nodeType("closure");
  propertyEdge = edgeType("property");
  contextEdge = edgeType("context");
}

int32_t HeapFacts::nodeType(const char* name) const {
  for (size_t type = 0; type < model_.nodeTypes.size(); ++type) {
    if (std::strcmp(model_.nodeTypes[type], name) == 0) return static_cast<int32_t>(type);
  }
  return -1;
}

int32_t HeapFacts::edgeType(const char* name) const {
  for (size_t type = 0; type < model_.edgeTypes.size(); ++type) {
    if (std::strcmp(model_.edgeTypes[type], name) == 0) return static_cast<int32_t>(type);
  }
  return -1;
}

bool HeapFacts::isNamed(uint32_t nodeIndex, const char* name) const {
  return std::strcmp(nameOf(nodeIndex), name) == 0;
}

bool HeapFacts::nameStartsWith(uint32_t nodeIndex, const char* prefix) const {
  return std::strncmp(nameOf(nodeIndex), prefix, std::strlen(prefix)) == 0;
}

const char* HeapFacts::edgeName(uint32_t edgeIndex) const {
  const uint32_t type = reader_.edgeTypeWord(edgeIndex);
  // Element and hidden edges keep a number in the name field; taken as a string index it would
  // give an unrelated text.
  if (type == static_cast<uint32_t>(model_.edgeElementType) || type == static_cast<uint32_t>(model_.edgeHiddenType)) {
    return nullptr;
  }
  const uint32_t name = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
  // An index past the string table gives null, so callers must test the name before comparing it.
  return name < model_.strings.size() ? model_.strings[name] : nullptr;
}

// The first match in edge order wins; edges without a text name are passed over.
uint32_t HeapFacts::namedEdge(uint32_t nodeIndex, int32_t type, const char* name) const {
  for (uint32_t edgeIndex = firstEdge(nodeIndex); edgeIndex < edgesEnd(nodeIndex); edgeIndex += edgeStep()) {
    if (!isEdgeType(edgeIndex, type)) continue;
    const char* edge = edgeName(edgeIndex);
    if (edge != nullptr && std::strcmp(edge, name) == 0) return edgeIndex;
  }
  return kNone;
}

uint32_t HeapFacts::namedTarget(uint32_t nodeIndex, int32_t type, const char* name) const {
  const uint32_t edgeIndex = namedEdge(nodeIndex, type, name);
  return edgeIndex == kNone ? kNone : target(edgeIndex);
}

uint32_t HeapFacts::dominatorOf(uint32_t nodeIndex) const {
  // The tree maps ordinals to ordinals, while callers hold node indexes: with 6 fields per node,
  // dominator ordinal 4 is node index 24.
  return (*model_.dominatorsTree)[reader_.ordinal(nodeIndex)] * model_.nodeFieldCount;
}

// Storage is a node that only carries another object's elements or properties; a finding should
// name the object, not this.
bool HeapFacts::isStorage_(uint32_t nodeIndex) const {
  if (isType(nodeIndex, model_.nodeArrayType)) return true;
  return isType(nodeIndex, model_.nodeHiddenType) && nameStartsWith(nodeIndex, "system / PropertyArray");
}

// Climbs the dominators past storage, and returns a node that is no storage unchanged. The root
// test ends the climb, whatever type the root has.
uint32_t HeapFacts::ownerOf(uint32_t nodeIndex) const {
  while (nodeIndex != model_.rootNodeIndex && isStorage_(nodeIndex)) nodeIndex = dominatorOf(nodeIndex);
  return nodeIndex;
}

uint32_t HeapFacts::closestHolder(uint32_t nodeIndex) {
  queries::Link link{};
  return reader_.closestHolder(nodeIndex, link) ? link.holderIndex : kNone;
}

void HeapFacts::appendEdgesTo(uint32_t holder, uint32_t target, std::vector<uint32_t>& into) const {
  appendEdgesToAll(holder, {target}, into);
}

// `targets` must be sorted ascending for the binary search. Edges are collected from the holder
// itself and from storage it immediately dominates, one level deep, and come out in the order they
// are met, duplicates included.
void HeapFacts::appendEdgesToAll(uint32_t holder, const std::vector<uint32_t>& targets,
                                 std::vector<uint32_t>& into) const {
  const auto isTarget = [&](uint32_t nodeIndex) {
    return std::binary_search(targets.begin(), targets.end(), nodeIndex);
  };
  const uint32_t holderOrdinal = reader_.ordinal(holder);
  for (uint32_t edgeIndex = firstEdge(holder); edgeIndex < edgesEnd(holder); edgeIndex += edgeStep()) {
    const uint32_t next = target(edgeIndex);
    // Tested before storage is opened, so a target that is itself storage gets the edge to it cut.
    if (isTarget(next)) {
      // Storage with another immediate dominator can be reached without this holder, so its edges
      // are not counted as the holder's.
      into.push_back(edgeIndex);
    } else if (isStorage_(next) && (*model_.dominatorsTree)[reader_.ordinal(next)] == holderOrdinal) {
      for (uint32_t inner = firstEdge(next); inner < edgesEnd(next); inner += edgeStep()) {
        if (isTarget(target(inner))) into.push_back(inner);
      }
    }
  }
}

// Follows bound functions to the closure they wrap; a closure that is not bound comes back as it
// is, and so does one whose bound target is no closure.
uint32_t HeapFacts::unbound(uint32_t closureIndex) const {
  // A bind of a bind is rare; the bound is there to end a malformed cycle.
  for (int steps = 0; steps < 16; ++steps) {
    const uint32_t target = namedTarget(closureIndex, model_.edgeInternalType, "bound_function");
    if (target == kNone || !isType(target, closureType)) break;
    closureIndex = target;
  }
  return closureIndex;
}

// Closures made from one function in the source share this node, so it can serve as the key that
// groups them; kNone when the edge is absent.
uint32_t HeapFacts::functionOf(uint32_t closureIndex) const {
  return namedTarget(closureIndex, model_.edgeInternalType, "shared");
}

bool HeapFacts::isBuiltinClosure(uint32_t closureIndex) const {
  const uint32_t shared = functionOf(closureIndex);
  if (shared == kNone) return false;
  uint32_t script = namedTarget(shared, model_.edgeInternalType, "script_or_debug_info");
  // The script hangs off either of two edge names, so the second is tried when the first is
  // absent. With neither, the closure counts as not built in.
  if (script == kNone) script = namedTarget(shared, model_.edgeInternalType, "script");
  return script != kNone && nameStartsWith(script, "node:");
}

std::string HeapFacts::closureName(uint32_t closureIndex) const {
  const char* name = nameOf(closureIndex);
  return *name == '\0' ? "(anonymous)" : name;
}

void HeapFacts::heldClasses_(const std::vector<uint32_t>& freedOrdinals, findings::Finding& finding) {
  // One key per node, its type and name, sorted so that a class's nodes
  // are one run: no allocation per node.
  std::vector<std::pair<uint64_t, uint32_t>> keys;
  keys.reserve(freedOrdinals.size());
  for (const uint32_t ordinal : freedOrdinals) {
    const uint32_t nodeIndex = ordinal * model_.nodeFieldCount;
    // Objects and natives are classes by name, the other types by type.
    const bool named = isType(nodeIndex, model_.nodeObjectType) || isType(nodeIndex, model_.nodeNativeType);
    // The type fills the high 32 bits and the name index the low ones. Other types all take kNone
    // as their low half, so for instance all freed strings fall into one run.
    keys.emplace_back(static_cast<uint64_t>(typeOf(nodeIndex)) << 32 | (named ? reader_.nameWord(nodeIndex) : kNone),
                      nodeIndex);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<findings::HeldClass> classes;
  for (size_t start = 0; start < keys.size();) {
    findings::HeldClass held;
    uint32_t largest = keys[start].second;
    size_t end = start;
    for (; end < keys.size() && keys[end].first == keys[start].first; ++end) {
      const uint64_t size = reader_.selfSize(keys[end].second);
      ++held.count;
      held.selfSize += size;
      // Strictly larger, so among equals the lowest node index stays, as the keys are sorted by it
      // within a run.
      if (size > reader_.selfSize(largest)) largest = keys[end].second;
    }
    // What is freed is freed whole: each node's own bytes, counted once.
    held.retainedSize = held.selfSize;
    held.className = reader_.className(largest);
    // Just the index is kept for now; the full object is built below for the few classes shown.
    held.largest.nodeIndex = largest;
    classes.push_back(std::move(held));
    start = end;
  }
  const auto larger = [](const findings::HeldClass& a, const findings::HeldClass& b) {
    if (a.retainedSize != b.retainedSize) return a.retainedSize > b.retainedSize;
    if (a.count != b.count) return a.count > b.count;
    // The name settles what size and count leave equal, as partial_sort does not keep the order of
    // equals.
    return a.className < b.className;
  };
  const size_t shown = std::min(kHeldClassesShown, classes.size());
  std::partial_sort(classes.begin(), classes.begin() + static_cast<std::ptrdiff_t>(shown), classes.end(), larger);
  classes.resize(shown);
  for (findings::HeldClass& held : classes) held.largest = reader_.object(held.largest.nodeIndex);
  finding.classes = std::move(classes);
}

graph::Freed HeapFacts::freed_(const Candidate& candidate) {
  // No edges to cut frees nothing, and the helper is not built for it.
  if (candidate.cutEdges.empty()) return {};
  // Built for the first candidate that has a cut and reused by later ones.
  if (!cut_) cut_ = std::make_unique<graph::CutReachability>(model_);
  return cut_->freedBy(candidate.cutEdges);
}

// A detector's own figure wins over the cut's. Duplicated strings need this: their copies may hang
// off many holders, while the cut covers one.
uint64_t HeapFacts::weigh(const Candidate& candidate) {
  return candidate.freedBytes ? *candidate.freedBytes : freed_(candidate).bytes;
}

// Expects a candidate whose culprit is set. Its cut is worked out again here, since weigh keeps
// the bytes but not the freed nodes.
findings::Finding HeapFacts::describe(const Candidate& candidate) {
  findings::Finding finding;
  finding.kind = candidate.kind;
  finding.why = candidate.why;
  finding.count = candidate.count;
  finding.owner = reader_.object(candidate.culprit);
  const auto paths = queries::retainerPathsOfNode(model_, candidate.culprit, 0, reader_.locations(), limits_);
  // When the path query fails or finds none, the path and holder edge stay empty and the finding
  // is still returned.
  if (paths.ok() && !paths.value().paths.empty()) finding.path = paths.value().paths.front();
  if (!finding.path.empty()) finding.holderEdge = finding.path.back().edge;
  // The objects cut off: an object's edge and its storage's to it are one.
  std::vector<uint32_t> targets;
  for (const uint32_t edgeIndex : candidate.cutEdges) targets.push_back(target(edgeIndex));
  std::sort(targets.begin(), targets.end());
  // Counts distinct targets, and unique drops only neighbours, hence the sort: targets 52, 40, 40
  // count as 2.
  finding.cutEdges = static_cast<uint32_t>(std::unique(targets.begin(), targets.end()) - targets.begin());
  if (!candidate.cutEdges.empty()) {
    // The first edge stands for the whole cut in the record; the bytes below are for all the edges
    // together.
    const uint32_t shown = candidate.cutEdges.front();
    finding.cutEdge = reader_.edge(shown);
    // The holder of an edge: the last node whose edges begin at or before it.
    const auto after =
        std::upper_bound(model_.firstEdgeIndexes.begin(), model_.firstEdgeIndexes.begin() + model_.nodeCount, shown);
    // With first edges 0, 6, 6, 12 and edge 6, the search stops at position 3, so the holder is
    // ordinal 2; ordinal 1 starts at 6 too but has no edges.
    const auto holderOrdinal = static_cast<uint32_t>(after - model_.firstEdgeIndexes.begin() - 1);
    finding.cutHolder = reader_.object(holderOrdinal * model_.nodeFieldCount);
    const graph::Freed freed = freed_(candidate);
    finding.retainedSize = freed.bytes;
    heldClasses_(freed.ordinals, finding);
  }
  // retainedSize comes from the cut alone, so the two differ where the detector gave its own
  // figure.
  finding.freedBytes = candidate.freedBytes ? *candidate.freedBytes : finding.retainedSize;
  finding.perSnapshot = candidate.perSnapshot;
  return finding;
}

}  // namespace diagnose
}  // namespace ovrelin
