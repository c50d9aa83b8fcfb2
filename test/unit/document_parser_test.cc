// The whole-document reader: a snapshot text in memory, parsed in place into
// a tree whose arrays are copied into the raw record. It checks nothing, so
// whatever it cannot read shows up as the model's usual failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "api/api.h"
#include "parser/rapidjson_parser.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

// Parses `json` with the whole-document reader. The text is overwritten and
// released before the record is returned: nothing may point into it.
std::unique_ptr<parser::Snapshot> parseDocument(const std::string& json) {
  // Parsing in place writes decoded strings over their source text, so the reader needs a
  // writable, zero-terminated copy instead of the caller's constant string.
  std::vector<char> text(json.begin(), json.end());
  text.push_back('\0');
  auto reader = std::make_unique<parser::RapidJsonSnapshot>(text.data());
  // Kept as a plain pointer so that identity can still be checked once the result claims the same
  // object.
  const parser::Snapshot* self = reader.get();
  std::unique_ptr<Maybe<parser::Snapshot>> result(reader->parse());
  // Overwriting comes before any check or read. A string in the record that still pointed into the
  // buffer would now read as a run of X and fail the comparisons in the tests.
  std::fill(text.begin(), text.end(), 'X');
  EXPECT_FALSE(result->failed);
  EXPECT_EQ(result->message, "");
  EXPECT_EQ(result->value.get(), self) << "the value is the reader itself";
  // While the result holds the reader's own address, two unique pointers own one object, and
  // releasing one of them prevents a double delete. If the result holds something else, the reader
  // is returned instead, so a test that has already failed still gets a record to look at.
  if (result->value.get() != self) return reader;
  reader.release();  // the result owns it
  return std::move(result->value);
}

// An empty return value means that initialization succeeded. Call it after all checks on the
// record's lists, since the model may leave them changed.
std::string initializeMessage(parser::Snapshot& record) {
  snapshot::HeapSnapshotProgress progress;
  snapshot::JSHeapSnapshot model(record, progress);
  std::unique_ptr<MaybeError> result(model.initialize());
  return result->message;
}

// Builds the full text of a failed model check, number included, so both the wording and the
// number are pinned. For example, "should have at least 6 node_fields" with 108 ends in "at
// initialize ../src/worker/heap_snapshot:108".
std::string modelFailure(const std::string& check, int line) {
  return "ovrelin: \"" + check + "\" at initialize ../src/worker/heap_snapshot:" + std::to_string(line);
}

// Copies the entries into plain strings, so lists from either reader can be compared with each
// other and with literals.
std::vector<std::string> textsOf(const parser::StringList& list) { return {list.begin(), list.end()}; }

// A page with a window, two objects and a few samples.
std::string pageJson() {
  // Five nodes are added here, and a later test relies on that count. Edges are added grouped by
  // their source node, in node order.
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 10);
  const uint32_t foo = b.node("object", "Foo", 32);
  // The name holds a two-byte UTF-8 character, a line feed and quotes. The last two must be
  // escaped in JSON, so the in-place reader has to shorten this string while decoding it.
  const uint32_t text = b.node("string", "caf\xc3\xa9\n\"quoted\"", 24);
  b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
  b.edge(window, "property", "foo", foo).edge(foo, "property", "text", text);
  b.samples({100, 3, 200, 7});
  return b.json();
}

// `json` with its tree changed by `change`, written back without whitespace.
std::string changed(const std::string& json, const std::function<void(rapidjson::Document&)>& change) {
  // The text is parsed anew on each call, so one change never carries over into the next case.
  rapidjson::Document document;
  document.Parse(json.c_str());
  EXPECT_FALSE(document.HasParseError());
  change(document);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  // The returned pointer belongs to the local buffer. Converting it to a string copies the text
  // before the buffer is destroyed.
  return buffer.GetString();
}

