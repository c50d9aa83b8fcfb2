// Class names of DOM elements. Chromium names an element's native node by
// its markup, attributes included (<a href="#item-17">), so one page gives
// a class per element; grouped by tag (<a>) they give one per kind.
#ifndef OVRELIN_QUERIES_DOM_CLASS_H_
#define OVRELIN_QUERIES_DOM_CLASS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace queries {

// The "detachedness" of a node no longer in its document.
constexpr uint32_t kDetached = 2;

// The tag of a DOM element ("a" for a native node named <a href="#x">), or
// empty when the node is no DOM element: not native, or not named by markup.
std::string_view domElementTag(std::string_view typeName, std::string_view name);

// The class a node is counted under: a DOM element by its tag, or by its
// whole markup when `keepAttributes`, after "Detached " when it is
// detached; any other node by `name` unchanged.
std::string domClassName(std::string_view typeName, std::string_view name, uint32_t detachedness, bool keepAttributes);

// The class keys of a query that names DOM elements by domClassName (by
// tag, or by markup when `keepAttributes`; detached ones apart), every other
// node keeping the model's key. `detachednessOffset`: the node field's
// offset, -1 when the nodes have none. The model must be initialised.
// Without DOM elements the keys are empty: the model's own serve.
snapshot::ClassKeys domClassKeys(const snapshot::HeapSnapshot& model, int32_t detachednessOffset, bool keepAttributes);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_DOM_CLASS_H_
