// The plain streaming reader: what it stores, the shape checks with their
// exact messages and diagnostics, RapidJSON's errors and offsets, and the
// block input stream, which must behave like RapidJSON's IStreamWrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/istreamwrapper.h>
#include <rapidjson/reader.h>

#include "parser/block_input_stream.h"
#include "parser/plain_number_scan.h"
#include "parser/rapidjson_saxparser.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "parser/rapidjson_saxparser_zlib.h"
#include "reader_support.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace parser {
namespace {

// Feeds JSON text to the snapshot readers and checks the stored record, or the exact message,
// offset and diagnostics of a refusal. Most tests start from one small complete document, which
// they edit, cut or thin out, and compare whole records through a text dump. A second group drives
// the block input stream directly and uses RapidJSON's own stream wrapper as its reference. The
// last group holds the plain number scan to the same results as number-by-number parsing, first in
// one piece and then split over threads.
std::string parserError(const std::string& text, uint64_t offset) {
  return "A parser error occurred, this could be due to incomplete JSON or an invalid archive.\nError: [ " + text +
         " ]\nThe error occured at file offset: " + std::to_string(offset);
}

// RapidJSON's own English wording, compared as exact text, so a change of wording in the library
// would fail these tests.
const char kRootNotSingular[] = "The document root must not be followed by other values.";
const char kMissCommaOrBracket[] = "Missing a comma or ']' after an array element.";

using Parse = testing::ReaderParse<RapidJsonSaxSnapshot>;

// A maxStringLength of 0 means no limit.
Parse run(const std::string& json, uint32_t maxStringLength = 0) {
  std::istringstream input(json);
  return testing::runReader<RapidJsonSaxSnapshot>(input, maxStringLength);
}

// The whole record as text, so two parses can be compared in one line.
std::string describe(const Snapshot& s) {
  std::ostringstream out;
  // A missing list prints as <null> and an empty one as a bare name and colon, so a section that
  // was not read cannot pass for one that was read and found empty.
  auto numbers = [&out](const char* name, const std::vector<uint32_t>* list) {
    out << name << ":";
    if (list == nullptr) {
      out << " <null>\n";
      return;
    }
    for (uint32_t n : *list) out << " " << n;
    out << "\n";
  };
  auto texts = [&out](const char* name, const StringList* list) {
    out << name << ":";
    if (list == nullptr) {
      out << " <null>\n";
      return;
    }
    for (const char* text : *list) out << " [" << text << "]";
    out << "\n";
  };
  numbers("edges", s.edges.get());
  numbers("nodes", s.nodes.get());
  numbers("samples", s.samples.get());
  texts("strings", s.strings.get());
  numbers("traceFunctionInfos", s.traceFunctionInfos.get());
  out << "counts: " << s.nodeCount << " " << s.edgeCount << " " << s.traceFunctionCount << "\n";
  texts("nodeFields", s.nodeFields.get());
  // The pair itself may be null as well as the lists in it, so it is tested before either half is
  // reached.
  texts("nodeTypes.first", s.metaNodeTypes ? s.metaNodeTypes->first.get() : nullptr);
  texts("nodeTypes.second", s.metaNodeTypes ? s.metaNodeTypes->second.get() : nullptr);
  texts("edgeFields", s.edgeFields.get());
  texts("edgeTypes.first", s.metaEdgeTypes ? s.metaEdgeTypes->first.get() : nullptr);
  texts("edgeTypes.second", s.metaEdgeTypes ? s.metaEdgeTypes->second.get() : nullptr);
  texts("traceFunctionInfoFields", s.traceFunctionInfoFields.get());
  texts("traceNodeFields", s.traceNodeFields.get());
  texts("sampleFields", s.sampleFields.get());
  return out.str();
}

std::vector<std::string> textsOf(const StringList& list) { return std::vector<std::string>(list.begin(), list.end()); }

using Entries = std::vector<std::pair<std::string, std::string>>;

// Takes the entries by value because reversing works on its own copy. The values are finished JSON
// and go in as they are, so only the order of keys changes, not that of array elements.
std::string object(Entries entries, const std::set<std::string>& omit, bool reversed) {
  if (reversed) std::reverse(entries.begin(), entries.end());
  std::string out = "{";
  for (const auto& entry : entries) {
    if (omit.count(entry.first)) continue;
    // Tests whether anything follows the opening brace instead of counting entries: when the first
    // entry is omitted, the next one must not get a leading comma.
    if (out.size() > 1) out += ",";
    out += "\"" + entry.first + "\":" + entry.second;
  }
  return out + "}";
}

// A small document with every section the reader knows. `omit` drops
// sections by key at any level; `reversed` writes every object's keys in
// the opposite order.
std::string document(const std::set<std::string>& omit = {}, bool reversed = false) {
  const Entries meta = {
      {"node_fields", R"(["type","name","id","self_size","edge_count","trace_node_id"])"},
      {"node_types", R"([["hidden","object"],"string","number"])"},
      {"edge_fields", R"(["type","name_or_index","to_node"])"},
      {"edge_types", R"([["element","property"],"string_or_number","node"])"},
      {"trace_function_info_fields", R"(["function_id","name","script_name","script_id","line","column"])"},
      {"trace_node_fields", R"(["id","function_info_index","count","size","children"])"},
      {"sample_fields", R"(["timestamp_us","last_assigned_id"])"},
      {"location_fields", R"(["object_index","script_id","line","column"])"},
  };
  // The inner objects are built with the same `omit` and `reversed`, which is how both reach every
  // level. Omitting "meta" takes all its field lists along, and omitting "snapshot" takes the
  // counts as well.
  const Entries snapshot = {
      {"meta", object(meta, omit, reversed)},
      {"node_count", "2"},
      {"edge_count", "1"},
      {"trace_function_count", "1"},
  };
  // Two nodes of six numbers each and one edge of three. The first node has an edge count of 1,
  // and the edge ends in 6, the index where the second node starts.
  const Entries root = {
      {"snapshot", object(snapshot, omit, reversed)},
      {"nodes", "[0,0,1,0,1,0,1,1,3,16,0,0]"},
      {"edges", "[2,2,6]"},
      {"trace_function_infos", "[0,1,2,3,4,5]"},
      {"trace_tree", "[]"},
      {"samples", "[100,3]"},
      {"locations", "[3,1,2,3]"},
      {"strings", R"(["","Object","x"])"},
  };
  return object(root, omit, reversed);
}

TEST(SnapshotReader, StoresEverySection) {
  Parse r = run(document());
  ASSERT_FALSE(r.failed()) << r.message();
  // Nothing may be printed even though "trace_tree" and "locations" are read without being kept in
  // the lists checked here.
  EXPECT_EQ(r.diagnostics, "");
  const Snapshot& s = r.record();
  EXPECT_EQ(*s.nodes, (std::vector<uint32_t>{0, 0, 1, 0, 1, 0, 1, 1, 3, 16, 0, 0}));
  EXPECT_EQ(*s.edges, (std::vector<uint32_t>{2, 2, 6}));
  EXPECT_EQ(*s.traceFunctionInfos, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(*s.samples, (std::vector<uint32_t>{100, 3}));
  EXPECT_EQ(textsOf(*s.strings), (std::vector<std::string>{"", "Object", "x"}));
  EXPECT_EQ(s.nodeCount, 2u);
  EXPECT_EQ(s.edgeCount, 1u);
  EXPECT_EQ(s.traceFunctionCount, 1u);
  EXPECT_EQ(textsOf(*s.nodeFields),
            (std::vector<std::string>{"type", "name", "id", "self_size", "edge_count", "trace_node_id"}));
  EXPECT_EQ(textsOf(*s.metaNodeTypes->first), (std::vector<std::string>{"hidden", "object"}));
  EXPECT_EQ(textsOf(*s.metaNodeTypes->second), (std::vector<std::string>{"string", "number"}));
  EXPECT_EQ(textsOf(*s.edgeFields), (std::vector<std::string>{"type", "name_or_index", "to_node"}));
  EXPECT_EQ(textsOf(*s.metaEdgeTypes->first), (std::vector<std::string>{"element", "property"}));
  EXPECT_EQ(textsOf(*s.metaEdgeTypes->second), (std::vector<std::string>{"string_or_number", "node"}));
  EXPECT_EQ(textsOf(*s.traceFunctionInfoFields),
            (std::vector<std::string>{"function_id", "name", "script_name", "script_id", "line", "column"}));
  EXPECT_EQ(textsOf(*s.traceNodeFields),
            (std::vector<std::string>{"id", "function_info_index", "count", "size", "children"}));
  EXPECT_EQ(textsOf(*s.sampleFields), (std::vector<std::string>{"timestamp_us", "last_assigned_id"}));
}

TEST(SnapshotReader, KeyOrderDoesNotMatter) {
  Parse forward = run(document());
  // Reversed, the strings come first and the snapshot with its meta last, so the reader cannot
  // rely on having seen the field lists before the data.
  Parse backward = run(document({}, true));
  ASSERT_FALSE(forward.failed()) << forward.message();
  ASSERT_FALSE(backward.failed()) << backward.message();
  EXPECT_EQ(describe(backward.record()), describe(forward.record()));
}

// "locations" and "location_fields" leave no trace; the counts, "trace_tree"
// and the locations are optional.
TEST(SnapshotReader, OptionalSectionsMayBeLeftOut) {
  Parse full = run(document());
  Parse lean =
      run(document({"node_count", "edge_count", "trace_function_count", "trace_tree", "locations", "location_fields"}));
  ASSERT_FALSE(full.failed()) << full.message();
  ASSERT_FALSE(lean.failed()) << lean.message();
  EXPECT_EQ(lean.record().nodeCount, 0u);
  EXPECT_EQ(lean.record().edgeCount, 0u);
  EXPECT_EQ(lean.record().traceFunctionCount, 0u);
  std::string expected = describe(full.record());
  // The counts are the one difference allowed. The replaced text is 13 characters long, and find
  // must hit it, so the layout of describe's counts line has to stay as it is.
  expected.replace(expected.find("counts: 2 1 1"), 13, "counts: 0 0 0");
  EXPECT_EQ(describe(lean.record()), expected);
}

TEST(SnapshotReader, EmptyArraysGiveEmptyLists) {
  const std::string json =
      R"({"snapshot":{"meta":{"node_fields":[],"node_types":[],"edge_fields":[],"edge_types":[[]],)"
      R"("trace_function_info_fields":[],"trace_node_fields":[],"sample_fields":[]}},)"
      R"("nodes":[],"edges":[],"trace_function_infos":[],"samples":[],"strings":[]})";
  // Both shapes of an empty type list are tried: node_types has no nested array at all, edge_types
  // has an empty one. Either way both halves must exist and be empty, not null.
  Parse r = run(json);
  ASSERT_FALSE(r.failed()) << r.message();
  EXPECT_EQ(describe(r.record()),
            "edges:\nnodes:\nsamples:\nstrings:\ntraceFunctionInfos:\ncounts: 0 0 0\nnodeFields:\n"
            "nodeTypes.first:\nnodeTypes.second:\nedgeFields:\nedgeTypes.first:\nedgeTypes.second:\n"
            "traceFunctionInfoFields:\ntraceNodeFields:\nsampleFields:\n");
}

// Strings of the nested array are the type names; those beside it, before
// or after, are the other field types.
TEST(SnapshotReader, NestedTypeNamesGoToFirstTheRestToSecond) {
  std::string json = document();
  const std::string nodeTypes = R"([["hidden","object"],"string","number"])";
  json.replace(json.find(nodeTypes), nodeTypes.size(), R"(["a",["b","c"],"d"])");
  const std::string edgeTypes = R"([["element","property"],"string_or_number","node"])";
  // With no nested array the list of type names must still be created, empty, while both strings
  // go to the second list.
  json.replace(json.find(edgeTypes), edgeTypes.size(), R"(["e","f"])");
  Parse r = run(json);
  ASSERT_FALSE(r.failed()) << r.message();
  EXPECT_EQ(textsOf(*r.record().metaNodeTypes->first), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(textsOf(*r.record().metaNodeTypes->second), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(textsOf(*r.record().metaEdgeTypes->first), (std::vector<std::string>{}));
  EXPECT_EQ(textsOf(*r.record().metaEdgeTypes->second), (std::vector<std::string>{"e", "f"}));
}

// An escaped NUL ends every stored text; the length limit applies to
// "strings" entries only and counts bytes, so it may split a character.
TEST(SnapshotReader, StringLimitAndEscapedNul) {
  std::string json = document();
  const std::string strings = R"(["","Object","x"])";
  json.replace(json.find(strings), strings.size(),
               "[\"abcdef\",\"ab\",\"ab\\u0000cdef\",\"\\u00e9\\u00e9\",\"\\u0000x\"]");
  const std::string nodeFields = R"(["type","name",)";
  json.replace(json.find(nodeFields), nodeFields.size(), R"(["typeof","na\u0000me",)");

  const std::vector<std::string> whole = {"abcdef", "ab", "ab", "\xC3\xA9\xC3\xA9", ""};
  // The fourth string is two characters of two bytes each, C3 A9 C3 A9. Three bytes keep the first
  // character and half of the second. "ab" is already shorter than the limit once its NUL has
  // ended it.
  const std::vector<std::string> cut = {"abc", "ab", "ab", "\xC3\xA9\xC3", ""};
  for (uint32_t limit : {0u, 3u}) {
    SCOPED_TRACE("maxStringLength " + std::to_string(limit));
    Parse r = run(json, limit);
    ASSERT_FALSE(r.failed()) << r.message();
    EXPECT_EQ(textsOf(*r.record().strings), limit == 0 ? whole : cut);
    EXPECT_EQ(textsOf(*r.record().nodeFields),
              (std::vector<std::string>{"typeof", "na", "id", "self_size", "edge_count", "trace_node_id"}));
  }
}

// Numbers need no array around them; "trace_tree" may hold empty arrays;
// counts take the whole 32-bit range, even when far more than the input
// could hold.
TEST(SnapshotReader, AcceptedOddities) {
  std::string json = document();
  // The bare 7 and the array share a key, and both land in the same list in reading order, so 7
  // comes first.
  json.replace(json.find(R"("nodes":[)"), 9, R"("nodes":7,"nodes":[)");
  json.replace(json.find(R"("trace_tree":[])"), 15, R"("trace_tree":[[],[]])");
  // A count is stored as given and must not decide alone how much memory is taken: one 32-bit
  // number for each of 4294967295 nodes would be about 16 GiB.
  json.replace(json.find(R"("node_count":2)"), 14, R"("node_count":4294967295)");
  json.replace(json.find(R"("edge_count":1)"), 14, R"("edge_count":4294967295)");
  Parse r = run(json);
  ASSERT_FALSE(r.failed()) << r.message();
  EXPECT_EQ(*r.record().nodes, (std::vector<uint32_t>{7, 0, 0, 1, 0, 1, 0, 1, 1, 3, 16, 0, 0}));
  EXPECT_EQ(r.record().nodeCount, 4294967295u);
  EXPECT_EQ(r.record().edgeCount, 4294967295u);
}

// White space after the root is fine, and a NUL byte ends the input.
TEST(SnapshotReader, InputEndsAtNulByte) {
  // The length is passed with the second text because a plain C string would end at its leading
  // NUL and leave an empty tail.
  for (const std::string& tail : {std::string(" \n\t\r"), std::string("\0 garbage", 9)}) {
    Parse r = run(document() + tail);
    EXPECT_FALSE(r.failed()) << r.message();
    EXPECT_EQ(r.diagnostics, "");
  }
}

// Read as the host programs read, a NUL byte after the document is refused
// like any other trailing byte, where it stands, plain or gzip, strict or
// lenient; white space still ends a document.
TEST(SnapshotReader, CheckedInputRefusesANulAfterTheDocument) {
  const std::string good = document();
  // Generic, because it is handed to three reader classes that differ in type but share this
  // setter.
  const auto checked = [](auto& reader) { reader.setCheckedInput(true); };
  for (const std::string& tail :
       {std::string("\0 garbage", 9), std::string("\0", 1), std::string(" \n\0", 3), std::string(" \n\t\r")}) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    const size_t nul = tail.find('\0');
    // The error points at the NUL itself, not at the white space before it: for a tail of space,
    // line feed and NUL it is two past the end of the document. A tail without a NUL expects no
    // message.
    const std::string expected = nul == std::string::npos ? "" : parserError(kRootNotSingular, good.size() + nul);
    std::istringstream plain(good + tail);
    EXPECT_EQ(testing::runConfiguredReader<RapidJsonSaxSnapshot>(plain, 0, checked).message(), expected);
    std::istringstream lenient(good + tail);
    EXPECT_EQ(testing::runConfiguredReader<RapidJsonSaxSnapshotLenient>(lenient, 0, checked).message(), expected);
    // The expected offset is the same as for plain text, so it counts unpacked bytes, not bytes of
    // the archive.
    std::istringstream gzip(testing::zlibGzip(good + tail));
    EXPECT_EQ(testing::runConfiguredReader<RapidJsonSaxSnapshotZlib>(gzip, 0, checked).message(), expected);
  }
}

TEST(SnapshotReader, NodeStyleDocumentFromBuilder) {
  ovrelin::testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0);
  // The builder gives out ids 1 and 3 when none are passed, which are the third numbers of the two
  // node rows checked below.
  const uint32_t window = b.node("object", "Window", 24);
  b.edge(root, "shortcut", "window", window).samples({5, 2});
  const std::string json = b.json();

  ovrelin::testing::Parsed parsed = ovrelin::testing::parseJson(json);
  ASSERT_FALSE(parsed.failed) << parsed.message;
  const Snapshot& s = *parsed.record;
  // The edge name is the first string the builder was given.
  EXPECT_EQ(*s.nodes, (std::vector<uint32_t>{9, 1, 1, 0, 1, 0, 0, 3, 2, 3, 24, 0, 0, 0}));
  // The edge is named by string 0, "window", and ends in 7: the window has ordinal 1 and each node
  // takes seven numbers.
  EXPECT_EQ(*s.edges, (std::vector<uint32_t>{5, 0, 7}));
  EXPECT_EQ(*s.samples, (std::vector<uint32_t>{5, 2}));
  EXPECT_EQ(textsOf(*s.strings), (std::vector<std::string>{"window", "", "Window"}));
  EXPECT_EQ(s.nodeCount, 2u);
  EXPECT_EQ(s.edgeCount, 1u);
  EXPECT_EQ(s.nodeFields->size(), 7u);
  EXPECT_EQ(s.metaNodeTypes->first->size(), 15u);
  EXPECT_EQ(textsOf(*s.metaNodeTypes->second),
            (std::vector<std::string>{"string", "number", "number", "number", "number", "number"}));
  EXPECT_EQ(textsOf(*s.metaEdgeTypes->second), (std::vector<std::string>{"string_or_number", "node"}));
  EXPECT_EQ(s.traceFunctionInfos->size(), 0u);
}

// ---- Malformed documents ----

struct Rejected {
  // Becomes part of the test's name through the suite below, so it must be unique and made of
  // letters, digits and underscores.
  std::string name;
  std::string json;
  std::string message;
  // What the reader prints beside its message; empty means that nothing may be printed.
  std::string diagnostics;
};

// Found by GoogleTest through the argument's namespace. Without it a failing case would be shown
// as raw bytes instead of its name.
void PrintTo(const Rejected& c, std::ostream* out) { *out << c.name; }

std::vector<Rejected> rejectedDocuments() {
  const std::string good = document();
  // The 12 covers `"nodes":[` with its nine characters and `0,0` with three. Cutting there leaves
  // a number with nothing after it. Cutting one byte later leaves a comma with no value, which is
  // a different error one offset on.
  const size_t nodesAt = good.find(R"("nodes":[0,0,1)") + 12;  // just after "nodes":[0,0
  const std::string unknownKey = "Snapshot JSON parser: encountered unknown key";
  const std::string unexpectedUint = "Snapshot JSON parser: encountered unexpected Uint property";
  // Offsets count from 0 and point at the first byte that cannot be read. In `{"nodes":{}} x` the
  // document takes 12 bytes and the space is skipped, so the error is at 13. In the NUL row,
  // `{"nodes":[1` takes 11 bytes and the NUL stands at 11. Failed checks carry no offset: their
  // message is the check's own text.
  return {
      // Arrays under keys that hold no array; the parse stops at the array.
      {"TopLevelArray", "[]", "Unknown array", "Unknown array root\n"},
      {"ArrayForSnapshot", R"({"snapshot":[]})", "Unknown array", "Unknown array snapshot\n"},
      {"ArrayForMeta", R"({"snapshot":{"meta":[1]}})", "Unknown array", "Unknown array meta\n"},
      {"ArrayForCount", R"({"snapshot":{"edge_count":[1]}})", "Unknown array", "Unknown array edge_count\n"},
      {"DoubleNestedArray", R"({"nodes":[[[1]]]})", "Snapshot JSON parser: encountered double nested array in meta",
       ""},

      // Object nesting. When several checks of one event fail, the last wins.
      {"SnapshotOutsideRoot", R"({"nodes":{},"snapshot":{}})",
       "Snapshot JSON parser: encountered snapshot outside root", ""},
      {"NestedSnapshot", R"({"snapshot":{"snapshot":{}}})", "Snapshot JSON parser: encountered nested snapshot", ""},
      {"SnapshotInsideMeta", R"({"snapshot":{"meta":{"snapshot":{}}}})",
       "Snapshot JSON parser: encountered snapshot inside meta", ""},
      {"MetaOutsideSnapshot", R"({"meta":{}})", "Snapshot JSON parser: encountered meta outside snapshot", ""},
      {"MetaOutsideRootAndSnapshot", R"({"nodes":{},"meta":{}})",
       "Snapshot JSON parser: encountered meta outside snapshot", ""},
      {"NestedMeta", R"({"snapshot":{"meta":{"meta":{}}}})", "Snapshot JSON parser: encountered nested meta", ""},
      {"ExitPastRoot", R"({"nodes":{}})", "Snapsthot JSON parser: cannot exit past the root object", ""},
      {"ObjectInTraceTree", R"({"trace_tree":[{}]})", "Snapsthot JSON parser: cannot exit past the root object", ""},

      // Numbers.
      {"NodeCountOutsideSnapshot", R"({"node_count":1})",
       "Snapshot JSON parser: encountered node_count outside snapshot", ""},
      {"EdgeCountOutsideSnapshot", R"({"edge_count":1})",
       "Snapshot JSON parser: encountered edge_count outside snapshot", ""},
      {"TraceFunctionCountOutsideSnapshot", R"({"trace_function_count":1})",
       "Snapshot JSON parser: encountered trace_function_count outside snapshot", ""},
      // Closing "meta" and then "snapshot" leaves the snapshot.
      {"CountAfterSnapshotClosed", R"({"snapshot":{"meta":{}},"edge_count":1})",
       "Snapshot JSON parser: encountered edge_count outside snapshot", ""},
      {"UintForSnapshot", R"({"snapshot":5})", unexpectedUint, "Snapshot Property: snapshot should have no Uint.\n"},
      {"UintInTraceTree", R"({"trace_tree":[1,2]})", unexpectedUint,
       "Snapshot Property: trace_tree should have no Uint.\n"},
      {"UintInFieldNames", R"({"snapshot":{"meta":{"node_fields":[0]}}})", unexpectedUint,
       "Snapshot Property: node_fields should have no Uint.\n"},
      {"RootUint", "5", unexpectedUint, "Snapshot Property: root should have no Uint.\n"},

      // Strings.
      {"StringOutsideArray", R"({"strings":"a"})", "Snapshot JSON parser: encountered string outside of an array", ""},
      {"StringInNodes", R"({"nodes":["a"]})", "Snapshot Property: nodes should have no String.\n", ""},
      {"StringInTraceTree", R"({"trace_tree":[["a"]]})", "Snapshot Property: trace_tree should have no String.\n", ""},
      {"RootString", R"("a")", "Snapshot Property: root should have no String.\n", ""},

      // Values the reader has no place for; the first one stops the parse.
      {"Null", R"({"nodes":[null,1.5]})", unknownKey, "Don't know how to handle: null for key: nodes\n"},
      {"True", R"({"nodes":[true]})", unknownKey, "Don't know how to handle: bool for key: nodes\n"},
      {"False", R"({"samples":[false]})", unknownKey, "Don't know how to handle: bool for key: samples\n"},
      {"Negative", R"({"nodes":[-1]})", unknownKey, "Don't know how to handle: int for key: nodes\n"},
      {"Uint64", R"({"edges":[4294967296]})", unknownKey, "Don't know how to handle: uint64 for key: edges\n"},
      {"Int64", R"({"nodes":[-2147483649]})", unknownKey, "Don't know how to handle: int64 for key: nodes\n"},
      {"Double", R"({"nodes":[1.5,null]})", unknownKey, "Don't know how to handle: double for key: nodes\n"},
      {"Exponent", R"({"nodes":[1e2]})", unknownKey, "Don't know how to handle: double for key: nodes\n"},
      {"RootNull", "null", unknownKey, "Don't know how to handle: null for key: root\n"},

      // Keys.
      {"UnknownKey", R"({"snapshot":{"title":[1]}})", unknownKey, "Unknown key [title]\n"},
      {"KeysAreCaseSensitive", R"({"Nodes":[]})", unknownKey, "Unknown key [Nodes]\n"},
      // Printed as %s prints it: up to the NUL, then the bracket and the line end.
      {"UnknownKeyWithNul", R"({"ti\u0000tle":[1]})", unknownKey, "Unknown key [ti]\n"},

      // A failed check ends the parse before later malformed text is read ...
      {"CheckBeforeLaterParseError", R"({"nodes":[true] x)", unknownKey,
       "Don't know how to handle: bool for key: nodes\n"},
      // ... but text after the root is found before the root's last event
      // reaches the checks.
      {"ExitPastRootThenText", R"({"nodes":{}} x)", parserError(kRootNotSingular, 13), ""},
      {"RootUintThenAnother", "5 6", parserError(kRootNotSingular, 2), ""},
      {"RootNullThenText", "null,", parserError(kRootNotSingular, 4), ""},
      {"TextAfterGoodDocument", good + " x", parserError(kRootNotSingular, good.size() + 1), ""},
      {"SecondDocument", good + good, parserError(kRootNotSingular, good.size()), ""},

      // Broken JSON.
      {"Empty", "", parserError("The document is empty.", 0), ""},
      {"WhiteSpaceOnly", " \n\t ", parserError("The document is empty.", 4), ""},
      {"CutInNodes", good.substr(0, nodesAt), parserError(kMissCommaOrBracket, nodesAt), ""},
      {"CutAfterCommaInNodes", good.substr(0, nodesAt + 1), parserError("Invalid value.", nodesAt + 1), ""},
      {"NulInNodes", std::string("{\"nodes\":[1\0,2]}", 16), parserError(kMissCommaOrBracket, 11), ""},
      {"CutInKey", R"({"snapshot":{"me)", parserError("Missing a closing quotation mark in string.", 16), ""},
      {"BadLiteral", R"({"nodes":[tru]})", parserError("Invalid value.", 13), ""},
      {"BadEscape", R"({"strings":["a\x"]})", parserError("Invalid escape character in string.", 14), ""},
  };
}

class RejectedDocument : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedDocument, MessageAndDiagnostics) {
  const Rejected& c = GetParam();
  Parse r = run(c.json);
  // Fatal, because the message of an accepted document would say nothing about the refusal.
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.message(), c.message);
  EXPECT_EQ(r.diagnostics, c.diagnostics);
}