// Each list is dereferenced without a null check, so an empty record must still have every list
// allocated.
void expectEmpty(const parser::Snapshot& record) {
  EXPECT_TRUE(record.edges->empty());
  EXPECT_TRUE(record.nodes->empty());
  EXPECT_TRUE(record.samples->empty());
  EXPECT_TRUE(record.strings->empty());
  EXPECT_TRUE(record.traceFunctionInfos->empty());
  EXPECT_EQ(record.nodeCount, 0u);
  EXPECT_EQ(record.edgeCount, 0u);
  EXPECT_EQ(record.traceFunctionCount, 0u);
  EXPECT_TRUE(record.nodeFields->empty());
  // The first list holds the names nested in the leading array of the type list, and the second
  // holds the plain strings that follow it.
  EXPECT_TRUE(record.metaNodeTypes->first->empty());
  EXPECT_TRUE(record.metaNodeTypes->second->empty());
  EXPECT_TRUE(record.edgeFields->empty());
  EXPECT_TRUE(record.metaEdgeTypes->first->empty());
  EXPECT_TRUE(record.metaEdgeTypes->second->empty());
  EXPECT_TRUE(record.traceFunctionInfoFields->empty());
  EXPECT_TRUE(record.traceNodeFields->empty());
  EXPECT_TRUE(record.sampleFields->empty());
}

TEST(DocumentParser, ReadsWhatTheStreamingReaderReads) {
  const std::string json = pageJson();
  testing::Parsed streamed = testing::parseJson(json);
  ASSERT_FALSE(streamed.failed) << streamed.message;
  // A reference into the streamed result, which therefore has to stay alive until the last
  // comparison.
  const parser::Snapshot& expected = *streamed.record;
  std::unique_ptr<parser::Snapshot> record = parseDocument(json);

  EXPECT_EQ(*record->edges, *expected.edges);
  EXPECT_EQ(*record->nodes, *expected.nodes);
  EXPECT_EQ(*record->samples, *expected.samples);
  EXPECT_EQ(textsOf(*record->strings), textsOf(*expected.strings));
  EXPECT_EQ(*record->traceFunctionInfos, *expected.traceFunctionInfos);
  EXPECT_EQ(record->nodeCount, expected.nodeCount);
  EXPECT_EQ(record->edgeCount, expected.edgeCount);
  EXPECT_EQ(record->traceFunctionCount, expected.traceFunctionCount);
  EXPECT_EQ(textsOf(*record->nodeFields), textsOf(*expected.nodeFields));
  EXPECT_EQ(textsOf(*record->metaNodeTypes->first), textsOf(*expected.metaNodeTypes->first));
  EXPECT_EQ(textsOf(*record->metaNodeTypes->second), textsOf(*expected.metaNodeTypes->second));
  EXPECT_EQ(textsOf(*record->edgeFields), textsOf(*expected.edgeFields));
  EXPECT_EQ(textsOf(*record->metaEdgeTypes->first), textsOf(*expected.metaEdgeTypes->first));
  EXPECT_EQ(textsOf(*record->metaEdgeTypes->second), textsOf(*expected.metaEdgeTypes->second));
  EXPECT_EQ(textsOf(*record->traceFunctionInfoFields), textsOf(*expected.traceFunctionInfoFields));
  EXPECT_EQ(textsOf(*record->traceNodeFields), textsOf(*expected.traceNodeFields));
  EXPECT_EQ(textsOf(*record->sampleFields), textsOf(*expected.sampleFields));
  // A check against literal values, because two readers that both lost the samples would still
  // agree with each other.
  EXPECT_EQ(*record->samples, (std::vector<uint32_t>{100, 3, 200, 7}));

  // And the model over it reports the same classes.
  snapshot::HeapSnapshotProgress progress;
  // Built only after the field comparisons, because the model takes over lists of the record it is
  // given.
  snapshot::JSHeapSnapshot fromDocument(*record, progress);
  std::unique_ptr<MaybeError> initialized(fromDocument.initialize());
  ASSERT_FALSE(initialized->failed) << initialized->message;
  auto fromStream = testing::load(json);
  ASSERT_TRUE(fromStream->ok());
  // Both sides are dereferenced, so the serialized contents are compared and not the pointers.
  EXPECT_EQ(*api::extractAndSerializeAggregates(fromDocument), *api::extractAndSerializeAggregates(*fromStream->model));
}

