// WeakMap entries as V8 writes them: an entry's value is held by two
// internal edges of one name, from the map's table and from the key, as in
// "3 / part of key (Widget @79257) -> value (WidgetState @79259) pair in
// WeakMap (table @81089)"; the leading number differs between the two
// edges (the key's counts the key's edges, the table's its slots). The value
// lives while its key does: the key's edge says so, and the table's holds
// it no longer than that.
#ifndef OVRELIN_GRAPH_WEAK_MAP_ENTRIES_H_
#define OVRELIN_GRAPH_WEAK_MAP_ENTRIES_H_

#include <cstdint>
#include <string_view>

namespace ovrelin {
namespace graph {

// The key's id in an entry's edge name; 0 when the name is no entry's.
uint64_t weakMapKeyId(std::string_view edgeName);

// Whether two edge names are of one entry: the same after the leading number.
bool isSameWeakMapEntry(std::string_view a, std::string_view b);

}  // namespace graph
}  // namespace ovrelin

#endif  // OVRELIN_GRAPH_WEAK_MAP_ENTRIES_H_