// Gives each row its own test, so one wrong message does not hide the others and a single case can
// be run by name.
INSTANTIATE_TEST_SUITE_P(SnapshotReader, RejectedDocument, ::testing::ValuesIn(rejectedDocuments()),
                         [](const ::testing::TestParamInfo<Rejected>& info) { return info.param.name; });

// The first missing section in a fixed order is reported: each row is tried
// alone and together with all the rows after it.
TEST(SnapshotReader, MissingSections) {
  // The order of the rows is part of the expectation. It is the order in which the reader looks
  // for missing sections, not the order of keys in the document: edges are asked for before nodes.
  const std::vector<std::pair<std::string, std::string>> sections = {
      {"snapshot", "snapshot node"},
      {"meta", "meta node"},
      {"edges", "edges"},
      {"nodes", "nodes"},
      {"samples", "samples"},
      {"strings", "strings"},
      {"trace_function_infos", "traceFunctionInfos"},
      {"node_fields", "nodeFields"},
      {"node_types", "metaNodeTypes"},
      {"edge_fields", "edgeFields"},
      {"edge_types", "metaEdgeTypes"},
      {"trace_function_info_fields", "traceFunctionInfoFields"},
      {"trace_node_fields", "traceNodeFields"},
      {"sample_fields", "sampleFields"},
  };
  for (size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE(sections[i].first);
    const std::string expected = "Supplied snapshot is missing " + sections[i].second;
    std::set<std::string> fromHere;
    // Holds this section and all later ones. If the reader looked for a later one first, the
    // message would name that one, so passing at every i fixes the whole order.
    for (size_t j = i; j < sections.size(); ++j) fromHere.insert(sections[j].first);
    for (const auto& omit : {std::set<std::string>{sections[i].first}, fromHere}) {
      Parse r = run(document(omit));
      ASSERT_TRUE(r.failed());
      EXPECT_EQ(r.message(), expected);
      EXPECT_EQ(r.diagnostics, "");
    }
  }
  Parse empty = run("{}");
  EXPECT_EQ(empty.message(), "Supplied snapshot is missing snapshot node");
}