TEST(DocumentParser, TextsThatAreNoSnapshotObjectGiveAnEmptyRecord) {
  const std::string page = pageJson();
  // One hundred thousand open brackets would take as many nested calls in a parser that recurses
  // per level, enough to threaten the stack.
  const std::string deep(100000, '[');
  // Some of these texts go wrong only after a readable part: the trailing comma follows a complete
  // nodes list [1,2]. The record must be empty even then, so nothing read before the error may be
  // kept.
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"empty", ""},
      {"brace alone", "{"},
      {"white space", " \t\r\n"},
      {"an array", "[1,2]"},
      {"a number", "5"},
      {"text after the value", page + " x"},
      {"a second value", page + page},
      {"trailing comma", R"({"nodes":[1,2],})"},
      {"NaN", R"({"nodes":[1,NaN]})"},
      {"comment", "// c\n" + page},
      {"deeply nested, unclosed", deep},
      {"deeply nested, closed", deep + std::string(100000, ']')},
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.first);
    std::unique_ptr<parser::Snapshot> record = parseDocument(text.second);
    expectEmpty(*record);
    // The reader itself reports success for all these texts. The failure appears only here, where
    // the model finds 0 node fields and needs at least 6.
    EXPECT_EQ(initializeMessage(*record), modelFailure("should have at least 6 node_fields", 108));
  }
}

TEST(DocumentParser, SurroundingWhiteSpaceAndDeepValuesElsewhereAreFine) {
  const std::string json = " \t\r\n" + pageJson() + "\r\n\t ";
  EXPECT_EQ(initializeMessage(*parseDocument(json)), "");

  // The same depth as in the rejected texts, but now well formed and inside a member. The outer
  // nodes array has a single element, itself an array, which is skipped. The edges come
  // afterwards, so reading them shows that parsing got past the nesting.
  const std::string deep = R"({"snapshot":{"node_count":3},"nodes":)" + std::string(100000, '[') +
                           std::string(100000, ']') + R"(,"edges":[4,5]})";
  std::unique_ptr<parser::Snapshot> record = parseDocument(deep);
  EXPECT_TRUE(record->nodes->empty()) << "an array is no number";
  EXPECT_EQ(*record->edges, (std::vector<uint32_t>{4, 5}));
  // The count is taken as written, although no nodes were read: the reader does not compare the
  // two.
  EXPECT_EQ(record->nodeCount, 3u);
}

TEST(DocumentParser, MembersAndStrings) {
  // The names samples_x, location_fields and trace_tree are not ones the record is expected to
  // use. The first also shows that a name must match in full, not just by its beginning.
  std::unique_ptr<parser::Snapshot> record = parseDocument(
      R"({"nodes":[1,2],"nodes":[3],"samples_x":[9],"strings":["a\u0000b","line\nfeed","\u00e9","\"\\/"],)"
      R"("snapshot":{"node_count":2,"meta":{"node_types":[["hidden","array"],"string","number"],)"
      R"("edge_types":[],"location_fields":["x"]}},"trace_tree":[1]})");
  EXPECT_EQ(*record->nodes, (std::vector<uint32_t>{1, 2})) << "the first member of a name wins";
  EXPECT_TRUE(record->samples->empty());
  EXPECT_EQ(textsOf(*record->strings), (std::vector<std::string>{"a", "line\nfeed", "\xc3\xa9", "\"\\/"}));
  EXPECT_EQ(record->nodeCount, 2u);
  EXPECT_EQ(textsOf(*record->metaNodeTypes->first), (std::vector<std::string>{"hidden", "array"}));
  EXPECT_EQ(textsOf(*record->metaNodeTypes->second), (std::vector<std::string>{"string", "number"}));
  // An empty edge_types array gives two empty lists, not missing ones.
  EXPECT_TRUE(record->metaEdgeTypes->first->empty());
  EXPECT_TRUE(record->metaEdgeTypes->second->empty());
}

