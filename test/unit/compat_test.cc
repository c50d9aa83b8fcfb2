// Reading what current V8 writes: lenient readers, the node layout without
// trace_node_id, the scope of the class table and detached classes.
#include <gtest/gtest.h>

#include <zlib.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "api/analysed_snapshot.h"
#include "api/api.h"
#include "json/json_writer.h"
#include "parser/node_layout.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "queries/class_queries.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

// What a lenient parse leaves behind. The record is null when failed is true, so tests check
// failed before they use it.
struct LenientParse {
  bool failed;
  std::string message;
  std::unique_ptr<parser::Snapshot> record;
};

LenientParse parseLeniently(const std::string& json) {
  std::istringstream input(json);
  auto reader = std::make_unique<parser::RapidJsonSaxSnapshotLenient>(input, 0);
  std::unique_ptr<Maybe<parser::Snapshot>> result(reader->parse());
  LenientParse parsed{result->failed, result->message, nullptr};
  if (!result->failed) {
    // release() gives up the reader without destroying it, so the record moved out next is not
    // affected by the reader's end. After a failure the reader is still destroyed on return.
    reader.release();
    parsed.record = std::move(result->value);
  }
  return parsed;
}

// A small page: a window with two Foo, and one detached element.
std::string pageJson() {
  testing::SnapshotBuilder b;
  // The order of creation matters: the scope tests refer to Window by its index 14, which is
  // ordinal 2 times seven fields. A node added before it would shift that index.
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 40);
  const uint32_t foo1 = b.node("object", "Foo", 32);
  const uint32_t foo2 = b.node("object", "Foo", 32);
  b.edge(root, "shortcut", "window", window).indexEdge(root, "element", 1, gcRoots);
  b.edge(window, "property", "a", foo1).edge(window, "property", "b", foo2);
  return b.json();
}

// The same document with what current V8 adds: extra meta and snapshot keys
// and top-level sections holding negative and fractional numbers.
std::string withNewSections(std::string json) {
  const std::string meta = "\"meta\":{";
  // The new keys go to the very front of meta, which makes "scope_fields" the first unknown key a
  // reader meets. The strict reader's stderr text in the test below depends on that.
  json.insert(json.find(meta) + meta.size(),
              R"("scope_fields":["a","b"],"scope_use_fields":[["x",{"y":[-2,1.5]}],"z"],)");
  json.insert(json.find("\"node_count\""), R"("extra_native_bytes":0,)");
  // size() - 1 is the place of the document's closing brace, so the text has to end with it,
  // without a trailing newline. The nesting makes the reader skip arrays inside objects and
  // objects inside arrays.
  json.insert(json.size() - 1, R"(,"scopes":[-2,0,1.25e3],"scope_uses":{"k":[[[{"deep":[null,true]}]]]})");
  return json;
}

// The closures' scopes as current V8 writes them: meta fields, a script's
// own scope of id -2, a function's scope with two variables, a use of one.
std::string withScopes(std::string json, const std::string& scopes) {
  const std::string meta = "\"meta\":{";
  json.insert(json.find(meta) + meta.size(),
              R"("scope_fields":["script_node_index","scope_id","depth","scope_context_vars_count",)"
              R"("scope_uses_count"],"scope_context_var_fields":["name"],)"
              R"("scope_use_fields":["declaring_scope_id","slot_index"],)");
  // The caller passes complete members without a leading comma. They are placed just before the
  // closing brace.
  json.insert(json.size() - 1, "," + scopes);
  return json;
}

