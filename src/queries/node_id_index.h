// Finds a node by its id without walking the nodes: the node indexes sorted
// by (id, node index), built once, searched by bisection in O(log nodes)
// reads of the model's ids.
//
// The build is a bucket sort: V8 numbers a process's objects densely (odd
// ids for the heap's objects), so the ids below four per node fall into
// buckets four ids wide, one bucket a node, filled in node order; the few
// ids above (natives named by their address, ids past 32 bits) share one
// last bucket. Each bucket is then sorted on its own. Linear for V8's ids,
// O(nodes log nodes) whatever the ids (all in the last bucket, or all the
// same id).
//
// Without the room for it (a memory budget), the index holds nothing and
// find() walks the nodes: O(nodes) a call, with the same answers.
#ifndef OVRELIN_QUERIES_NODE_ID_INDEX_H_
#define OVRELIN_QUERIES_NODE_ID_INDEX_H_

#include <cstdint>
#include <vector>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace queries {

class NodeIdIndex {
 public:
  static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

  enum class Lookup {
    Sorted,  ///< the node indexes sorted by id, 4 bytes a node
    Walk,    ///< nothing held: each find() walks the nodes
  };

  // Indexes every node of `model`, which must be initialised, stay
  // unchanged and outlive the index.
  explicit NodeIdIndex(const snapshot::HeapSnapshot& model, Lookup lookup = Lookup::Sorted);

  // The node index of the first node (the smallest node index) with this id, or kNotFound.
  uint32_t find(uint64_t id) const;

  // What the index holds: 4 bytes a node when sorted.
  uint64_t bytes() const { return byId_.capacity() * sizeof(uint32_t); }
  // The most the build holds at once for a model of `nodeCount` nodes:
  // the index and the buckets' starts, 8 bytes a node.
  static uint64_t buildBytes(uint64_t nodeCount);

 private:
  const snapshot::HeapSnapshot& model_;
  std::vector<uint32_t> byId_;  // node indexes, by id and then node index; empty for Walk
};

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_NODE_ID_INDEX_H_