TEST(DocumentParser, ASnapshotWithoutSamplesIsReadOtherwise) {
  // RemoveMember may move the last member into the gap, so the order of members can change. The
  // reader has to find them by name.
  const std::string json = changed(pageJson(), [](rapidjson::Document& d) { d.RemoveMember("samples"); });
  std::unique_ptr<parser::Snapshot> record = parseDocument(json);
  EXPECT_TRUE(record->samples->empty());
  EXPECT_FALSE(record->nodes->empty());
  EXPECT_EQ(record->nodeCount, 5u);
  // The model accepts a record without samples, so their absence is no error at either stage.
  EXPECT_EQ(initializeMessage(*record), "");
}

// Values of the wrong kind are skipped, not read as something else.
TEST(DocumentParser, ValuesOfTheWrongKindAreSkipped) {
  using Change = std::function<void(rapidjson::Document&)>;
  // The explicit return type makes this a reference into the document, so setting the value
  // changes the tree itself. The edges array must not be empty, or the index would wrap around.
  auto lastEdgeWord = [](rapidjson::Document& d) -> rapidjson::Value& {
    rapidjson::Value& edges = d["edges"];
    return edges[edges.Size() - 1];
  };
  struct Case {
    const char* what;
    Change change;
    // The message expected from the model. An empty one means that the changed snapshot must still
    // initialize.
    std::string failure;
  };
  // Skipping one bad word leaves the edge list one short of a whole number of edges, which the
  // model notices. Had the word been converted instead, the length would still fit: 21.5 could be
  // cut to 21, and 4294967296 + 21 keeps 21 in its low 32 bits.
  const std::string edgesMisfit = modelFailure("containment edges length should be a multiple of edge_fields", 196);
  const Case cases[] = {
      {"negative edge word", [&](rapidjson::Document& d) { lastEdgeWord(d).SetInt(-7); }, edgesMisfit},
      {"fractional edge word", [&](rapidjson::Document& d) { lastEdgeWord(d).SetDouble(21.5); }, edgesMisfit},
      {"edge word past 32 bits", [&](rapidjson::Document& d) { lastEdgeWord(d).SetUint64(4294967296u + 21); },
       edgesMisfit},
      {"string edge word", [&](rapidjson::Document& d) { lastEdgeWord(d).SetString("21"); }, edgesMisfit},
      {"null edge word", [&](rapidjson::Document& d) { lastEdgeWord(d).SetNull(); }, edgesMisfit},
      {"array edge word", [&](rapidjson::Document& d) { lastEdgeWord(d).SetArray(); }, edgesMisfit},
      {"number for nodes", [&](rapidjson::Document& d) { d["nodes"].SetInt(5); },
       modelFailure("need at least as many nodes as node fields", 192)},
      {"object for strings", [&](rapidjson::Document& d) { d["strings"].SetObject(); },
       modelFailure("node name should be an index into strings", 200)},
      {"number for a name in node_fields",
       [&](rapidjson::Document& d) { d["snapshot"]["meta"]["node_fields"][0].SetInt(0); },
       modelFailure("type should be at offset 0 of node_fields", 117)},
      {"extra number in node_fields, skipped so the layout stays valid",
       [&](rapidjson::Document& d) {
         rapidjson::Value& fields = d["snapshot"]["meta"]["node_fields"];
         fields.PushBack(rapidjson::Value(7), d.GetAllocator());
         // Moves the appended 7 down to index 1 by swapping neighbours: [a, b, c, 7] becomes [a,
         // b, 7, c], then [a, 7, b, c]. Sitting between names, it would shift every later field
         // offset if it took up a place, so success shows that it was dropped.
         for (rapidjson::SizeType i = fields.Size() - 1; i > 1; --i) fields[i].Swap(fields[i - 1]);
       },
       ""},
      {"number for snapshot", [&](rapidjson::Document& d) { d["snapshot"].SetInt(5); },
       modelFailure("should have at least 6 node_fields", 108)},
      {"string for meta", [&](rapidjson::Document& d) { d["snapshot"]["meta"].SetString("meta"); },
       modelFailure("should have at least 6 node_fields", 108)},
      {"node_types without the nested list",
       [&](rapidjson::Document& d) { d["snapshot"]["meta"]["node_types"][0].SetString("hidden"); },
       modelFailure("need at least 8 nested node_types", 131)},
      {"number in the nested edge types",
       [&](rapidjson::Document& d) { d["snapshot"]["meta"]["edge_types"][0][1].SetInt(1); },
       modelFailure("edgeElementType should be at offset > 0 of nested edge_types", 185)},
  };
  const std::string page = pageJson();
  // The word count of the unchanged page comes from the streaming reader, which keeps it
  // independent of the reader under test.
  const size_t edgeWords = testing::parseJson(page).record->edges->size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<parser::Snapshot> record = parseDocument(changed(page, c.change));
    // The model takes the lists over, so the record is read first.
    if (c.failure == edgesMisfit) {
      // Exactly one word is missing, so the words before the bad one are all kept.
      EXPECT_EQ(record->edges->size(), edgeWords - 1);
    }
    EXPECT_EQ(initializeMessage(*record), c.failure);
  }
}

