// The duplicated strings of a snapshot: string objects grouped by their
// text, the groups that waste the most bytes first.
//
// V8 writes each text once in the snapshot's string table and names every
// string node by its index there, so equal texts share an index whatever
// the string's kind (one-byte, two-byte, internalized, external, thin): a
// group is an index, found without comparing any text. Two things refine
// it:
// - A group is one index and one self size, so that every copy of a group
//   has the size the group states. V8 names a string by its first 1024
//   characters only: longer strings that begin alike split by their sizes,
//   and those of one size stay together (the snapshot cannot tell them apart).
// - Concatenated and sliced strings are left out: V8 names them all
//   "(concatenated string)" and "(sliced string)", not by their text, and
//   their characters are held by the string nodes they point to, which count.
#ifndef OVRELIN_QUERIES_DUPLICATED_STRINGS_H_
#define OVRELIN_QUERIES_DUPLICATED_STRINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "../api/answer_limits.h"
#include "../api/result.h"
#include "../scope.h"
#include "../worker/js_heap_snapshot.h"

namespace ovrelin {
namespace queries {

// The most code points of a text that a result shows; a longer one is cut
// there and ends in "…".
constexpr size_t kShownCodePoints = 200;

struct DuplicatedString {
  std::string value;    // valid UTF-8, cut at kShownCodePoints
  uint32_t count = 0;   // the copies
  uint64_t size = 0;    // the bytes of one copy
  uint64_t wasted = 0;  // the bytes of every copy but one
};

struct DuplicatedStrings {
  std::vector<DuplicatedString> strings;  // the largest waste first
  Scope scope = Scope::All;               // Page or All
};

// A group of copies: the text's index in the snapshot's strings, and one
// copy's size.
struct StringGroup {
  uint32_t nameIndex = 0;
  uint32_t count = 0;
  uint64_t size = 0;

  uint64_t wasted() const { return (count - 1) * size; }
};

// The groups of the strings of `scope` (Page or All) held `minCount` times
// or more, ranked as below; at most `limit` of them, every one when 0. The
// model must be analysed.
std::vector<StringGroup> duplicatedStringGroups(const snapshot::JSHeapSnapshot& model, Scope scope, uint32_t minCount,
                                                uint32_t limit);

// The strings of `scope` (Page or All) held `minCount` times or more, the
// largest waste first, then the most copies, then by text; at most `limit`
// of them, every one when `limit` is 0. An answer past `limits` fails
// before its texts are copied.
// O(s log s) for the s string nodes, in one array of s 8-byte keys (two
// words for a string of 4 GiB or more); nothing is allocated per node, and
// only the texts shown are copied.
api::Result<DuplicatedStrings> duplicatedStrings(const snapshot::JSHeapSnapshot& model, Scope scope, uint32_t minCount,
                                                 uint32_t limit, const api::AnswerLimits& limits = {});

// `text` as valid UTF-8, cut after kShownCodePoints code points with "…".
std::string shownText(const char* text);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_DUPLICATED_STRINGS_H_
