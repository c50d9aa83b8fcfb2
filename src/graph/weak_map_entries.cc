/*
 * Reads the key's id from a name that describes a weak map entry, and tells whether two names
 * describe the same one.
 */
#include "weak_map_entries.h"

namespace ovrelin {
namespace graph {

// "1 / part of key (Foo @12) -> value (" gives 12; a name of another form gives 0.
uint64_t weakMapKeyId(std::string_view name) {
  const size_t key = name.find(" / part of key (");
  const size_t value = name.find(") -> value (");
  if (key == std::string_view::npos || value == std::string_view::npos || value < key) return 0;
  const size_t at = name.rfind(" @", value);
  if (at == std::string_view::npos || at < key || at + 2 >= value) return 0;
  uint64_t id = 0;
  for (size_t digit = at + 2; digit < value; ++digit) {
    if (name[digit] < '0' || name[digit] > '9') return 0;
    id = id * 10 + static_cast<uint64_t>(name[digit] - '0');
    // Tested after each digit, so the next multiplication by 10 cannot overflow.
    if (id > (uint64_t{1} << 53)) return 0;
  }
  return id;
}

// Text before the marker may differ; names without the marker never match, even equal ones.
bool isSameWeakMapEntry(std::string_view a, std::string_view b) {
  const size_t inA = a.find(" / part of key (");
  const size_t inB = b.find(" / part of key (");
  return inA != std::string_view::npos && inB != std::string_view::npos && a.substr(inA) == b.substr(inB);
}

}  // namespace graph
}  // namespace ovrelin
