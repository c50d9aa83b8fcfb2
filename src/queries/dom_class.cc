#include "dom_class.h"

#include <unordered_map>

namespace ovrelin {
namespace queries {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters, digits, '-', '_', '.', ':' (namespaced SVG and MathML tags) and
// non-ASCII bytes (custom element names may hold them).
bool isTagCharacter(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool hasDomElements(const snapshot::HeapSnapshot& model, uint32_t nativeType, std::string_view nativeName) {
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (model.nodes[nodeIndex + model.nodeTypeOffset] != nativeType) continue;
    const uint32_t nameIndex = model.nodes[nodeIndex + model.nodeNameOffset];
    if (nameIndex < model.strings.size() && !domElementTag(nativeName, model.strings[nameIndex]).empty()) return true;
  }
  return false;
}

}  // namespace

std::string_view domElementTag(std::string_view typeName, std::string_view name) {
  if (typeName != "native" || name.size() < 3 || name[0] != '<' || !isAsciiLetter(name[1])) return {};
  size_t end = 2;
  while (end < name.size() && isTagCharacter(name[end])) ++end;
  const std::string_view tag = name.substr(1, end - 1);
  const std::string_view rest = name.substr(end);
  // <tag>, <tag/>, or <tag followed by attributes; those may have been cut
  // by the string length limit, so their closing '>' is not required.
  if (rest == ">" || rest == "/>" || (!rest.empty() && isSpace(rest[0]))) return tag;
  return {};
}

std::string domClassName(std::string_view typeName, std::string_view name, uint32_t detachedness, bool keepAttributes) {
  const std::string_view tag = domElementTag(typeName, name);
  if (tag.empty()) return std::string(name);
  std::string result = detachedness == kDetached ? "Detached " : "";
  if (keepAttributes) {
    result += name;
  } else {
    result += '<';
    result += tag;
    result += '>';
  }
  return result;
}

snapshot::ClassKeys domClassKeys(const snapshot::HeapSnapshot& model, int32_t detachednessOffset, bool keepAttributes) {
  snapshot::ClassKeys keys;
  const uint32_t nativeType = static_cast<uint32_t>(model.nodeNativeType);
  const uint32_t objectType = static_cast<uint32_t>(model.nodeObjectType);
  const uint32_t stringCount = static_cast<uint32_t>(model.strings.size());
  const std::string_view nativeName = nativeType < model.nodeTypes.size() ? model.nodeTypes[nativeType] : "";
  // A snapshot without DOM elements (Node.js's) keeps the model's keys: no names, no list.
  if (!hasDomElements(model, nativeType, nativeName)) return keys;
  keys.byOrdinal.resize(model.nodeCount);
  // The key of a native node by (name index, detached), and of a new class by its name.
  std::unordered_map<uint64_t, uint32_t> byNameIndex;
  std::unordered_map<std::string, uint32_t> byClassName;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0, ordinal = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount, ++ordinal) {
    const uint32_t typeWord = model.nodes[nodeIndex + model.nodeTypeOffset];
    const uint32_t nameIndex = model.nodes[nodeIndex + model.nodeNameOffset];
    if (typeWord != nativeType) {
      keys.byOrdinal[ordinal] = typeWord == objectType ? nameIndex : ~typeWord;
      continue;
    }
    const bool detached =
        detachednessOffset >= 0 && model.nodes[nodeIndex + static_cast<uint32_t>(detachednessOffset)] == kDetached;
    const uint64_t cacheKey = static_cast<uint64_t>(nameIndex) << 1 | (detached ? 1 : 0);
    const auto cached = byNameIndex.find(cacheKey);
    if (cached != byNameIndex.end()) {
      keys.byOrdinal[ordinal] = cached->second;
      continue;
    }
    const std::string_view name = nameIndex < stringCount ? model.strings[nameIndex] : "";
    uint32_t key = nameIndex;
    if (!domElementTag(nativeName, name).empty()) {
      // One key per class name, whichever markup met it first.
      std::string className = domClassName(nativeName, name, detached ? kDetached : 0, keepAttributes);
      const auto known = byClassName.find(className);
      if (known != byClassName.end()) {
        key = known->second;
      } else {
        if (className != name) {
          key = stringCount + static_cast<uint32_t>(keys.names.size());
          keys.names.emplace(key, className);
        }
        byClassName.emplace(std::move(className), key);
      }
    }
    byNameIndex.emplace(cacheKey, key);
    keys.byOrdinal[ordinal] = key;
  }
  return keys;
}

}  // namespace queries
}  // namespace ovrelin
