#include "duplicated_strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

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

// The group of a string of 4 GiB or more, which only a lenient read keeps
// (V8 writes no such string): a key of two words, so that the common key
// stays one.
struct WideKey {
  uint32_t nameIndex;
  uint64_t size;

  bool operator<(const WideKey& other) const {
    return nameIndex != other.nameIndex ? nameIndex < other.nameIndex : size < other.size;
  }
  bool operator==(const WideKey& other) const { return nameIndex == other.nameIndex && size == other.size; }
};
uint32_t nameIndexOf(const WideKey& key) { return key.nameIndex; }
uint64_t sizeOf(const WideKey& key) { return key.size; }

// The sorted keys of the string nodes counted.
struct SortedKeys {
  std::vector<uint64_t> keys;
  std::vector<WideKey> wideKeys;
};

// The node type "string", or -1 when the snapshot has none.
int64_t stringType(const snapshot::JSHeapSnapshot& model) {
  for (size_t type = 0; type < model.nodeTypes.size(); ++type) {
    if (std::strcmp(model.nodeTypes[type], "string") == 0) return static_cast<int64_t>(type);
  }
  return -1;
}

// The keys of the string nodes in `scope`, sorted.
SortedKeys sortedKeys(const snapshot::JSHeapSnapshot& model, uint32_t type, Scope scope) {
  const uint32_t length = model.nodesLength();
  const bool pageOnly = scope == Scope::Page && !model.flags.empty();
  const auto counts = [&](uint32_t nodeIndex) {
    return model.nodes[nodeIndex + model.nodeTypeOffset] == type &&
           (!pageOnly || (model.flags[nodeIndex / model.nodeFieldCount] & snapshot::nodeFlagPageObject) != 0);
  };
  size_t stringNodes = 0;
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) stringNodes += counts(nodeIndex);
  SortedKeys sorted;
  sorted.keys.reserve(stringNodes);
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!counts(nodeIndex)) continue;
    // initialize() checked that every node's name is an index into the strings.
    const uint32_t nameIndex = model.nodes[nodeIndex + model.nodeNameOffset];
    const uint64_t size = model.nodeSelfSize(nodeIndex);
    if (size <= UINT32_MAX) {
      sorted.keys.push_back(groupKey(nameIndex, static_cast<uint32_t>(size)));
    } else {
      sorted.wideKeys.push_back({nameIndex, size});
    }
  }
  std::sort(sorted.keys.begin(), sorted.keys.end());
  std::sort(sorted.wideKeys.begin(), sorted.wideKeys.end());
  return sorted;
}

// Appends the groups of `sortedKeys` held `minCount` times or more.
template <typename Key>
void appendGroups(const std::vector<Key>& sortedKeys, uint32_t minCount, std::vector<StringGroup>& groups) {
  for (size_t start = 0; start < sortedKeys.size();) {
    size_t end = start + 1;
    while (end < sortedKeys.size() && sortedKeys[end] == sortedKeys[start]) ++end;
    const uint32_t count = static_cast<uint32_t>(end - start);
    if (count >= minCount) groups.push_back({nameIndexOf(sortedKeys[start]), count, sizeOf(sortedKeys[start])});
    start = end;
  }
}

}  // namespace

// A code point takes at most four bytes, and an ill-formed part no fewer
// than one byte for its U+FFFD: past this many bytes a text is longer than
// shown, and this prefix holds what is shown (a character cut at its end
// becomes U+FFFD after them).
constexpr size_t kEnoughBytes = 4 * (kShownCodePoints + 2);

std::string shownText(const char* text) {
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

std::vector<StringGroup> duplicatedStringGroups(const snapshot::JSHeapSnapshot& model, Scope scope, uint32_t minCount,
                                                uint32_t limit) {
  std::vector<StringGroup> groups;
  const int64_t type = stringType(model);
  if (type < 0) return groups;
  {
    const SortedKeys sorted = sortedKeys(model, static_cast<uint32_t>(type), scope);
    appendGroups(sorted.keys, minCount, groups);
    appendGroups(sorted.wideKeys, minCount, groups);
  }
  const auto ranksBefore = [&model](const StringGroup& a, const StringGroup& b) {
    if (a.wasted() != b.wasted()) return a.wasted() > b.wasted();
    if (a.count != b.count) return a.count > b.count;
    const int byText = std::strcmp(model.strings[a.nameIndex], model.strings[b.nameIndex]);
    if (byText != 0) return byText < 0;
    return a.nameIndex != b.nameIndex ? a.nameIndex < b.nameIndex : a.size < b.size;
  };
  const size_t shown = limit == 0 ? groups.size() : std::min<size_t>(limit, groups.size());
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(shown), groups.end(), ranksBefore);
  groups.resize(shown);
  return groups;
}

api::Result<DuplicatedStrings> duplicatedStrings(const snapshot::JSHeapSnapshot& model, Scope scope, uint32_t minCount,
                                                 uint32_t limit, const api::AnswerLimits& limits) {
  if (!isAnalysed(model)) return api::Failure::of(FailureKind::NotAnalysed);
  DuplicatedStrings result;
  result.scope = scope;
  const std::vector<StringGroup> groups = duplicatedStringGroups(model, scope, minCount, limit);
  uint64_t textBytes = 0;
  for (const StringGroup& group : groups) textBytes += strnlen(model.strings[group.nameIndex], kEnoughBytes);
  if (std::optional<api::Failure> refused = limits.refusal(groups.size(), textBytes)) return *refused;
  result.strings.reserve(groups.size());
  for (const StringGroup& group : groups) {
    result.strings.push_back({shownText(model.strings[group.nameIndex]), group.count, group.size, group.wasted()});
  }
  return result;
}

}  // namespace queries
}  // namespace ovrelin
