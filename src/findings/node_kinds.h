// What part each node plays when objects are charged to their owners: an
// object of the program, a container's storage, the engine's own object, or
// a root. One byte per node, from its type and name.
#ifndef OVRELIN_FINDINGS_NODE_KINDS_H_
#define OVRELIN_FINDINGS_NODE_KINDS_H_

#include <cstdint>
#include <vector>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace findings {

enum class NodeKind : uint8_t {
  User,     ///< an object of the program: objects, closures, strings, DOM nodes, Blink's own objects for the page
  Storage,  ///< a container's inner part: arrays (a Map's table, an array's elements), contexts, property arrays
  Engine,   ///< the engine's own: code, object shapes, hidden and "system / " objects, Blink's and cppgc's internals
  Root,     ///< the root, the synthetic roots and the root's other children (the global object)
};

class NodeKinds {
 public:
  explicit NodeKinds(const snapshot::HeapSnapshot& model);

  NodeKind of(uint32_t ordinal) const { return static_cast<NodeKind>(kinds_[ordinal]); }
  // Storage and the engine's own never own what they hold: their holder does.
  bool isPart(uint32_t ordinal) const {
    const NodeKind kind = of(ordinal);
    return kind == NodeKind::Storage || kind == NodeKind::Engine;
  }

 private:
  std::vector<uint8_t> kinds_;
};

}  // namespace findings
}  // namespace ovrelin

#endif  // OVRELIN_FINDINGS_NODE_KINDS_H_
