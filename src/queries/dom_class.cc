#include "dom_class.h"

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

std::string domClassName(std::string_view typeName, std::string_view name, uint32_t detachedness,
                         bool keepAttributes) {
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

}  // namespace queries
}  // namespace ovrelin
