#include "duplicated_strings.h"

#include <algorithm>
#include <cstring>

#include "../utf8.h"
#include "node_reader.h"

namespace ovrelin {
namespace queries {

namespace {

// A string node's group: its name's index in the high word, its size in the
// low one, so that sorting the keys brings each group's copies together.
uint64_t groupKey(uint32_t nameIndex, uint32_t selfSize) { return static_cast<uint64_t>(nameIndex) << 32 | selfSize; }
uint32_t nameIndexOf(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
uint32_t sizeOf(uint64_t key) { return static_cast<uint32_t>(key); }

struct Group {
  uint64_t key;
  uint32_t count;

  uint64_t wasted() const { return static_cast<uint64_t>(count - 1) * sizeOf(key); }
};

// The node type "string", or -1 when the snapshot has none.
int64_t stringType(const snapshot::JSHeapSnapshot& model) {
  for (size_t type = 0; type < model.nodeTypes.size(); ++type) {
    if (std::strcmp(model.nodeTypes[type], "string") == 0) return static_cast<int64_t>(type);
  }
  return -1;
}

// The keys of the string nodes in `scope`, sorted.
std::vector<uint64_t> sortedKeys(const snapshot::JSHeapSnapshot& model, uint32_t type, Scope scope) {
  const uint32_t length = model.nodesLength();
  const bool pageOnly = scope == Scope::Page && !model.flags.empty();
  const auto counts = [&](uint32_t nodeIndex) {
    return model.nodes[nodeIndex + model.nodeTypeOffset] == type &&
           (!pageOnly || (model.flags[nodeIndex / model.nodeFieldCount] & snapshot::nodeFlagPageObject) != 0);
  };
  size_t stringNodes = 0;
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) stringNodes += counts(nodeIndex);
  std::vector<uint64_t> keys;
  keys.reserve(stringNodes);
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!counts(nodeIndex)) continue;
    // initialize() checked that every node's name is an index into the strings.
    keys.push_back(groupKey(model.nodes[nodeIndex + model.nodeNameOffset],
                            model.nodes[nodeIndex + model.nodeSelfSizeOffset]));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<Group> groupsOf(const std::vector<uint64_t>& sortedKeys, uint32_t minCount) {
  std::vector<Group> groups;
  for (size_t start = 0; start < sortedKeys.size();) {
    size_t end = start + 1;
    while (end < sortedKeys.size() && sortedKeys[end] == sortedKeys[start]) ++end;
    const uint32_t count = static_cast<uint32_t>(end - start);
    if (count >= minCount) groups.push_back({sortedKeys[start], count});
    start = end;
  }
  return groups;
}

}  // namespace

std::string shownText(const char* text) {
  // A code point takes at most four bytes, and an ill-formed part no fewer
  // than one byte for its U+FFFD: past this many bytes the text is longer
  // than shown, and this prefix holds what is shown (a character cut at its
  // end becomes U+FFFD after them).
  constexpr size_t kEnoughBytes = 4 * (kShownCodePoints + 2);
  const size_t length = std::strlen(text);
  std::string shown = toValidUtf8(std::string(text, std::min(length, kEnoughBytes)));
  size_t codePoints = 0;
  for (size_t at = 0; at < shown.size(); ++at) {
    if ((static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) continue;
    if (codePoints++ == kShownCodePoints) {
      shown.resize(at);
      return shown + "\xE2\x80\xA6";
    }
  }
  return shown;
}

api::Result<DuplicatedStrings> duplicatedStrings(const snapshot::JSHeapSnapshot& model, Scope scope,
                                                 uint32_t minCount, uint32_t limit) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  DuplicatedStrings result;
  result.scope = scope;
  const int64_t type = stringType(model);
  if (type < 0) return result;
  std::vector<Group> groups = groupsOf(sortedKeys(model, static_cast<uint32_t>(type), scope), minCount);
  const auto ranksBefore = [&model](const Group& a, const Group& b) {
    if (a.wasted() != b.wasted()) return a.wasted() > b.wasted();
    if (a.count != b.count) return a.count > b.count;
    const int byText = std::strcmp(model.strings[nameIndexOf(a.key)], model.strings[nameIndexOf(b.key)]);
    return byText != 0 ? byText < 0 : a.key < b.key;
  };
  const size_t shown = limit == 0 ? groups.size() : std::min<size_t>(limit, groups.size());
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(shown), groups.end(), ranksBefore);
  result.strings.reserve(shown);
  for (size_t at = 0; at < shown; ++at) {
    const Group& group = groups[at];
    result.strings.push_back(
        {shownText(model.strings[nameIndexOf(group.key)]), group.count, sizeOf(group.key), group.wasted()});
  }
  return result;
}

}  // namespace queries
}  // namespace ovrelin
