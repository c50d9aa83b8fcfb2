// The named filters: sets of nodes and edges that a question takes away,
// picked by what they are in the snapshot, as heap tools name them.
//
//   detached  the DOM nodes marked detached (detachedness 2), not the
//             Node.js natives that Node.js 20 marks so
//   handlers  event handler callbacks: the closures that Chromium's
//             V8EventListener natives hold, and the listener closures of
//             Node.js emitters (`_events`, one function or an array of them)
//   contexts  closure contexts: the `system / Context` nodes that edges
//             named "context" reach, and every edge of type context
//   console   the DevTools console: the edges named "N / DevTools console"
//             (V8 writes them from "(Global handles)")
#ifndef OVRELIN_EXCLUSIONS_NAMED_FILTERS_H_
#define OVRELIN_EXCLUSIONS_NAMED_FILTERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../graph/cut_reachability.h"
#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace exclusions {

enum class NamedFilter { Detached, Handlers, Contexts, Console };

// The filter `name` names, or none.
std::optional<NamedFilter> namedFilter(std::string_view name);
const char* filterName(NamedFilter filter);
// "detached, handlers, contexts or console", for messages.
const char* filterNames();

struct Selection {
  graph::Exclusions excluded;  // nodes as ordinals, edges as edge indexes, each once
  // Why nothing is selected, when nothing is: "this snapshot has no ..."; else empty.
  std::string nothing;
};

// What `filter` selects in `model`, in one pass over its nodes and edges.
// `detachednessOffset` is the nodes' "detachedness" field, -1 without it.
Selection select(const snapshot::HeapSnapshot& model, NamedFilter filter, int32_t detachednessOffset);

}  // namespace exclusions
}  // namespace ovrelin

#endif  // OVRELIN_EXCLUSIONS_NAMED_FILTERS_H_
