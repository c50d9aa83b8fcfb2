/*
 * Reads an edge's type and name from the snapshot's words and turns them into text or numbers.
 * Everything rests on one split: element and hidden edges keep a number in the name word, while
 * the others keep an index into `strings`. hasStringName_() makes that split and must be asked
 * before the word is used.
 */
#include "js_heap_snapshot_edge.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "js_heap_snapshot.h"

namespace ovrelin {
namespace snapshot {

JSHeapSnapshotEdge::JSHeapSnapshotEdge(JSHeapSnapshot* snapshot, uint32_t edgeIndex)
    : HeapSnapshotEdge(snapshot, edgeIndex) {}

JSHeapSnapshotEdge::~JSHeapSnapshotEdge() = default;

std::unique_ptr<HeapSnapshotEdge> JSHeapSnapshotEdge::clone() {
  // The cast holds because the constructor accepts only a JSHeapSnapshot.
  return std::make_unique<JSHeapSnapshotEdge>(static_cast<JSHeapSnapshot*>(snapshot), edgeIndex);
}

bool JSHeapSnapshotEdge::isElement() { return rawType() == static_cast<uint32_t>(snapshot->edgeElementType); }
bool JSHeapSnapshotEdge::isHidden() { return rawType() == static_cast<uint32_t>(snapshot->edgeHiddenType); }
bool JSHeapSnapshotEdge::isInternal() { return rawType() == static_cast<uint32_t>(snapshot->edgeInternalType); }
bool JSHeapSnapshotEdge::isInvisible() { return rawType() == static_cast<uint32_t>(snapshot->edgeInvisibleType); }
bool JSHeapSnapshotEdge::isShortcut() { return rawType() == static_cast<uint32_t>(snapshot->edgeShortcutType); }
bool JSHeapSnapshotEdge::isWeak() { return rawType() == static_cast<uint32_t>(snapshot->edgeWeakType); }

uint32_t JSHeapSnapshotEdge::nameOrIndex_() { return (*edges)[edgeIndex + snapshot->edgeNameOffset]; }

bool JSHeapSnapshotEdge::hasStringName_() { return !isElement() && !isHidden(); }

std::string JSHeapSnapshotEdge::name_() {
  if (hasStringName_()) return snapshot->strings[nameOrIndex_()];
  return std::to_string(nameOrIndex_());
}

std::string JSHeapSnapshotEdge::name() { return name_(); }

// Only shortcuts have their text examined: "12" and "+5" give false, while "12a", "x1" and an
// empty name give true.
bool JSHeapSnapshotEdge::hasStringName() {
  if (!isShortcut()) return hasStringName_();
  const std::string text = name_();
  if (text.empty()) return true;
  const char first = text[0];
  if (first != '+' && first != '-' && !std::isdigit(static_cast<unsigned char>(first))) return true;
  size_t position = (first == '+' || first == '-') ? 1 : 0;
  const size_t digitsStart = position;
  while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) ++position;
  if (position == digitsStart) return true;  // a sign without digits
  return position != text.size();
}

// Skips leading spaces, takes one sign and reads digits up to the first other character: " -42px"
// gives -42.
int32_t JSHeapSnapshotEdge::nameNumber_() {
  // A string name is read in place: it may be long, and the distance filter
  // asks this of every edge of some nodes.
  const std::string number = hasStringName_() ? std::string() : std::to_string(nameOrIndex_());
  // `text` may point into `number`, which must therefore live until the end of the method.
  const char* text = hasStringName_() ? snapshot->strings[nameOrIndex_()] : number.c_str();
  size_t position = 0;
  while (std::isspace(static_cast<unsigned char>(text[position]))) ++position;
  bool negative = false;
  if (text[position] == '+' || text[position] == '-') {
    negative = text[position] == '-';
    ++position;
  }
  const size_t digitsStart = position;
  int64_t magnitude = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  while (std::isdigit(static_cast<unsigned char>(text[position]))) {
    // Growth stops once the limit is passed, so a long run of digits cannot overflow 64 bits. The
    // remaining digits are still stepped over, and "99999999999" ends as 2147483647.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[position] - '0');
    ++position;
  }
  // With no digits the name is not a number, and the raw word, here the string's index, stands in.
  if (position == digitsStart) return static_cast<int32_t>(nameOrIndex_());
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::string JSHeapSnapshotEdge::toString() {
  const std::string edgeName = name();
  const std::string typeName = type();
  if (typeName == "context") return "->" + edgeName;
  if (typeName == "element") return "[" + edgeName + "]";
  if (typeName == "weak") return "[[" + edgeName + "]]";
  if (typeName == "property" || typeName == "shortcut") {
    // A name with a space would not read as a dotted one: "size" gives ".size", "my key" gives
    // "[my key]".
    return edgeName.find(' ') == std::string::npos ? "." + edgeName : "[" + edgeName + "]";
  }
  if (typeName == "internal" || typeName == "hidden" || typeName == "invisible") return "{" + edgeName + "}";
  return "?" + edgeName + "?";
}

}  // namespace snapshot
}  // namespace ovrelin
