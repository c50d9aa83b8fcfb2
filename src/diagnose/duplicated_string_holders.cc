// The strings detector: the duplicated-strings view's groups, each with the
// holder of most of its copies.
#include <algorithm>

#include "../queries/duplicated_strings.h"
#include "detectors.h"

namespace ovrelin {
namespace diagnose {

namespace {

// The most code points of a text that a finding's reason quotes.
constexpr size_t kQuotedCodePoints = 40;

std::string quoted(const char* text) {
  std::string shown = queries::shownText(text);
  size_t codePoints = 0;
  for (size_t at = 0; at < shown.size(); ++at) {
    if ((static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) continue;
    if (codePoints++ == kQuotedCodePoints) {
      shown.resize(at);
      shown += "\xE2\x80\xA6";
      break;
    }
  }
  return "\"" + shown + "\"";
}

uint64_t groupKey(uint32_t nameIndex, uint64_t size) {
  return static_cast<uint64_t>(nameIndex) << 32 | (size & 0xFFFFFFFFu);
}

// A copy of a group and the object that holds it.
struct HeldCopy {
  uint32_t group;
  uint32_t owner;
  uint32_t copy;
};

}  // namespace

void findDuplicatedStrings(HeapFacts& facts, uint32_t limit, std::vector<Candidate>& into) {
  snapshot::JSHeapSnapshot& model = facts.model();
  std::vector<queries::StringGroup> groups = queries::duplicatedStringGroups(model, Scope::All, 2, limit);
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [](const queries::StringGroup& group) { return group.wasted() < kLeastBytes; }),
               groups.end());
  if (groups.empty()) return;
  // The groups by key, to find each copy's in one pass.
  std::vector<std::pair<uint64_t, uint32_t>> keys;
  for (uint32_t slot = 0; slot < groups.size(); ++slot) {
    keys.emplace_back(groupKey(groups[slot].nameIndex, groups[slot].size), slot);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<HeldCopy> copies;
  const uint32_t length = model.nodesLength();
  for (uint32_t nodeIndex = 0; nodeIndex < length; nodeIndex += model.nodeFieldCount) {
    if (!facts.isType(nodeIndex, facts.stringType)) continue;
    const uint64_t size = facts.reader().selfSize(nodeIndex);
    const uint64_t key = groupKey(facts.reader().nameWord(nodeIndex), size);
    const auto found = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, 0u));
    if (found == keys.end() || found->first != key || groups[found->second].size != size) continue;
    const uint32_t holder = facts.closestHolder(nodeIndex);
    if (holder == kNone) continue;
    copies.push_back({found->second, facts.ownerOf(holder), nodeIndex});
  }
  std::sort(copies.begin(), copies.end(), [](const HeldCopy& a, const HeldCopy& b) {
    return a.group != b.group ? a.group < b.group : a.owner != b.owner ? a.owner < b.owner : a.copy < b.copy;
  });
  for (auto start = copies.begin(); start != copies.end();) {
    const uint32_t group = start->group;
    const auto end = std::find_if(start, copies.end(), [group](const HeldCopy& copy) { return copy.group != group; });
    // The owner of the most copies.
    const auto [best, held] = longestRun(start, end, [](const HeldCopy& copy) { return copy.owner; });
    const queries::StringGroup& strings = groups[group];
    Candidate candidate;
    candidate.kind = "strings";
    cutHeld(
        facts, best->owner, best, best + static_cast<std::ptrdiff_t>(held),
        [](const HeldCopy& copy) { return copy.copy; }, candidate);
    candidate.count = strings.count;
    candidate.estimate = strings.wasted();
    // Keeping one copy frees the others, wherever they are held.
    candidate.freedBytes = strings.wasted();
    candidate.why = std::to_string(strings.count) + " copies of one string of " + sizeText(strings.size) + ", " +
                    quoted(model.strings[strings.nameIndex]) + ": one copy would free " + sizeText(strings.wasted()) +
                    "; " + std::to_string(held) + " of them held here";
    into.push_back(std::move(candidate));
    start = end;
  }
}

}  // namespace diagnose
}  // namespace ovrelin
