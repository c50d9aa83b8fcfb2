// The questions on reachability with exclusions (graph/cut_reachability.h):
// what cutting one object's edge, or taking the object away, would free;
// and what only the nodes of a named filter (./named_filters.h) keep alive.
// Each asks the snapshot's reachability, which the first builds, O(nodes +
// edges); then one question costs what the primitive's answer does.
#ifndef OVRELIN_EXCLUSIONS_WHAT_IF_H_
#define OVRELIN_EXCLUSIONS_WHAT_IF_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../api/analysed_snapshot.h"
#include "../api/result.h"
#include "../queries/class_queries.h"
#include "../queries/query_types.h"
#include "named_filters.h"

namespace ovrelin {
namespace exclusions {

struct WhatIf {
  queries::ObjectInfo object;                 // the object named
  std::optional<queries::EdgeInfo> edge;      // the step cut; none: the object itself taken away
  uint32_t cutEdges = 0;                      // the object's edges of that step, every one cut
  std::optional<queries::ObjectInfo> target;  // where the (first) cut edge leads
  uint64_t freedBytes = 0;
  uint32_t freedCount = 0;
  std::vector<queries::ObjectInfo> largest;  // the freed objects of the largest retained size
};

// What cutting the edges of the object `id` that `why` prints as `step`
// (".cache", "[3]", "(internal) table", a context variable's name) frees;
// without a step, what taking the object away frees: it and all it
// dominates. At most `limit` of the largest objects freed, all with 0.
// Fails with NoObject for an unknown id and NoEdge for a step it lacks.
api::Result<WhatIf> whatIf(api::AnalysedSnapshot& snapshot, uint64_t id, const std::optional<std::string>& step,
                           uint32_t limit);

struct FreedClass {
  std::string className;
  uint32_t count = 0;
  uint64_t selfSize = 0;  // the bytes freed of the class
};

struct RetainedOnlyBy {
  NamedFilter filter = NamedFilter::Detached;
  uint32_t selectedNodes = 0;
  uint32_t selectedEdges = 0;
  std::string nothing;  // why the filter selects nothing, when it does not
  uint64_t freedBytes = 0;
  uint32_t freedCount = 0;
  std::vector<FreedClass> classes;  // the most bytes first, then by name
};

// The classes of what only the filter's nodes and edges keep alive: what
// taking them away frees, the selected nodes included, every object
// counted whoever owns it.
api::Result<RetainedOnlyBy> retainedOnlyBy(api::AnalysedSnapshot& snapshot, NamedFilter filter,
                                           queries::ClassNaming naming = queries::ClassNaming::Model);

}  // namespace exclusions
}  // namespace ovrelin

#endif  // OVRELIN_EXCLUSIONS_WHAT_IF_H_