// What was stored before a failure stays with the reader, which the caller
// still owns and deletes.
TEST(SnapshotReader, FailedParseLeavesTheReaderToTheCaller) {
  // The failure comes at `true`, after the nodes are complete and one sample is in, so both a
  // finished and a half-filled list can be looked at.
  Parse r = run(R"({"nodes":[1,2],"samples":[3,true]})");
  ASSERT_TRUE(r.failed());
  ASSERT_NE(r.failedReader, nullptr);
  // Read through the failed reader, since a refused parse has no finished record.
  EXPECT_EQ(*r.failedReader->nodes, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(*r.failedReader->samples, (std::vector<uint32_t>{3}));
}

// ---- Reading through blocks ----

// Digest of the events a parse delivers, to compare two input streams.
class EventDigest {
 public:
  // Each kind of event has its own tag, so a 1 delivered as Int instead of Uint changes the digest
  // although its text is the same. Each callback returns true, which tells RapidJSON to go on.
  bool Null() { return add('n', ""); }
  bool Bool(bool b) { return add('b', b ? "1" : "0"); }
  bool Int(int i) { return add('i', std::to_string(i)); }
  bool Uint(unsigned u) { return add('u', std::to_string(u)); }
  bool Int64(int64_t i) { return add('I', std::to_string(i)); }
  bool Uint64(uint64_t u) { return add('U', std::to_string(u)); }
  bool Double(double d) { return add('d', std::to_string(d)); }
  // Completes RapidJSON's handler interface. It is called only when numbers are parsed as strings,
  // a flag parseEvents does not set.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return add('r', std::string(text, length)); }
  // Built from the length and not as a C string, because an escaped NUL may stand inside the text
  // and must count.
  bool String(const char* text, rapidjson::SizeType length, bool) { return add('s', std::string(text, length)); }
  bool StartObject() { return add('{', ""); }
  bool Key(const char* text, rapidjson::SizeType length, bool) { return add('k', std::string(text, length)); }
  bool EndObject(rapidjson::SizeType count) { return add('}', std::to_string(count)); }
  bool StartArray() { return add('[', ""); }
  bool EndArray(rapidjson::SizeType count) { return add(']', std::to_string(count)); }

  size_t events = 0;
  uint64_t hash = 14695981039346656037ull;

 private:
  bool add(char tag, const std::string& text) {
    ++events;
    // The closing byte marks where an event ends. Without it the strings "a" and "b" would feed
    // "sasb", the same as the one string "asb". The cast stops bytes above 127 from being
    // sign-extended into the upper bits of the hash.
    for (char c : tag + text + '\x01') hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return true;
  }
};

// The outcome of one parse. Events and hash cover what was delivered before an error too, so two
// streams that fail at the same place after different events still compare unequal.
struct Events {
  rapidjson::ParseErrorCode code;
  size_t offset;
  size_t events;
  uint64_t hash;
  bool operator==(const Events& o) const {
    return code == o.code && offset == o.offset && events == o.events && hash == o.hash;
  }
};

// Lets a failed comparison show the error text and offset of both sides.
std::ostream& operator<<(std::ostream& out, const Events& o) {
  return out << "{" << rapidjson::GetParseError_En(o.code) << " at " << o.offset << ", " << o.events << " events, hash "
             << o.hash << "}";
}

// Works with any type that models RapidJSON's input stream, so both streams run through the same
// parser settings. The iterative flag keeps nesting on the parser's own stack instead of
// recursing. The returned values follow the field order of Events.
template <typename Stream>
Events parseEvents(Stream& stream) {
  rapidjson::Reader reader;
  EventDigest digest;
  reader.Parse<rapidjson::kParseIterativeFlag>(stream, digest);
  return {reader.GetParseErrorCode(), reader.GetErrorOffset(), digest.events, digest.hash};
}

constexpr size_t kBlock = 64 * 1024;  // the reader's block size

// `head`, then filler inside an array so that `tail` starts at `at`.
std::string placedAt(size_t at, const std::string& tail) {
  std::string text = "[";
  // Pairs of "1," move in steps of two, so an odd distance is first made even with the three
  // characters of "11,". For `at` 10 the distance from 1 is 9: "11," leads to 4 and three pairs to
  // 10. `at` must be 1 or at least 3, as there is no way to land on 2.
  if ((at - text.size()) % 2 == 1) text += "11,";
  while (text.size() < at) text += "1,";
  return text + tail;
}

// `"` + letters so that `tail` starts at `at`.
std::string inStringAt(size_t at, const std::string& tail) { return "\"" + std::string(at - 1, 'a') + tail; }

std::vector<std::pair<std::string, std::string>> streamCases() {
  using namespace std::string_literals;
  // Each pair is a label for the trace and the text to parse. Texts with a NUL inside use the `s`
  // suffix, which keeps the literal's full length.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"white space", " \t\r\n "},
      {"object", R"({"a":[1,-2,3.5,true,false,null,"x\u00e9\n"],"b":{}})"},
      {"object then space", "{\"a\":1}  \n"},
      {"cut object", R"({"a":1)"},
      {"cut before colon", R"({"a")"},
      {"cut after colon", R"({"a":)"},
      {"open brace", "{"},
      {"cut array", "[1,2"},
      {"cut after comma", "[1,"},
      {"open bracket", "["},
      {"cut string", R"(["abc)"},
      {"cut escape", R"(["ab\u12)"},
      {"cut minus", "-"},
      {"cut fraction", "[1."},
      {"cut exponent", "[1e+"},
      {"bad literal", "tru"},
      {"bad literal in array", "[fals]"},
      {"bad null", "[nul]"},
      {"bad escape", R"(["\x"])"},
      {"bad hex", R"(["\u12G4"])"},
      {"lone surrogate", R"(["\uD800"])"},
      {"control character", "[\"a\x01\"]"},
      {"number too big", "[1e400]"},
      {"missing colon", R"({"a" 1})"},
      {"missing name", "{1:2}"},
      {"trailing comma", "[1,]"},
      {"NUL in array", "[1,\0 2]"s},
      {"NUL in string", "[\"ab\0cd\"]"s},
      {"NUL after root", "{}\0{"s},
      {"NUL first", "\0[]"s},
      {"text after root", "{} x"},
      {"two roots", "[] []"},
      {"scalar then scalar", "5 6"},
  };
  // Around the first block boundary and well past it.
  for (size_t at : {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 17}) {
    const std::string where = " at " + std::to_string(at);
    cases.push_back({"bad value" + where, placedAt(at, "x]")});
    cases.push_back({"NUL" + where, placedAt(at, "\0]"s)});
    cases.push_back({"good" + where, placedAt(at, "1]")});
    cases.push_back({"cut" + where, placedAt(at, "1")});
    cases.push_back({"bad escape" + where, inStringAt(at, "\\q\"")});
    // The escape is six characters long, so starting at kBlock - 1 it leaves its backslash in one
    // block and the rest in the next. The stream has to refill in the middle of it.
    cases.push_back({"split escape" + where, inStringAt(at, "\\u00e9\"")});
    cases.push_back({"text after root" + where, std::string(at, ' ') + "[] x"});
  }
  // The one digit fills the last byte of the block, so the end of the input is found by a refill
  // that brings nothing.
  cases.push_back({"cut exactly at block end", placedAt(kBlock - 1, "1")});
  cases.push_back({"white space up to block end", std::string(kBlock, ' ')});
  return cases;
}

