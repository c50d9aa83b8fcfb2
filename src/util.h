// Shared helpers: checked narrowing, name lookup and list release.
#ifndef OVRELIN_UTIL_H_
#define OVRELIN_UTIL_H_

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ovrelin {

// Writes "Exceeded max expected value, aborting" to standard error and aborts.
[[noreturn]] void abortExceededMaxValue();

// Narrows a count or position to a smaller field. A value above the field's
// maximum ends the process: the data model has only 32-bit indexes.
template <typename To = uint32_t, typename From>
To checked_static_cast(From value) {
  static_assert(std::is_unsigned<From>::value, "narrowing takes counts and positions");
  if (value > static_cast<From>(std::numeric_limits<To>::max())) abortExceededMaxValue();
  return static_cast<To>(value);
}

// Position of the first entry that begins with `name` (a prefix match, so
// "type" also finds "types"), or -1.
template <typename Text>
int32_t indexOf(const std::vector<Text>& list, const std::string& name) {
  for (size_t position = 0; position < list.size(); ++position) {
    if (std::strncmp(list[position], name.c_str(), name.size()) == 0) {
      return static_cast<int32_t>(position);
    }
  }
  return -1;
}

// Releases a heap-allocated list and its storage.
template <typename T>
void deleteVector(std::unique_ptr<std::vector<T>>& list) {
  list.reset();
}

// Clears a list and gives its storage back.
template <typename T>
void emptyVector(std::vector<T>& list) {
  std::vector<T>().swap(list);
}

}  // namespace ovrelin

#endif  // OVRELIN_UTIL_H_