TEST(DocumentParser, SkippedElementsOfTheTypeLists) {
  const std::string json = changed(pageJson(), [](rapidjson::Document& d) {
    rapidjson::Value& nodeTypes = d["snapshot"]["meta"]["node_types"];
    nodeTypes[0].SetString("hidden");  // the nested list is missing
    nodeTypes[1].SetInt(1);            // and a top-level entry is no string
  });
  std::unique_ptr<parser::Snapshot> record = parseDocument(json);
  EXPECT_TRUE(record->metaNodeTypes->first->empty());
  // The string put in place of the nested list appears in neither list, and the number at index 1
  // leaves no gap. Only the five remaining strings are left.
  EXPECT_EQ(textsOf(*record->metaNodeTypes->second),
            (std::vector<std::string>{"number", "number", "number", "number", "number"}));
}

TEST(DocumentParser, CountsThatAreNoUnsigned32BitNumberReadAsZero) {
  struct Case {
    const char* what;
    std::function<void(rapidjson::Value&)> set;
    uint32_t expected;
  };
  // Other conversions would show: -1 taken as unsigned is 4294967295, 2.5 cut to an integer is 2,
  // the string "5" could become 5 and true could become 1. The largest 32-bit value must pass
  // unchanged.
  const Case cases[] = {
      {"largest", [](rapidjson::Value& v) { v.SetUint(4294967295u); }, 4294967295u},
      {"negative", [](rapidjson::Value& v) { v.SetInt(-1); }, 0},
      {"fractional", [](rapidjson::Value& v) { v.SetDouble(2.5); }, 0},
      {"too large", [](rapidjson::Value& v) { v.SetUint64(4294967296u); }, 0},
      {"string", [](rapidjson::Value& v) { v.SetString("5"); }, 0},
      {"bool", [](rapidjson::Value& v) { v.SetBool(true); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three counts get the same value, so one expected number serves for each. The members
    // must already exist, since indexing a missing one is an error in RapidJSON.
    const std::string json = changed(pageJson(), [&](rapidjson::Document& d) {
      c.set(d["snapshot"]["node_count"]);
      c.set(d["snapshot"]["edge_count"]);
      c.set(d["snapshot"]["trace_function_count"]);
    });
    std::unique_ptr<parser::Snapshot> record = parseDocument(json);
    // Only the record is checked, with no model built over it, because these counts no longer
    // describe the nodes and edges in the text.
    EXPECT_EQ(record->nodeCount, c.expected);
    EXPECT_EQ(record->edgeCount, c.expected);
    EXPECT_EQ(record->traceFunctionCount, c.expected);
  }
}

}  // namespace
}  // namespace ovrelin
