// Turns a fuzzer's bytes into a well-formed heap snapshot document, so that
// the mutations reach the graph analyses instead of dying in the parser: a
// valid meta section (now and then a variant the model must reject), then a
// random graph of nodes and edges with random types, names, sizes, edge
// counts and targets. A first byte of flags allows inconsistent graphs
// (targets that are no node, names outside the string table, edge counts
// that do not add up, a partial node, header counts that lie); with it 0 the
// graph is consistent and every analysis runs.
#ifndef OVRELIN_TEST_FUZZ_STRUCTURED_SNAPSHOT_H_
#define OVRELIN_TEST_FUZZ_STRUCTURED_SNAPSHOT_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ovrelin {
namespace fuzz {

// Reads the bytes front to back; past the end every read gives 0.
class ByteSource {
 public:
  // Keeps the pointer without copying, so the bytes must outlive the source.
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reading 0 past the end keeps the generator finite: below() then gives 0, so counts fall to
  // their minimum, while chance() of anything above 0 comes out true.
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  // Lowest byte first: 01 02 00 00 gives 0x0201, or 513.
  uint32_t word() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(byte()) << shift;
    return value;
  }
  // A value in [0, bound), bound > 0.
  uint32_t below(uint32_t bound) {
    // Reads no more bytes than the bound calls for: one up to 256, two up to 65536, four above.
    // One is spent even for a bound of 1. With bound 24 a byte of 50 gives 2.
    const uint32_t value = bound <= 256 ? byte() : (bound <= 65536 ? (byte() | byte() << 8) : word());
    return value % bound;
  }
  // True with a chance of `in256` / 256.
  bool chance(uint32_t in256) { return byte() < in256; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

struct GeneratedSnapshot {
  std::string json;
  // The same document with a section no reader knows, for the lenient readers.
  std::string jsonWithUnknownKey;
};

namespace detail {

// Bits of the first byte, which can be combined: 5 is bad targets with bad edge counts.
// kBadTargets does not spoil each target; a chance() of 16 in 256 decides at the spot.
enum Flag : uint32_t {
  kBadTargets = 1,
  kBadNames = 2,
  kBadEdgeCounts = 4,
  kMetaVariants = 8,
  kOddSamples = 16,
  kPartialNode = 32,
  kLyingHeader = 64,
};

inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  // unsigned char matters: as a signed char a byte such as 0xE2 would be negative, fall under 0x20
  // and be escaped. Bytes from 0x80 up go out raw, so a random text need not be valid UTF-8.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t position = 0; position < names.size(); ++position) {
    out += (position ? "," : "") + quoted(names[position]);
  }
  return out + "]";
}

inline std::string numbers(const std::vector<uint32_t>& words) {
  std::string out = "[";
  for (size_t position = 0; position < words.size(); ++position) {
    out += (position ? "," : "") + std::to_string(words[position]);
  }
  return out + "]";
}

// A value no reader knows, nested a little, for the lenient readers to skip.
inline std::string junk(ByteSource& source, int depth) {
  // From depth 5 on it is always a number, without reading a byte to choose, so at most five
  // containers nest however many the bytes ask for.
  switch (depth > 4 ? 0 : source.below(6)) {
    case 0: return std::to_string(source.word());
    case 1: return "\"x\"";
    case 2: return source.chance(128) ? "true" : "null";
    case 3: return "-1.5e3";
    case 4: {
      std::string out = "[";
      for (uint32_t count = source.below(4), i = 0; i < count; ++i) out += (i ? "," : "") + junk(source, depth + 1);
      return out + "]";
    }
    default: {
      std::string out = "{";
      for (uint32_t count = source.below(3), i = 0; i < count; ++i) {
        out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + junk(source, depth + 1);
      }
      return out + "}";
    }
  }
}

}  // namespace detail

