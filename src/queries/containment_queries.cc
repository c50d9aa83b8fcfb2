#include "containment_queries.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "node_reader.h"

namespace ovrelin {
namespace queries {

namespace {

// A heap number's value when the snapshot names it by value (a finite
// number written whole); "heap number" and "smi number" name none.
bool numberValue(const std::string& name, double& value) {
  if (name.empty() || name.size() > 64) return false;
  const char* begin = name.c_str();
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(begin, &end);
  if (end != begin + name.size() || errno != 0 || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// What a target is as a JavaScript value, when it is a primitive: strings
// by their text (V8 writes at most its first 1024 characters), numbers and
// the two booleans (Node 24 and later, and Chromium, name oddballs by value).
PrimitiveValue primitiveOf(const ObjectInfo& target) {
  PrimitiveValue value;
  if (target.type == "string" || target.type == "concatenated string" || target.type == "sliced string") {
    // Concatenated and sliced strings carry no text of their own.
    if (target.type == "string") {
      value.kind = PrimitiveValue::Kind::String;
      value.text = target.name;
    }
  } else if (target.type == "number") {
    if (numberValue(target.name, value.number)) value.kind = PrimitiveValue::Kind::Number;
  } else if (target.type == "hidden" && (target.name == "true" || target.name == "false")) {
    value.kind = PrimitiveValue::Kind::Boolean;
    value.boolean = target.name == "true";
  }
  return value;
}

api::Result<ObjectEdges> edgesOf(NodeReader& reader, uint32_t nodeIndex, uint32_t limit, uint32_t offset,
                                 const api::AnswerLimits& limits) {
  const snapshot::JSHeapSnapshot& model = reader.model();
  const uint32_t ordinal = reader.ordinal(nodeIndex);
  const uint32_t first = model.firstEdgeIndexes[ordinal];
  const uint32_t end = model.firstEdgeIndexes[ordinal + 1];
  ObjectEdges result;
  result.object = reader.object(nodeIndex);
  result.count = (end - first) / model.edgeFieldsCount;
  if (offset >= result.count) return result;

  std::vector<uint32_t> edgeIndexes;
  edgeIndexes.reserve(result.count);
  for (uint32_t edgeIndex = first; edgeIndex < end; edgeIndex += model.edgeFieldsCount)
    edgeIndexes.push_back(edgeIndex);
  const auto largestFirst = [&reader](uint32_t a, uint32_t b) {
    const uint64_t sizeA = reader.retainedSize(reader.edgeTarget(a));
    const uint64_t sizeB = reader.retainedSize(reader.edgeTarget(b));
    return sizeA != sizeB ? sizeA > sizeB : a < b;
  };
  const uint64_t wanted = limit == 0 ? result.count : std::min<uint64_t>(result.count, uint64_t{offset} + limit);
  const auto pageEnd = edgeIndexes.begin() + static_cast<std::ptrdiff_t>(wanted);
  std::partial_sort(edgeIndexes.begin(), pageEnd, edgeIndexes.end(), largestFirst);
  // A string's value is its name once more.
  uint64_t textBytes = 0;
  for (auto at = edgeIndexes.begin() + offset; at != pageEnd; ++at) {
    textBytes += reader.retainerTextBytes(reader.edgeTarget(*at), *at) + reader.objectTextBytes(reader.edgeTarget(*at));
  }
  if (auto refused = limits.refusal(wanted - offset + 1, textBytes)) return *refused;

  result.edges.reserve(static_cast<size_t>(wanted - offset));
  for (auto at = edgeIndexes.begin() + offset; at != pageEnd; ++at) {
    OutgoingEdge edge;
    edge.edge = reader.edge(*at);
    edge.target = reader.object(reader.edgeTarget(*at));
    edge.value = primitiveOf(edge.target);
    result.edges.push_back(std::move(edge));
  }
  return result;
}

}  // namespace

api::Result<ObjectEdges> outgoingEdges(snapshot::JSHeapSnapshot& model, const NodeIdIndex& ids, uint64_t id,
                                       uint32_t limit, uint32_t offset, const SourceLocations* locations,
                                       const api::AnswerLimits& limits) {
  return aboutObject<ObjectEdges>(model, ids, id, locations,
                                  [limit, offset, &limits](NodeReader& reader, uint32_t nodeIndex) {
                                    return edgesOf(reader, nodeIndex, limit, offset, limits);
                                  });
}

api::Result<ObjectInfo> rootObject(snapshot::JSHeapSnapshot& model, const SourceLocations* locations) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  NodeReader reader(model, locations);
  return reader.object(model.rootNodeIndex);
}

}  // namespace queries
}  // namespace ovrelin
