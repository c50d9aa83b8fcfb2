/*
 * Gives each node one kind in two passes, the second overriding the first. The first goes over the
 * nodes in order and decides by type, looking at the name for hidden, object and native nodes. The
 * second marks the root and the targets of its edges as Root, whatever they were before.
 */
#include "node_kinds.h"

#include <cstring>

#include "../util.h"

namespace ovrelin {
namespace findings {

namespace {

// A text shorter than the prefix differs at its terminator, so it doesn't match.
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// An object's or a native's kind by its name; Chromium names its contexts
// "system / Context / scope @N".
NodeKind kindOfNamed(const char* name, bool native) {
  // The narrower prefixes come first: after the general "system / " test, a context would be
  // Engine and not Storage.
  if (startsWith(name, "system / Context")) return NodeKind::Storage;
  if (startsWith(name, "system / PropertyArray")) return NodeKind::Storage;
  if (startsWith(name, "system / ")) return NodeKind::Engine;
  // Only natives are tested for these prefixes, so a script object with such a name stays User.
  if (native && (startsWith(name, "blink::") || startsWith(name, "cppgc::") || startsWith(name, "v8::"))) {
    return NodeKind::Engine;
  }
  return NodeKind::User;
}

}  // namespace

NodeKinds::NodeKinds(const snapshot::HeapSnapshot& model) : kinds_(model.nodeCount, 0) {
  const auto typeIs = [&](const char* name) { return indexOf(model.nodeTypes, name); };
  const int32_t objectShape = typeIs("object shape");
  const int32_t hidden = model.nodeHiddenType;
  const int32_t code = model.nodeCodeType;
  const int32_t array = model.nodeArrayType;
  const int32_t synthetic = model.nodeSyntheticType;
  const int32_t object = model.nodeObjectType;
  // -1 marks a name not yet classified; the kinds themselves are 0 to 3.
  const int32_t native = model.nodeNativeType;
  // A name's kind once per string: object and native names repeat.
  std::vector<int8_t> kindOfName(model.strings.size(), -1);
  for (uint32_t ordinal = 0; ordinal < model.nodeCount; ++ordinal) {
    const uint32_t nodeIndex = ordinal * model.nodeFieldCount;
    const int32_t type = static_cast<int32_t>(model.nodes[nodeIndex + model.nodeTypeOffset]);
    // Types with no branch below, such as closures and strings, keep this kind.
    NodeKind kind = NodeKind::User;
    if (type == synthetic) {
      kind = NodeKind::Root;
    } else if (type == array) {
      kind = NodeKind::Storage;
    } else if (type == hidden) {
      const uint32_t name = model.nodes[nodeIndex + model.nodeNameOffset];
      // Unlike an object, a hidden node named as a context is Engine here.
      kind = startsWith(model.strings[name], "system / PropertyArray") ? NodeKind::Storage : NodeKind::Engine;
    } else if (type == code || type == objectShape) {
      kind = NodeKind::Engine;
    } else if (type == object || type == native) {
      const uint32_t name = model.nodes[nodeIndex + model.nodeNameOffset];
      if (kindOfName[name] < 0)
        kindOfName[name] = static_cast<int8_t>(kindOfNamed(model.strings[name], type == native));
      kind = static_cast<NodeKind>(kindOfName[name]);
    }
    kinds_[ordinal] = static_cast<uint8_t>(kind);
  }
  // The root's children stand for roots too: the global object on Node.js,
  // its native context on later versions.
  const uint32_t rootOrdinal = model.rootNodeIndex / model.nodeFieldCount;
  // Must follow the loop above, which writes every entry and would undo these marks.
  kinds_[rootOrdinal] = static_cast<uint8_t>(NodeKind::Root);
  for (uint32_t edgeIndex = model.firstEdgeIndexes[rootOrdinal]; edgeIndex < model.firstEdgeIndexes[rootOrdinal + 1];
       edgeIndex += model.edgeFieldsCount) {
    // Edges store the target's index in the flat node array: with 7 fields a node, 21 is ordinal
    // 3.
    kinds_[model.containmentEdges[edgeIndex + model.edgeToNodeOffset] / model.nodeFieldCount] =
        static_cast<uint8_t>(NodeKind::Root);
  }
}

}  // namespace findings
}  // namespace ovrelin