// Reads the source in a set order, so adding, removing or moving a read changes what a saved input
// produces. An empty input still gives a document: one string "", one node without edges and no
// samples.
inline GeneratedSnapshot generateSnapshot(ByteSource& source) {
  using namespace detail;
  const uint32_t flags = source.byte();

  // ---- Meta ----
  std::vector<std::string> nodeFields = {"type",       "name",          "id",          "self_size",
                                         "edge_count", "trace_node_id", "detachedness"};
  std::vector<std::string> nodeTypes = {"hidden",
                                        "array",
                                        "string",
                                        "object",
                                        "code",
                                        "closure",
                                        "regexp",
                                        "number",
                                        "native",
                                        "synthetic",
                                        "concatenated string",
                                        "sliced string",
                                        "symbol",
                                        "bigint",
                                        "object shape"};
  std::vector<std::string> edgeFields = {"type", "name_or_index", "to_node"};
  std::vector<std::string> edgeTypes = {"context", "element", "property", "internal", "hidden", "shortcut", "weak"};
  std::vector<std::string> sampleFields = {"timestamp_us", "last_assigned_id"};
  // A variant changes the stated lists, while the words of a node are still written in the default
  // order. After a swap of name and id, a reader going by the meta takes the string position for
  // the id.
  if (flags & kMetaVariants) {
    switch (source.below(8)) {
      case 0: nodeFields.pop_back(); break;  // the six fields of older versions
      case 1: nodeFields.push_back("extra"); break;
      case 2: std::swap(nodeFields[source.below(6)], nodeFields[source.below(6)]); break;
      case 3: nodeFields.erase(nodeFields.begin() + source.below(6)); break;
      case 4: edgeTypes.push_back("invisible"); break;
      case 5: edgeTypes.erase(edgeTypes.begin() + source.below(7)); break;
      case 6: std::swap(nodeTypes[source.below(15)], nodeTypes[source.below(15)]); break;
      default: edgeFields.push_back("extra"); break;
    }
  }
  // Only the stated fields change; the samples themselves are still written in pairs of time and
  // id.
  if (flags & kOddSamples) {
    const std::vector<std::vector<std::string>> variants = {
        {}, {"last_assigned_id", "timestamp_us"}, {"timestamp_us"}, {"x", "timestamp_us", "last_assigned_id"}};
    sampleFields = variants[source.below(static_cast<uint32_t>(variants.size()))];
  }
  // Taken after the variants, so that the arrays and the targets fit the meta as stated.
  const uint32_t fieldsPerNode = static_cast<uint32_t>(nodeFields.size());
  const uint32_t fieldsPerEdge = static_cast<uint32_t>(edgeFields.size());
  // Type codes are positions in the lists as the file states them.
  auto typeCode = [](const std::vector<std::string>& types, const char* name) {
    // A name that was erased gives the list's size: without "element" that is 6, one past the last
    // of the six codes left. With "context" erased, element moves from 1 to 0.
    const auto found = std::find(types.begin(), types.end(), name);
    return static_cast<uint32_t>(found - types.begin());
  };
  const uint32_t elementType = typeCode(edgeTypes, "element");
  const uint32_t hiddenEdgeType = typeCode(edgeTypes, "hidden");
  const uint32_t shortcutType = typeCode(edgeTypes, "shortcut");

  // ---- Strings ----
  static const char* const kVocabulary[] = {"",
                                            "(GC roots)",
                                            "(Detached DOM trees)",
                                            "(Document DOM trees)",
                                            "Detached DOM tree",
                                            "Detached DOM tree / 3",
                                            "Array",
                                            "elements",
                                            "Object",
                                            "Window",
                                            "global",
                                            "system / NativeContext",
                                            "sloppy_function_map",
                                            "(map descriptors)",
                                            "Foo",
                                            "a b",
                                            "(Strong roots)",
                                            "window",
                                            "text",
                                            "\xE2\x82\xAC\xE2\x82\xAC"};
  constexpr uint32_t kVocabularySize = sizeof(kVocabulary) / sizeof(kVocabulary[0]);
  std::vector<std::string> strings;
  for (uint32_t count = 1 + source.below(24), i = 0; i < count; ++i) {
    // One more than the vocabulary holds: picks 0 to 19 take a word from the list, 20 makes a
    // random text of up to 7 bytes.
    const uint32_t pick = source.below(kVocabularySize + 1);
    if (pick < kVocabularySize) {
      strings.push_back(kVocabulary[pick]);
    } else {
      std::string text;
      for (uint32_t length = source.below(8), j = 0; j < length; ++j) text += static_cast<char>(source.byte());
      strings.push_back(text);  // may hold a NUL, which ends the reader's copy
    }
  }
  const uint32_t stringCount = static_cast<uint32_t>(strings.size());

  // ---- Nodes and edges ----
  const uint32_t nodeCount = 1 + source.below(source.chance(32) ? 400 : 40);
  // Flat lists, one record after another. No edge names its owner: a node's edges begin after as
  // many as the nodes before it state, so one wrong edge count shifts the edges of the nodes that
  // follow.
  std::vector<uint32_t> nodes;
  std::vector<uint32_t> edges;
  // The flag is tested before chance(), so without it no byte is spent here. With 10 strings a bad
  // name is 10 to 13, or any 32-bit word.
  auto nameWord = [&]() {
    if ((flags & kBadNames) && source.chance(16))
      return source.chance(128) ? stringCount + source.below(4) : source.word();
    return source.below(stringCount);
  };
  auto targetWord = [&]() {
    // An edge names its target by position in the flat list: with 7 fields, node 3 is 21.
    const uint32_t target = source.below(nodeCount) * fieldsPerNode;
    if ((flags & kBadTargets) && source.chance(16)) {
      switch (source.below(3)) {
        // Falls inside a node, from its second word to its last: 22 to 27 for node 3.
        case 0: return target + 1 + source.below(fieldsPerNode - 1);
        // A multiple of the node size, but past the last node: with 40 nodes of 7 words, 280, 287
        // or 294.
        case 1: return nodeCount * fieldsPerNode + source.below(3) * fieldsPerNode;
        default: return source.word();
      }
    }
    return target;
  };
  uint32_t edgeTotal = 0;
  for (uint32_t ordinal = 0; ordinal < nodeCount; ++ordinal) {
    uint32_t type = source.below(static_cast<uint32_t>(nodeTypes.size()));
    if (ordinal == 0 && source.chance(192)) type = typeCode(nodeTypes, "synthetic");
    // Independent of the flags: about one node in 64 gets a code past the list, 15 to 17 with the
    // 15 default types.
    if (source.chance(4)) type = static_cast<uint32_t>(nodeTypes.size()) + source.below(3);
    // Odd ids that rise with the ordinal, node 3 having 7; the next line replaces some by small or
    // random numbers, which can repeat.
    uint32_t id = 2 * ordinal + 1;
    if (source.chance(24)) id = source.chance(128) ? source.below(16) : source.word();
    uint32_t selfSize = 0;
    switch (source.below(4)) {
      case 0: break;
      case 1: selfSize = source.below(100); break;
      case 2: selfSize = source.chance(64) ? 0xFFFFFFFFu : source.below(4096); break;
      default: selfSize = source.chance(32) ? source.word() : 16 * source.below(8); break;
    }
    const uint32_t edgeCount = source.below(ordinal == 0 ? 10 : 6);
    uint32_t statedEdgeCount = edgeCount;
    if ((flags & kBadEdgeCounts) && source.chance(16)) statedEdgeCount = edgeCount + 1 + source.below(2);
    // A braced list is evaluated from left to right, which fixes the order of the reads inside it;
    // the same calls as function arguments would have no such order.
    std::vector<uint32_t> words = {type, nameWord(), id, selfSize, statedEdgeCount, source.below(3), source.below(3)};
    // Cuts the seven words to six, or fills up with 0, to match the stated number of fields.
    words.resize(fieldsPerNode, 0);
    nodes.insert(nodes.end(), words.begin(), words.end());

    for (uint32_t edge = 0; edge < edgeCount; ++edge) {
      uint32_t edgeType = source.below(static_cast<uint32_t>(edgeTypes.size()));
      if (ordinal == 0 && source.chance(128)) edgeType = source.chance(128) ? shortcutType : elementType;
      if (source.chance(4)) edgeType = static_cast<uint32_t>(edgeTypes.size()) + source.below(3);
      // For these types the second word is an index, not a position in strings, so it is not held
      // below stringCount.
      const bool numbered = edgeType == elementType || edgeType == hiddenEdgeType;
      const uint32_t name = numbered ? (source.chance(16) ? source.word() : source.below(10)) : nameWord();
      std::vector<uint32_t> edgeWords = {edgeType, name, targetWord()};
      edgeWords.resize(fieldsPerEdge, 0);
      edges.insert(edges.end(), edgeWords.begin(), edgeWords.end());
      ++edgeTotal;
    }
  }
  // Adds one to fieldsPerNode - 1 words, so the list's length is no multiple of the node size.
  if ((flags & kPartialNode) && source.chance(128)) {
    for (uint32_t count = 1 + source.below(fieldsPerNode - 1), i = 0; i < count; ++i) nodes.push_back(source.below(4));
  }
  // These words are not added to edgeTotal, so the header leaves them out; at three fields an
  // edge, 3 of them make one more whole edge.
  if ((flags & kBadEdgeCounts) && source.chance(64)) {
    for (uint32_t count = 1 + source.below(4), i = 0; i < count; ++i) edges.push_back(source.below(4));
  }

  // ---- Samples ----
  std::vector<uint32_t> samples;
  // Never falls from one sample to the next, while the times are random numbers below 5000000 in
  // no order.
  uint32_t lastAssignedId = 0;
  for (uint32_t count = source.below(5), i = 0; i < count; ++i) {
    lastAssignedId += source.below(2 * nodeCount + 2);
    samples.push_back(source.word() % 5000000);
    samples.push_back((flags & kOddSamples) && source.chance(64) ? source.word() : lastAssignedId);
  }
  if ((flags & kOddSamples) && source.chance(64)) samples.push_back(source.word());

  // ---- The document ----
  uint32_t statedNodes = nodeCount;
  uint32_t statedEdges = edgeTotal;
  // A reader that reserved room by these counts could be asked for 4294967295 nodes.
  if ((flags & kLyingHeader) && source.chance(128)) {
    statedNodes = source.chance(128) ? 0xFFFFFFFFu : source.word();
    statedEdges = source.chance(128) ? 0xFFFFFFFFu : source.word();
  }
  const std::string meta = "\"meta\":{\"node_fields\":" + list(nodeFields) + ",\"node_types\":[" + list(nodeTypes) +
                           ",\"string\",\"number\"],\"edge_fields\":" + list(edgeFields) + ",\"edge_types\":[" +
                           list(edgeTypes) + ",\"string_or_number\",\"node\"],\"trace_function_info_fields\":" +
                           "[\"function_id\",\"name\",\"script_name\",\"script_id\",\"line\",\"column\"]," +
                           "\"trace_node_fields\":[\"id\",\"function_info_index\",\"count\",\"size\",\"children\"]," +
                           "\"sample_fields\":" + list(sampleFields) +
                           ",\"location_fields\":[\"object_index\",\"script_id\",\"line\",\"column\"]}";
  const std::string header = "\"snapshot\":{" + meta + ",\"node_count\":" + std::to_string(statedNodes) +
                             ",\"edge_count\":" + std::to_string(statedEdges) + ",\"trace_function_count\":0}";
  // The rotation by 1 + below(7) counts on there being eight sections: a turn by 1 puts the header
  // last, and 7 puts the strings first.
  std::vector<std::string> sections = {header,
                                       "\"nodes\":" + numbers(nodes),
                                       "\"edges\":" + numbers(edges),
                                       "\"trace_function_infos\":[]",
                                       "\"trace_tree\":[]",
                                       "\"samples\":" + numbers(samples),
                                       "\"locations\":[]",
                                       "\"strings\":" + list(strings)};
  // Mostly in the order V8 writes; sometimes the arrays come before the header.
  if (source.chance(32)) std::rotate(sections.begin(), sections.begin() + 1 + source.below(7), sections.end());

  GeneratedSnapshot generated;
  const uint32_t unknownAt = source.below(static_cast<uint32_t>(sections.size()) + 1);
  const std::string unknown = "\"x_" + std::to_string(source.below(100)) + "\":" + junk(source, 0);
  // Runs one round past the last section so that the unknown key can end the document; the break
  // keeps sections[position] in range.
  for (size_t position = 0; position <= sections.size(); ++position) {
    if (position == unknownAt) generated.jsonWithUnknownKey += (position ? "," : "") + unknown;
    if (position == sections.size()) break;
    generated.json += (position ? "," : "") + sections[position];
    // With unknownAt 0 the key already stands in front, so even the first section needs a comma.
    generated.jsonWithUnknownKey += (position || unknownAt == 0 ? "," : "") + sections[position];
  }
  generated.json = "{" + generated.json + "}";
  generated.jsonWithUnknownKey = "{" + generated.jsonWithUnknownKey + "}";
  return generated;
}

}  // namespace fuzz
}  // namespace ovrelin

#endif  // OVRELIN_TEST_FUZZ_STRUCTURED_SNAPSHOT_H_
