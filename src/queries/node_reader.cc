#include "node_reader.h"

#include <cctype>
#include <cstring>

#include "../util.h"
#include "../worker/heap_snapshot_edge.h"
#include "../worker/heap_snapshot_node.h"

namespace ovrelin {
namespace queries {

namespace {

// A property name that JavaScript lets follow a dot; other bytes of UTF-8
// count as letters, so that names in other scripts read as written.
bool isIdentifier(const std::string& text) {
  if (text.empty()) return false;
  // Takes an unsigned char because std::isalpha is undefined for negative values, which a plain
  // char holding a UTF-8 byte can be.
  auto isStart = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; };
  if (!isStart(static_cast<unsigned char>(text[0]))) return false;
  for (unsigned char c : text) {
    if (!isStart(c) && !std::isdigit(c)) return false;
  }
  return true;
}

bool isArrayIndex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A name as a JavaScript string literal in double quotes.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

// A property foo gives .foo, a property 12 gives [12] and a property a-b gives ["a-b"]; a type
// with no case of its own, such as weak, gives (weak) and the name.
std::string edgeLabel(const EdgeInfo& edge) {
  if (edge.type == "element") return "[" + std::to_string(edge.index) + "]";
  if (edge.type == "hidden") return "(hidden) " + std::to_string(edge.index);
  if (edge.type == "property" || edge.type == "shortcut") {
    if (isIdentifier(edge.name)) return "." + edge.name;
    return "[" + (isArrayIndex(edge.name) ? edge.name : quoted(edge.name)) + "]";
  }
  if (edge.type == "context") return edge.name;  // the variable's name, as the closure's scope reads it
  return "(" + edge.type + ") " + edge.name;
}

}  // namespace

// Statistics are the pipeline's last step but the samples, which nothing here reads.
bool isAnalysed(const snapshot::HeapSnapshot& model) { return model.statistics != nullptr; }

NodeReader::NodeReader(snapshot::JSHeapSnapshot& model, const SourceLocations* locations)
    : model_(model),
      node_(model.createNode(0)),
      edge_(model.createEdge(0)),
      distances_(&model.nodeDistances),
      locations_(locations),
      detachednessOffset_(indexOf(model.nodeFields, "detachedness")) {}

// Defined here, where the headers of both view types are included, because the unique_ptr members
// need complete types to delete them.
NodeReader::~NodeReader() = default;

std::string NodeReader::className(uint32_t nodeIndex) {
  node_->nodeIndex = nodeIndex;
  return node_->className();
}

ObjectInfo NodeReader::object(uint32_t nodeIndex) {
  node_->nodeIndex = nodeIndex;
  ObjectInfo info;
  info.nodeIndex = nodeIndex;
  info.id = id(nodeIndex);
  info.className = node_->className();
  info.name = node_->name();
  info.type = node_->type();
  info.selfSize = selfSize(nodeIndex);
  info.retainedSize = retainedSize(nodeIndex);
  // The second pass of the distance step starts at its base: without it, the
  // count is the edges from the engine's roots.
  const int32_t modelDistance = distance(nodeIndex);
  if (modelDistance != model_.noDistance) {
    const bool fromEngine = modelDistance >= kOtherRootsDistance;
    info.distanceFrom = fromEngine ? DistanceFrom::EngineRoots : DistanceFrom::UserRoots;
    info.distance = static_cast<uint32_t>(fromEngine ? modelDistance - kOtherRootsDistance : modelDistance);
  }
  if (detachednessOffset_ >= 0) {
    switch (model_.nodes[nodeIndex + detachednessOffset_]) {
      case 1: info.detachedness = Detachedness::Attached; break;
      case 2: info.detachedness = Detachedness::Detached; break;
      default: info.detachedness = Detachedness::Unknown; break;
    }
  }
  if (locations_ != nullptr) info.location = locations_->locationOf(nodeIndex);
  return info;
}

EdgeInfo NodeReader::edge(uint32_t edgeIndex) const {
  EdgeInfo info;
  const uint32_t type = edgeTypeWord(edgeIndex);
  info.type = type < model_.edgeTypes.size() ? model_.edgeTypes[type] : "N/A";
  const uint32_t nameWord = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
  // The same word is a number for element and hidden edges but an index into the strings for the
  // rest; an index past the strings leaves the name empty.
  if (type == static_cast<uint32_t>(model_.edgeElementType) || type == static_cast<uint32_t>(model_.edgeHiddenType)) {
    info.index = nameWord;
    info.hasIndex = true;
  } else if (nameWord < model_.strings.size()) {
    info.name = model_.strings[nameWord];
  }
  // Comes last, since the label is built from the type, index and name set above.
  info.label = edgeLabel(info);
  return info;
}

namespace {

// Type and class names that are not the node's own, and the numbers' digits.
constexpr uint64_t kShortTextBytes = 32;

uint64_t stringBytes(const snapshot::JSHeapSnapshot& model, uint32_t stringIndex) {
  return stringIndex < model.strings.size() ? std::strlen(model.strings[stringIndex]) : 0;
}

}  // namespace

uint64_t NodeReader::objectTextBytes(uint32_t nodeIndex) const {
  const uint64_t names = 2 * stringBytes(model_, nameWord(nodeIndex)) + kShortTextBytes;
  if (locations_ == nullptr) return names;
  const uint32_t record = locations_->recordOf(ordinal(nodeIndex));
  if (record == SourceLocations::kNone) return names;
  return names + std::strlen(locations_->scriptName(locations_->placeAt(record).scriptId)) + kShortTextBytes;
}

uint64_t NodeReader::retainerTextBytes(uint32_t holderIndex, uint32_t edgeIndex) const {
  const uint32_t type = edgeTypeWord(edgeIndex);
  const bool numbered =
      type == static_cast<uint32_t>(model_.edgeElementType) || type == static_cast<uint32_t>(model_.edgeHiddenType);
  const uint32_t nameWord = model_.containmentEdges[edgeIndex + model_.edgeNameOffset];
  return objectTextBytes(holderIndex) + (numbered ? 0 : 2 * stringBytes(model_, nameWord)) + kShortTextBytes;
}

Retainer NodeReader::retainer(uint32_t holderIndex, uint32_t edgeIndex) {
  Retainer result;
  result.holder = object(holderIndex);
  result.edge = edge(edgeIndex);
  return result;
}

bool NodeReader::isDistanceEdge(uint32_t holderIndex, uint32_t edgeIndex) {
  // Tested first, as it needs only the edge's type word and spares the filter call.
  if (isWeakEdge(edgeIndex)) return false;
  node_->nodeIndex = holderIndex;
  edge_->edgeIndex = edgeIndex;
  return distanceFilter_(node_.get(), edge_.get());
}

bool NodeReader::closestHolder(uint32_t nodeIndex, Link& best) {
  if (!hasDistance(nodeIndex)) return false;
  const int32_t wanted = distance(nodeIndex) - 1;
  const uint32_t nodeOrdinal = ordinal(nodeIndex);
  // A node's slots hold its retainers in the reverse of their edges' order
  // (buildRetainers_), and the edges are in holder order: from the last
  // slot back, the first that qualifies has the smallest holder and edge.
  for (uint32_t slot = model_.firstRetainerIndex[nodeOrdinal + 1]; slot-- > model_.firstRetainerIndex[nodeOrdinal];) {
    const Link link{model_.retainingNodes[slot], model_.retainingEdges[slot]};
    if (distance(link.holderIndex) != wanted || !isDistanceEdge(link.holderIndex, link.edgeIndex)) continue;
    best = link;
    return true;
  }
  return false;
}

// Takes edges of every type, weak ones included, unlike closestHolder.
uint32_t NodeReader::firstEdgeTo(uint32_t holderIndex, uint32_t targetIndex) const {
  const uint32_t holderOrdinal = ordinal(holderIndex);
  const uint32_t edgesEnd = model_.firstEdgeIndexes[holderOrdinal + 1];
  for (uint32_t edgeIndex = model_.firstEdgeIndexes[holderOrdinal]; edgeIndex < edgesEnd;
       edgeIndex += model_.edgeFieldsCount) {
    if (edgeTarget(edgeIndex) == targetIndex) return edgeIndex;
  }
  return kNotFound;
}

uint32_t NodeReader::gcRootsIndex() const {
  const uint32_t rootOrdinal = ordinal(model_.rootNodeIndex);
  const uint32_t edgesEnd = model_.firstEdgeIndexes[rootOrdinal + 1];
  for (uint32_t edgeIndex = model_.firstEdgeIndexes[rootOrdinal]; edgeIndex < edgesEnd;
       edgeIndex += model_.edgeFieldsCount) {
    const uint32_t target = edgeTarget(edgeIndex);
    // Compares the characters, not the pointers. When nothing matches, largestObjects simply
    // excludes no extra node, as kNotFound equals no node index.
    if (std::strcmp(model_.strings[nameWord(target)], "(GC roots)") == 0) return target;
  }
  return kNotFound;
}

}  // namespace queries
}  // namespace ovrelin
