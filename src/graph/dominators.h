// Immediate dominators of the retention graph (retention_graph.h), exact:
// node D dominates node N when every path of the retention graph from the
// root to N passes through D; the immediate dominator is the closest one.
//
// Algorithm: semi-NCA, as described by Loukas Georgiadis, "Linear-Time
// Algorithms for Dominators and Related Problems", PhD thesis, Princeton
// University, November 2005 (TR-737-05), pp. 21-23, on top of the
// semidominators of T. Lengauer and R. E. Tarjan, "A Fast Algorithm for
// Finding Dominators in a Flowgraph", ACM TOPLAS 1(1), 1979, pp. 121-141.
// The semidominators are computed in reverse preorder of the search with a
// link-eval forest under path compression (without balanced linking); then
// each immediate dominator is the nearest ancestor of the node's DFS parent,
// on the partial dominator tree, whose preorder number is at most the
// node's semidominator.
//
// Cost: the semidominators take O(m log n) for n nodes and m edges; the
// ancestor walks take O(n^2) in the worst case, when long chains of nodes
// have semidominators far above their parents (a path whose every node also
// hangs from near the root), and close to linear time on heap graphs, whose
// dominator trees are shallow and bushy. Memory: 12 bytes a reached node
// besides the search and the tree, released before the tree is made.
//
// The predecessors are read from the model's retainer lists, keeping the
// edges of the retention graph; a node held only through the root's extra
// edges has the root as its DFS parent and no other predecessor.
#ifndef OVRELIN_GRAPH_DOMINATORS_H_
#define OVRELIN_GRAPH_DOMINATORS_H_

#include <cstdint>
#include <vector>

#include "retention_graph.h"

namespace ovrelin {
namespace graph {

struct DominatorTree {
  // By ordinal, the ordinal of the immediate dominator; the root's own for
  // the root and for every node the root does not reach.
  std::vector<uint32_t> dominatorOf;
  // Every ordinal once, each after all the nodes it dominates, the root
  // last: the order in which retained sizes add up (a post-order of the tree).
  std::vector<uint32_t> postOrder;
};

// Uses up `search`. Reads the model's retainers, which the search's graph
// was built from.
DominatorTree buildDominatorTree(const snapshot::HeapSnapshot& model, const RetentionGraph& retention,
                                 RetentionDfs&& search);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_DOMINATORS_H_