// RapidJSON's own stream wrapper is the reference: the same events, the
// same error and the same offset, at every block size.
TEST(BlockInputStream, BehavesLikeIStreamWrapper) {
  for (const auto& c : streamCases()) {
    SCOPED_TRACE(c.first);
    std::istringstream reference(c.second);
    rapidjson::IStreamWrapper wrapper(reference);
    const Events expected = parseEvents(wrapper);
    // Small blocks force refills inside tokens: with 4 bytes even `false` cannot fit in one block.
    // The full size is where the cases around kBlock matter.
    for (size_t capacity : {size_t{4}, size_t{7}, kBlock}) {
      SCOPED_TRACE("block of " + std::to_string(capacity));
      // A parse uses up its input, so each capacity reads the text from a new stream.
      std::istringstream input(c.second);
      std::vector<char> buffer(capacity);
      // Reads the string stream's buffer directly and works in memory it does not own. Both are
      // declared before it and so outlive it.
      BlockInputStream stream(input.rdbuf(), buffer.data(), buffer.size());
      EXPECT_EQ(parseEvents(stream), expected);
    }
  }
}

// The reader's offsets run on across blocks.
TEST(SnapshotReader, OffsetsPastTheFirstBlock) {
  const std::string head = R"({"nodes":)";
  for (size_t at : {kBlock - 1, kBlock, kBlock + 1, 5 * kBlock + 3}) {
    SCOPED_TRACE(at);
    // Shortened by the head, so that head and filler together are `at` bytes long and the next
    // byte stands at offset `at`.
    const std::string filler = placedAt(at - head.size(), "");
    Parse bad = run(head + filler + "x]}");
    EXPECT_EQ(bad.message(), parserError("Invalid value.", at));
    // The digit at `at` is read as a complete number; the error is one further, where the input
    // ends without a comma or bracket.
    Parse cut = run(head + filler + "1");
    EXPECT_EQ(cut.message(), parserError(kMissCommaOrBracket, at + 1));
    // The length of 6 keeps the text after the NUL, which must be left unread: the result is the
    // same as for the cut input above.
    Parse nul = run(head + filler + std::string("1\0,1]}", 6));
    EXPECT_EQ(nul.message(), parserError(kMissCommaOrBracket, at + 1));
  }
}