TEST(LenientReader, KeepsTheClosuresScopesOrDropsThemWhenTheyHaveAnotherShape) {
  const std::string page = pageJson();
  // The Window is node 2, at index 14 of seven fields.
  LenientParse kept = parseLeniently(
      withScopes(page, R"("scopes":[14,-2,0,0,1, 14,132,1,2,0],"scope_context_vars":[1,2],"scope_uses":[132,1])"));
  ASSERT_FALSE(kept.failed) << kept.message;
  // The words come in rows of five, one row a scope. The id -2 is kept as its 32-bit two's
  // complement, 2^32 - 2 or 0xFFFFFFFE, so it stays distinct from the small positive ids.
  EXPECT_EQ(*kept.record->scopes, (std::vector<uint32_t>{14, 0xFFFFFFFEu, 0, 0, 1, 14, 132, 1, 2, 0}));
  EXPECT_EQ(*kept.record->scopeContextVars, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(*kept.record->scopeUses, (std::vector<uint32_t>{132, 1}));
  EXPECT_EQ(kept.record->scopeFields->size(), 5u);
  // Four shapes that do not fit: a nested array, an object, a bare number and a string among the
  // numbers. In each, "scope_uses" is well formed by itself and still has to go, since it is of no
  // use without the scopes.
  for (const char* sections : {R"("scopes":[14,-2,[0]],"scope_uses":[1])", R"("scopes":{"a":1},"scope_uses":[1])",
                               R"("scopes":7,"scope_uses":[1])", R"("scopes":[14,"x"],"scope_uses":[1])"}) {
    LenientParse dropped = parseLeniently(withScopes(page, sections));
    ASSERT_FALSE(dropped.failed) << sections << ": " << dropped.message;
    EXPECT_TRUE(dropped.record->scopes->empty()) << sections;
    EXPECT_TRUE(dropped.record->scopeUses->empty()) << sections;
    // Dropping the scopes must not cost anything else: the nodes equal those of the page without
    // any scope section.
    EXPECT_EQ(*dropped.record->nodes, *testing::parseJson(page).record->nodes) << sections;
  }
  // The strict reader refuses them as it refuses every key it does not know.
  EXPECT_TRUE(testing::parseJson(withScopes(page, R"("scopes":[])")).failed);
}

TEST(LenientReader, SkipsUnknownKeysWithTheirWholeValue) {
  const std::string plain = pageJson();
  const testing::Parsed strict = testing::parseJson(plain);
  ASSERT_FALSE(strict.failed);
  LenientParse lenient = parseLeniently(withNewSections(plain));
  ASSERT_FALSE(lenient.failed) << lenient.message;
  EXPECT_EQ(*lenient.record->nodes, *strict.record->nodes);
  EXPECT_EQ(*lenient.record->edges, *strict.record->edges);
  EXPECT_EQ(lenient.record->strings->size(), strict.record->strings->size());
  // The strings of the skipped field lists must not end up among the node fields.
  EXPECT_EQ(lenient.record->nodeFields->size(), 7u);
  EXPECT_EQ(lenient.record->nodeCount, strict.record->nodeCount);

  // The strict reader still rejects the same text.
  ::testing::internal::CaptureStderr();
  const testing::Parsed rejected = testing::parseJson(withNewSections(plain));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown key [scope_fields]\n");
  EXPECT_EQ(rejected.message, "Snapshot JSON parser: encountered unknown key");
}

TEST(LenientReader, RealErrorsKeepTheirMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each text starts with an unknown key "x" that is skipped, so the error reported has to be the
  // one behind it. In the last case the input ends after eight characters, hence offset 8. In the
  // one before it, skipping leaves a valid document without a snapshot.
  const Case cases[] = {
      {R"({"x":{"a":[1,2]},"nodes":[1,-1]})", "Snapshot JSON parser: encountered unknown key"},
      {R"({"x":[[[1]]],"snapshot":{"meta":{"node_fields":[[["a"]]]}}})",
       "Snapshot JSON parser: encountered double nested array in meta"},
      {R"({"x":1,"node_count":3})", "Snapshot JSON parser: encountered node_count outside snapshot"},
      {R"({"x":"y"})", "Supplied snapshot is missing snapshot node"},
      {R"({"x":[1,)",
       "A parser error occurred, this could be due to incomplete JSON or an invalid archive.\n"
       "Error: [ Invalid value. ]\nThe error occured at file offset: 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ::testing::internal::CaptureStderr();
    const LenientParse parsed = parseLeniently(c.json);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(parsed.failed);
    EXPECT_EQ(parsed.message, c.message);
  }
}

TEST(LenientReader, GzipReadsTheSame) {
  const std::string json = withNewSections(pageJson());
  char path[] = "/tmp/ovrelin-compat-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  gzFile out = gzdopen(fd, "wb");
  ASSERT_EQ(gzwrite(out, json.data(), static_cast<unsigned>(json.size())), static_cast<int>(json.size()));
  // gzclose() writes out what is still buffered and closes the descriptor that gzdopen() took
  // over. The file is complete only after it, so it has to come before the reading.
  gzclose(out);
  std::ifstream file(path);
  auto reader = std::make_unique<parser::RapidJsonSaxSnapshotZlibLenient>(file, 0);
  std::unique_ptr<Maybe<parser::Snapshot>> result(reader->parse());
  // The file is removed before the assertion, so a failed parse does not leave it behind.
  std::remove(path);
  ASSERT_FALSE(result->failed) << result->message;
  reader.release();
  EXPECT_EQ(*result->value->nodes, *parseLeniently(json).record->nodes);
}

// Node records without trace_node_id, as Chromium writes them.
std::string withoutTraceNodeId(const std::string& json) {
  testing::Parsed parsed = testing::parseJson(json);
  std::vector<uint32_t> nodes;
  for (size_t word = 0; word < parsed.record->nodes->size(); ++word) {
    // trace_node_id is the sixth of seven words, so position 5 in each group of seven is dropped.
    if (word % 7 != 5) nodes.push_back((*parsed.record->nodes)[word]);
  }
  std::vector<uint32_t> edges = *parsed.record->edges;
  // An edge's third word is its target's index and has to follow the shorter nodes: 14 is node 2
  // and becomes 14 / 7 * 6 = 12.
  for (size_t word = 2; word < edges.size(); word += 3) edges[word] = edges[word] / 7 * 6;
  auto list = [](const std::vector<uint32_t>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i ? "," : "") + std::to_string(words[i]);
    return text;
  };
  std::string changed = json;
  auto replaceArray = [&](const std::string& key, const std::string& words) {
    const size_t start = changed.find("\"" + key + "\":[") + key.size() + 4;
    changed.replace(start, changed.find(']', start) - start, words);
  };
  replaceArray("nodes", list(nodes));
  replaceArray("edges", list(edges));
  // The comma belongs to the pattern because another field follows. Erasing the name alone would
  // leave two commas in a row.
  const std::string field = "\"trace_node_id\",";
  changed.erase(changed.find(field), field.size());
  return changed;
}

TEST(NodeLayout, InsertsTraceNodeIdAndMovesNodeIndexes) {
  const std::string json = pageJson();
  const testing::Parsed original = testing::parseJson(json);
  LenientParse chromium = parseLeniently(withoutTraceNodeId(json));
  ASSERT_FALSE(chromium.failed) << chromium.message;
  ASSERT_EQ(chromium.record->nodeFields->size(), 6u);
  ASSERT_TRUE(parser::insertTraceNodeIdField(*chromium.record));
  EXPECT_STREQ((*chromium.record->nodeFields)[5], "trace_node_id");
  EXPECT_STREQ((*chromium.record->nodeFields)[6], "detachedness");
  // The inserted words are zeros, so the round trip gives back the original only because the
  // builder's own trace_node_id words are zero too.
  EXPECT_EQ(*chromium.record->nodes, *original.record->nodes);
  EXPECT_EQ(*chromium.record->edges, *original.record->edges);
  EXPECT_FALSE(parser::insertTraceNodeIdField(*chromium.record));  // already there
}

TEST(NodeLayout, KeepsDetachednessTrailingWordsAndBadIndexesBad) {
  testing::Parsed parsed = testing::parseJson(pageJson());
  parser::Snapshot& record = *parsed.record;
  // The list holds plain pointers to character arrays, so erasing the entry would not free the
  // string. It is deleted first.
  delete[](*record.nodeFields)[5];
  record.nodeFields->erase(record.nodeFields->begin() + 5);
  // Two nodes of six fields, the second detached, then two trailing words.
  *record.nodes = {9, 0, 1, 0, 1, 0, 3, 1, 3, 32, 0, 2, 77, 78};
  *record.edges = {5, 0, 6, 5, 0, 7};  // one edge to node 1, one to no node start
  ASSERT_TRUE(parser::insertTraceNodeIdField(record));
  // A zero goes in before the last word of each six, so the second node keeps its 2 as
  // detachedness. The trailing 77 and 78 make no whole node and are copied as they are: 14 words
  // become 16.
  const std::vector<uint32_t> expected = {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 32, 0, 0, 2, 77, 78};
  EXPECT_EQ(*record.nodes, expected);
  EXPECT_EQ(record.edges->at(2), 7u);
  // Index 7 is no multiple of six. Rounding it as 7 / 6 * 7 would give 7, the start of node 1, and
  // so turn a bad target into a valid one.
  EXPECT_NE(record.edges->at(5) % 7, 0u);
}

TEST(NodeLayout, LeavesShortFieldListsAlone) {
  testing::Parsed parsed = testing::parseJson(pageJson());
  parser::Snapshot& record = *parsed.record;
  // Three of the seven names are removed, which leaves four. The list then ends before the place
  // where trace_node_id belongs, so the record has to stay as it is.
  for (int i = 0; i < 3; ++i) {
    delete[] record.nodeFields->back();
    record.nodeFields->pop_back();
  }
  const std::vector<uint32_t> nodes = *record.nodes;
  EXPECT_FALSE(parser::insertTraceNodeIdField(record));
  EXPECT_EQ(*record.nodes, nodes);
}

std::string writeTemporary(const std::string& text) {
  char path[] = "/tmp/ovrelin-compat-XXXXXX";
  const int fd = mkstemp(path);
  // The check is EXPECT_GE because the ASSERT macros return without a value and so cannot be used
  // in a function that returns a string. The caller removes the file.
  EXPECT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

// A page as Chromium writes it: no page-owned node, a detached element.
std::string chromiumPage() {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window", 40);
  const uint32_t foo = b.node("object", "Foo", 32);
  const uint32_t div = b.node("native", "HTMLDivElement", 80);
  // Window hangs off the GC roots, and no shortcut edge leads to it from the root. That is why the
  // page owns nothing here.
  b.indexEdge(root, "element", 1, gcRoots).indexEdge(gcRoots, "element", 0, window);
  b.edge(window, "property", "foo", foo).edge(window, "property", "kept", div);
  std::string json = withoutTraceNodeId(b.json());
  // The element's detachedness word (the last of its six) says detached.
  const size_t nodes = json.find("\"nodes\":[") + 9;
  size_t position = nodes;
  // The element is ordinal 4, so at six words a node its last word is number 4 * 6 + 5 = 29, found
  // behind 29 commas. The replacement covers one character, which suits a one-digit word.
  for (int comma = 0; comma < 4 * 6 + 5; ++comma) position = json.find(',', position) + 1;
  json.replace(position, 1, "2");
  // The new sections come last because withoutTraceNodeId() parses its input with the strict
  // reader, which would refuse them.
  return withNewSections(json);
}

TEST(AnalysedSnapshot, StrictReadingIsAggregates) {
  const std::string path = writeTemporary(pageJson());
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> analysed = api::AnalysedSnapshot::load(path, {});
  ASSERT_TRUE(analysed.ok()) << analysed.message();
  EXPECT_TRUE(analysed.value()->hasPageOwnedNodes());
  const queries::ClassReport report = queries::classes(*analysed.value(), Scope::Auto);
  EXPECT_EQ(report.scope, Scope::Page);
  const std::string aggregate = api::aggregateSnapshotFile(path, 0, 0, false).value();
  // Auto has settled on Page, so the text without the scope key has to equal the file-level answer
  // to the letter.
  EXPECT_EQ(json::toJson(report, false), aggregate);
  EXPECT_EQ(json::toJson(report, true), aggregate.substr(0, aggregate.size() - 1) + R"(,"scope":"page"})");
  std::remove(path.c_str());
}

TEST(AnalysedSnapshot, CompatReadsChromiumPagesAndFindsDetachedNodes) {
  const std::string path = writeTemporary(chromiumPage());
  api::ReadOptions options;
  ::testing::internal::CaptureStderr();
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> strict = api::AnalysedSnapshot::load(path, options);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.message(), api::kUnknownKeyMessage);

  // The same file and options are used again with only this flag changed, so the flag alone
  // decides between the refusal above and the success below.
  options.compat = true;
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> analysed = api::AnalysedSnapshot::load(path, options);
  ASSERT_TRUE(analysed.ok()) << analysed.message();
  api::AnalysedSnapshot& snapshot = *analysed.value();
  EXPECT_FALSE(snapshot.hasPageOwnedNodes());
  EXPECT_EQ(json::toJson(queries::classes(snapshot, Scope::Page), true), R"({"aggregate":[],"scope":"page"})");
  // Page, asked for by name, stays empty, while Auto widens to all objects on the same snapshot.
  const queries::ClassReport all = queries::classes(snapshot, Scope::Auto);
  EXPECT_EQ(all.scope, Scope::All);
  ASSERT_EQ(all.classes.count("Foo"), 1u);
  EXPECT_EQ(all.classes.at("Foo")->count, 1u);
  EXPECT_EQ(all.classes.count("HTMLDivElement"), 1u);

  ASSERT_TRUE(snapshot.hasDetachedness());
  const api::Result<queries::DetachedReport> detached = queries::detachedClasses(snapshot);
  ASSERT_TRUE(detached.ok()) << detached.message();
  ASSERT_EQ(detached.value().classes.size(), 1u);
  EXPECT_EQ(detached.value().classes.begin()->first, "HTMLDivElement");
  // 80 is the self size of the one element marked with 2, so the query found that node and no
  // other.
  EXPECT_EQ(detached.value().classes.begin()->second->shallowSize, 80u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovrelin
