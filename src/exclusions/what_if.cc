/*
 * Answers what would be freed if parts of the heap graph were gone, by handing exclusions to the
 * snapshot's CutReachability. whatIf() excludes one object, or its edges of one label, and lists
 * the largest objects freed; retainedOnlyBy() excludes what a named filter selects and sums the
 * freed objects by class. Both need an analysed model, return a Failure instead of throwing one
 * themselves, and ask answerLimits() whether the list may be that long. In each, counts are read
 * from a list before it is moved on.
 */
#include "what_if.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "../queries/node_id_index.h"
#include "../queries/node_reader.h"
#include "../worker/heap_snapshot_node.h"

namespace ovrelin {
namespace exclusions {

namespace {

// The most edge labels a NoEdge failure lists.
constexpr size_t kListedEdges = 20;

// The `limit` freed objects of the largest retained size, then the smallest id.
std::vector<queries::ObjectInfo> largestOf(queries::NodeReader& read, std::vector<uint32_t> ordinals, uint32_t limit) {
  const snapshot::HeapSnapshot& model = read.model();
  // Ties in retained size are broken by id, so the same snapshot gives the same order each time.
  const auto larger = [&](uint32_t a, uint32_t b) {
    if (model.retainedSizes[a] != model.retainedSizes[b]) return model.retainedSizes[a] > model.retainedSizes[b];
    return model.nodeId(a * model.nodeFieldCount) < model.nodeId(b * model.nodeFieldCount);
  };
  // A limit of 0 keeps all. Otherwise the smaller number counts: limit 10 with 4 freed objects
  // keeps 4, so the sort's middle never passes the end.
  const size_t kept = limit == 0 ? ordinals.size() : std::min<size_t>(limit, ordinals.size());
  std::partial_sort(ordinals.begin(), ordinals.begin() + kept, ordinals.end(), larger);
  std::vector<queries::ObjectInfo> largest;
  for (size_t at = 0; at < kept; ++at) largest.push_back(read.object(ordinals[at] * model.nodeFieldCount));
  return largest;
}

// The labels of the node's edges, each once, for a message.
std::string labelsOf(const queries::NodeReader& read, uint32_t nodeIndex) {
  const snapshot::HeapSnapshot& model = read.model();
  const uint32_t ordinal = read.ordinal(nodeIndex);
  std::vector<std::string> labels;
  // One more than is listed tells that there are more: no need to look further.
  for (uint32_t edge = model.firstEdgeIndexes[ordinal];
       edge < model.firstEdgeIndexes[ordinal + 1] && labels.size() <= kListedEdges; edge += model.edgeFieldsCount) {
    std::string label = read.edge(edge).label;
    // A linear search is enough, as the list never grows beyond kListedEdges + 1 labels.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
  }
  if (labels.empty()) return "none";
  std::string text;
  for (size_t at = 0; at < labels.size() && at < kListedEdges; ++at) text += (at == 0 ? "" : ", ") + labels[at];
  if (labels.size() > kListedEdges) text += ", …";
  return text;
}

}  // namespace

// Validates the id and the step first, then asks for the reachability, so a wrong argument fails
// without the cost of building it.
api::Result<WhatIf> whatIf(api::AnalysedSnapshot& snapshot, uint64_t id, const std::optional<std::string>& step,
                           uint32_t limit) {
  snapshot::JSHeapSnapshot& model = snapshot.model();
  if (!queries::isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  queries::NodeReader read(model, &snapshot.locations());
  const uint32_t nodeIndex = snapshot.nodeIds().find(id);
  if (nodeIndex == queries::NodeIdIndex::kNotFound) {
    return api::Failure::of(FailureKind::NoObject, {std::to_string(id)});
  }
  const uint32_t ordinal = read.ordinal(nodeIndex);
  WhatIf result;
  result.object = read.object(nodeIndex);
  graph::Exclusions excluded;
  if (step) {
    for (uint32_t edge = model.firstEdgeIndexes[ordinal]; edge < model.firstEdgeIndexes[ordinal + 1];
         edge += model.edgeFieldsCount) {
      queries::EdgeInfo info = read.edge(edge);
      // Several edges of an object can print the same label, so the loop goes on after a match and
      // cuts them all.
      if (info.label != *step) continue;
      // Only the first match describes the step and its target. The info is moved from here, which
      // is fine once its label has been compared.
      if (excluded.edges.empty()) {
        result.target = read.object(read.edgeTarget(edge));
        result.edge = std::move(info);
      }
      excluded.edges.push_back(edge);
    }
    if (excluded.edges.empty()) {
      return api::Failure::of(FailureKind::NoEdge, {std::to_string(id), *step, labelsOf(read, nodeIndex)});
    }
    result.cutEdges = static_cast<uint32_t>(excluded.edges.size());
  } else {
    // With no step the object itself is excluded, and edge, target and cutEdges keep their
    // defaults.
    excluded.nodes.push_back(ordinal);
  }
  api::Result<graph::CutReachability*> reachability = snapshot.reachability();
  if (!reachability.ok()) return reachability.failure();
  graph::Freed freed = reachability.value()->freedWithout(std::move(excluded));
  result.freedBytes = freed.bytes;
  result.freedCount = static_cast<uint32_t>(freed.ordinals.size());
  // The length the list will have, worked out beforehand so that a refusal comes before
  // largestOf() builds an entry per object.
  const uint64_t listed = limit == 0 ? freed.ordinals.size() : std::min<uint64_t>(limit, freed.ordinals.size());
  if (const auto refusal = snapshot.answerLimits().refusal(listed)) return *refusal;
  result.largest = largestOf(read, std::move(freed.ordinals), limit);
  return result;
}

api::Result<RetainedOnlyBy> retainedOnlyBy(api::AnalysedSnapshot& snapshot, NamedFilter filter,
                                           queries::ClassNaming naming) {
  snapshot::JSHeapSnapshot& model = snapshot.model();
  if (!queries::isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  Selection selection = select(model, filter, snapshot.detachednessOffset());
  RetainedOnlyBy result;
  result.filter = filter;
  result.selectedNodes = static_cast<uint32_t>(selection.excluded.nodes.size());
  result.selectedEdges = static_cast<uint32_t>(selection.excluded.edges.size());
  result.nothing = std::move(selection.nothing);
  // Selecting nothing is an answer, not a failure: it returns with the reason and zero totals, and
  // no reachability is requested.
  if (!result.nothing.empty()) return result;
  api::Result<graph::CutReachability*> reachability = snapshot.reachability();
  if (!reachability.ok()) return reachability.failure();
  const graph::Freed freed = reachability.value()->freedWithout(std::move(selection.excluded));
  result.freedBytes = freed.bytes;
  result.freedCount = static_cast<uint32_t>(freed.ordinals.size());

  const std::unique_ptr<snapshot::ClassKeys> keys = queries::classKeys(snapshot, naming);
  // Class names only: no location table.
  queries::NodeReader read(model);
  // One node object serves as a cursor: setting its nodeIndex moves it, which saves an allocation
  // per freed object.
  std::unique_ptr<snapshot::HeapSnapshotNode> node = model.createNode(0);
  struct Sums {
    uint32_t firstNodeIndex;
    uint32_t count;
    uint64_t selfSize;
  };
  std::unordered_map<uint32_t, Sums> byKey;
  for (const uint32_t ordinal : freed.ordinals) {
    const uint32_t nodeIndex = ordinal * model.nodeFieldCount;
    node->nodeIndex = nodeIndex;
    const uint32_t key = keys ? keys->byOrdinal[ordinal] : static_cast<uint32_t>(node->classIndex());
    // The first object of a key creates the entry and leaves its index there, later ones only add
    // to it. The class name is then read once per key, not once per object.
    Sums& sums = byKey.try_emplace(key, Sums{nodeIndex, 0, 0}).first->second;
    ++sums.count;
    sums.selfSize += model.nodeSelfSize(nodeIndex);
  }
  // Keys of one name (a class index and a type key) make one class, as in the class table.
  std::unordered_map<std::string, size_t> classOfName;
  // Keys 12 (3 objects, 96 bytes) and 40 (1 object, 32 bytes) that are both named Map become one
  // class of 4 objects and 128 bytes.
  for (const auto& [key, sums] : byKey) {
    const auto renamed = keys ? keys->names.find(key) : std::unordered_map<uint32_t, std::string>::const_iterator();
    std::string name = keys && renamed != keys->names.end() ? renamed->second : read.className(sums.firstNodeIndex);
    // The map stores positions in result.classes, which stay valid when the vector grows. It
    // copies the name, so the name can still be moved into a new class.
    const auto found = classOfName.try_emplace(name, result.classes.size());
    if (found.second) result.classes.push_back({std::move(name), 0, 0});
    FreedClass& freedClass = result.classes[found.first->second];
    freedClass.count += sums.count;
    freedClass.selfSize += sums.selfSize;
  }
  if (const auto refusal = snapshot.answerLimits().refusal(result.classes.size())) return *refusal;
  // Names are unique by now, so bytes and then name give a full order that does not depend on how
  // the hash maps iterate.
  std::sort(result.classes.begin(), result.classes.end(), [](const FreedClass& a, const FreedClass& b) {
    return a.selfSize != b.selfSize ? a.selfSize > b.selfSize : a.className < b.className;
  });
  return result;
}

}  // namespace exclusions
}  // namespace ovrelin