// The locations a read kept: the lenient reader keeps them, the strict one
// reads and drops them.
std::vector<uint32_t> locationsOf(const Snapshot& record) {
  // A reader that drops locations leaves no list here; it then compares as an empty one.
  return record.locations ? *record.locations : std::vector<uint32_t>();
}

// One text read by `Reader` number by number and with the scan, in one
// piece and split over threads: the same record, message, offset and
// diagnostics.
template <typename Reader>
void expectScanMatchesRapidJson(const std::string& json) {
  std::istringstream referenceInput(json);
  // The reference is the same reader with the scan switched off, so any difference comes from the
  // scan and not from the reader.
  const auto reference = testing::runReader<Reader>(referenceInput, 0, false);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::istringstream scannedInput(json);
    const auto scanned = testing::runReader<Reader>(scannedInput, 0, true, threads, 1000);
    // Compared before the records, so a parse that fails on one side alone shows up here.
    EXPECT_EQ(scanned.message(), reference.message());
    EXPECT_EQ(scanned.diagnostics, reference.diagnostics);
    // A record can be taken only from a parse that succeeded, so both must have done so.
    if (!scanned.failed() && !reference.failed()) {
      EXPECT_EQ(describe(scanned.record()), describe(reference.record()));
      // Compared apart from the rest because describe leaves the locations out.
      EXPECT_EQ(locationsOf(scanned.record()), locationsOf(reference.record()));
    }
  }
}

// The number scan reads runs of plain numbers in "nodes", "edges" and
// "locations" (kept by the lenient reader, dropped by the strict one) from
// the block itself, in one piece or split over threads: every outcome must
// be the one of RapidJSON's own path, record, message, offset and
// diagnostics, wherever a run stops in a block.
TEST(SnapshotReader, NumberScanMatchesRapidJson) {
  using namespace std::string_literals;
  // Each tail puts something else after a run of plain numbers. 4294967295 is the largest value
  // that fits 32 bits and the next row is one too many. A leading zero, a sign, a fraction or an
  // exponent is not plain and must be left to RapidJSON, and so must nested values. The short
  // tails cut the input after a digit or a comma.
  const std::string tails[] = {"1]}",
                               "0]}",
                               "01]}",
                               "00]}",
                               "1.5]}",
                               "0.5]}",
                               "1e3]}",
                               "1E3]}",
                               "-1]}",
                               "+1]}",
                               "4294967295]}",
                               "4294967296]}",
                               "9999999999]}",
                               "12345678901]}",
                               "x]}",
                               " ,1]}",
                               ", 1]}",
                               "\n,1\r\n,2\t,3]}",
                               ",]}",
                               ",,1]}",
                               "1",
                               "",
                               "1,",
                               "\0,1]}"s,
                               "[1]]}",
                               "{\"nodes\":1,2}]}",
                               "\"s\"]}",
                               "true]}",
                               "null]}",
                               "1]} x",
                               "1]}\n"};
  for (const char* key : {"nodes", "edges", "locations"}) {
    const std::string head = std::string("{\"") + key + "\":";
    // Close steps around the block's end move the tail byte by byte across it, so a number, its
    // comma or the white space between them can be split between two blocks. 40 stays well inside
    // the first block.
    for (size_t at : {size_t{40}, kBlock - 3, kBlock - 2, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock - 2}) {
      const std::string filler = placedAt(at - head.size(), "");
      for (const std::string& tail : tails) {
        SCOPED_TRACE(std::string(key) + " at " + std::to_string(at) + ": " + tail);
        // Swaps the filler's last comma for a line feed and a comma, so white space stands before
        // the comma where the tail is attached. The tail then starts at `at` + 1: for kBlock - 1
        // the comma is the last byte of the first block and the tail opens the second.
        const std::string json = head + filler.substr(0, filler.size() - 1) + "\n," + tail;
        expectScanMatchesRapidJson<RapidJsonSaxSnapshot>(json);
        expectScanMatchesRapidJson<RapidJsonSaxSnapshotLenient>(json);
      }
    }
  }
}

// Takes pairs and then one character, as the parser would, through the
// whole text: where each take stopped and what the list holds at the end.
std::string traceTakes(const std::string& text, size_t block, size_t room, ParallelNumberScan* split) {
  std::istringstream input(text);
  std::vector<char> buffer(block);
  BlockInputStream stream(input.rdbuf(), buffer.data(), buffer.size());
  // A null pointer leaves the scan in one piece, which gives the reference trace.
  stream.setParallelNumberScan(split);
  std::vector<uint32_t> list;
  // A take stops when the list is full, so the capacity set here decides how far the takes can
  // run. A room of 0 tries a list that is full from the start.
  list.reserve(room);
  std::string trace;
  // The stream reports its end as a NUL, and none of the texts used here contains one.
  while (stream.Peek() != '\0') {
    stream.takePlainNumbers(list);
    // Offset and list size after each take. This catches a take that stopped early or late even if
    // later ones made up for it and left the same list.
    trace += std::to_string(stream.Tell()) + ':' + std::to_string(list.size()) + ' ';
    // Moves on by one character even when nothing was taken, so the loop ends. It also starts
    // takes in the middle of numbers and of white space.
    stream.Take();
  }
  trace += '|';
  for (uint32_t n : list) trace += ' ' + std::to_string(n);
  return trace;
}

// Split over threads, the scan must stop where the scan in one piece stops
// and take the same numbers: at a pair that is not plain in any piece (a
// later one included), at whitespace before the comma where a piece starts,
// when the list is full and at the end of a block.
TEST(BlockInputStream, SplitNumberScanStopsWhereOnePieceStops) {
  std::string run;
  // Forty numbers of one to five digits, so cuts by bytes fall at changing places within them.
  // Each seventh, from n = 3 on, has a line feed before its comma.
  for (uint32_t n = 0; n < 40; ++n) run += (n % 7 == 3 ? "\n," : ",") + std::to_string(n * 7919 % 100003);
  const std::string breaks[] = {"01", "1.5", "2e3", "-4", "4294967296", "12345678901", " 5", "]", "\n,4294967295"};
  // Two texts without a break: one runs to the end of the input, the other has white space before
  // the first comma and ends in a bracket. Each text opens with a number because the run itself
  // starts with a comma.
  std::vector<std::string> texts = {"7" + run, "7 \t" + run + "]"};
  for (size_t at = 0; at <= run.size(); at += 6) {
    const size_t comma = run.find(',', at);
    if (comma == std::string::npos) break;
    for (const std::string& broken : breaks) {
      // Inserted right after a comma and joined to the digits that follow: at the first comma "01"
      // turns the 0 there into 010. As `at` moves on, the break lands in the first piece, in a
      // middle one or in the last.
      texts.push_back("7" + run.substr(0, comma + 1) + broken + run.substr(comma + 1));
    }
  }
  for (unsigned threads : {3u, 8u}) {
    for (size_t piece : {size_t{1}, size_t{9}}) {
      // One scan object serves all blocks, rooms and texts below, so anything it carried over from
      // an earlier text would show as a difference.
      ParallelNumberScan split(threads, piece);
      // 29 bytes hold only a few numbers, so runs stop at many block ends; 4096 bytes hold each
      // text whole.
      for (size_t block : {size_t{29}, size_t{4096}}) {
        // The smaller rooms fill up within the run, at the first number or further in. 200 is more
        // than any text holds, so there the list is not what stops a take.
        for (size_t room : {size_t{0}, size_t{1}, size_t{13}, size_t{200}}) {
          for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece) + ", block " +
                         std::to_string(block) + ", room " + std::to_string(room) + ": " + text);
            // Fatal, so the first difference ends the test instead of repeating itself over the
            // many combinations.
            ASSERT_EQ(traceTakes(text, block, room, &split), traceTakes(text, block, room, nullptr));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace parser
}  // namespace ovrelin
