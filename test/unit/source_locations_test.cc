// Source locations: each form of a script's name, the records a broken file
// may hold, the objects that carry them, the split of classes by location,
// the grown objects of a diff and the strong paths.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "api/api.h"
#include "json/json_writer.h"
#include "parser/node_layout.h"
#include "queries/class_queries.h"
#include "queries/object_queries.h"
#include "queries/retention_queries.h"
#include "queries/source_locations.h"
#include "snapshot_builder.h"
#include "temporary_files.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;
// Words one node takes in the builder's flat node array. Location records and locationOf() name a
// node by the index of its first word, so a node's ordinal is multiplied by this: ordinal 2 starts
// at word 2 * kFields.
constexpr uint32_t kFields = SnapshotBuilder::kFieldsPerNode;

uint32_t idOf(uint32_t ordinal) { return 2 * ordinal + 1; }  // the builder's ids

// Gives "script:line:column", or "none" when the node has no location. A location whose script has
// no name still shows its position, as ":1:1", so the tests can tell the two apart.
std::string text(const std::optional<queries::SourceLocation>& location) {
  if (!location) return "none";
  return location->script + ":" + std::to_string(location->line) + ":" + std::to_string(location->column);
}

// A closure and its script as V8 links them: closure --shared--> function
// info --`scriptEdge`--> a code node named `scriptName`.
struct Script {
  // Both are node ordinals as the builder returns them, not word indexes.
  uint32_t closure;
  uint32_t script;
};

// Adds three nodes and links them under `holder`. `scriptEdge` is a parameter because producers
// name that edge differently: the tests use both "script_or_debug_info" and "script". No location
// is recorded here; the caller adds one with the closure's ordinal and a script id, and that
// record is what ties the id to the script's name.
Script closureOf(SnapshotBuilder& b, uint32_t holder, const std::string& name, const std::string& scriptEdge,
                 const std::string& scriptName) {
  const uint32_t closure = b.node("closure", name, 32);
  const uint32_t shared = b.node("code", name, 40);
  const uint32_t script = b.node("code", scriptName, 80);
  b.edge(holder, "property", name, closure).edge(closure, "internal", "shared", shared);
  b.edge(shared, "internal", scriptEdge, script);
  return {closure, script};
}

// Reads the builder's JSON through api::readSnapshot, then builds the model from the record. Both
// end up in one Loaded, because SourceLocations is made from the pair: the record has the location
// words, the model the nodes and edges.
std::unique_ptr<testing::Loaded> loadWithLocations(SnapshotBuilder& b) {
  std::istringstream input(b.json());
  const api::Result<std::unique_ptr<parser::Snapshot>> parsed =
      api::readSnapshot(input, 0, false, false, 0, nullptr, false, 1, true, true);
  EXPECT_TRUE(parsed.ok()) << parsed.message();
  auto loaded = std::make_unique<testing::Loaded>();
  loaded->parsed.record = std::move(const_cast<std::unique_ptr<parser::Snapshot>&>(parsed.value()));
  // Must follow the line above, as the model is built from the record that `loaded` now owns.
  loaded->model = std::make_unique<snapshot::JSHeapSnapshot>(*loaded->parsed.record, loaded->progress);
  ::testing::internal::CaptureStderr();
  // What initialize() writes to stderr is captured and dropped, which keeps the test output short.
  // The MaybeError it returns is owned here, and its message is shown if it failed.
  std::unique_ptr<MaybeError> initialized(loaded->model->initialize());
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(initialized->failed) << initialized->message;
  return loaded;
}

// Records count lines and columns from 0 and a location from 1, so the record (1, 78) is expected
// as 2:79.
TEST(SourceLocations, NameEachScriptAsItsProducerRecordsIt) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t global = b.node("object", "global", 16);
  b.edge(root, "shortcut", "global", global);
  // Three forms of a script's name: a plain path, a file URL, and an empty name as for evaluated
  // code. The first also uses the other edge name.
  const Script node20 = closureOf(b, global, "greet", "script_or_debug_info", "/tmp/tiny.js");
  const Script node22 = closureOf(b, global, "poll", "script", "file:///tmp/app.mjs");
  const Script evaluated = closureOf(b, global, "anonymous", "script", "");
  const uint32_t widget = b.node("object", "Widget", 24);
  const uint32_t literal = b.node("object", "Object", 24);
  const uint32_t orphan = b.node("object", "Orphan", 24);
  b.edge(global, "property", "w", widget).edge(global, "property", "o", literal).edge(global, "property", "x", orphan);
  // The arguments are node ordinal, script id, line and column. These three closures make ids 81,
  // 78 and 5 known by name.
  b.location(node20.closure, 81, 1, 78).location(node22.closure, 78, 4, 13).location(evaluated.closure, 5, 0, 0);
  // Widget has no edge to a script. It shares id 81 with the closure greet, and so gets
  // /tmp/tiny.js. No closure has id 99, so the orphan keeps its position with an empty script
  // name. The node `literal` gets no record at all.
  b.location(widget, 81, 3, 26).location(orphan, 99, 0, 0);
  auto loaded = loadWithLocations(b);
  const queries::SourceLocations locations(*loaded->parsed.record, *loaded->model);
  struct Case {
    uint32_t ordinal;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{node20.closure, "/tmp/tiny.js:2:79"},
                                         {node22.closure, "file:///tmp/app.mjs:5:14"},
                                         {evaluated.closure, ":1:1"},
                                         {widget, "/tmp/tiny.js:4:27"},  // through its constructor's script
                                         {orphan, ":1:1"},               // a script that no closure names
                                         {literal, "none"},
                                         {node20.script, "none"}}) {
    EXPECT_EQ(text(locations.locationOf(c.ordinal * kFields)), c.expected) << c.ordinal;
  }
}

// Here the record itself points at the script's node through script_object_index, and no closure
// has a "shared" edge to follow. The name is what comes after "system / Script / " in that node's
// name; a node called just "system / Script" gives an empty one.
TEST(SourceLocations, ChromiumNamesTheScriptInTheRecord) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t window = b.node("native", "Window", 16);
  b.indexEdge(root, "element", 1, window);
  const uint32_t script = b.node("code", "system / Script / http://127.0.0.1:8080/page.html", 80);
  const uint32_t inline_ = b.node("code", "system / Script", 80);
  const uint32_t onClick = b.node("closure", "onClickSmall", 32);
  const uint32_t evaluated = b.node("closure", "", 32);
  b.edge(window, "property", "a", onClick).edge(window, "property", "b", evaluated);
  b.edge(window, "internal", "s", script).edge(window, "internal", "t", inline_);
  // Two records of five words each, in the order of the field names. Both object_index and
  // script_object_index are word indexes, hence the factor kFields.
  b.locations({"object_index", "script_id", "script_object_index", "line", "column"},
              {onClick * kFields, 3, script * kFields, 11, 58, evaluated * kFields, 4, inline_ * kFields, 0, 2});
  auto loaded = loadWithLocations(b);
  const queries::SourceLocations locations(*loaded->parsed.record, *loaded->model);
  EXPECT_EQ(text(locations.locationOf(onClick * kFields)), "http://127.0.0.1:8080/page.html:12:59");
  EXPECT_EQ(text(locations.locationOf(evaluated * kFields)), ":1:3");
}

// Records of a broken file name no node, or repeat one; the fields may lack
// one that is needed. None of it is read outside its arrays.
TEST(SourceLocations, RecordsThatNameNoNodeAreLeftOut) {
  // Each case has its own field list and raw words, so a record can be malformed in ways that
  // b.location() would not write.
  struct Case {
    std::vector<std::string> fields;
    std::vector<uint32_t> words;
    const char* expected;  // the location of node 1
  };
  const std::vector<std::string> node = {"object_index", "script_id", "line", "column"};
  // The location expected is that of node 1. No closure names script 7, so a record that is kept
  // shows an empty script, and (2, 3) becomes ":3:4". In the third case (9, 9) would have given
  // ":10:10", which shows that the first record wins. In the last one the bad script index costs
  // only the name, not the position.
  for (const Case& c : std::vector<Case>{
           {node, {kFields + 1, 7, 0, 0}, "none"},                            // not at a node's start
           {node, {100 * kFields, 7, 0, 0, kFields, 7, 2, 3}, ":3:4"},        // past the nodes, then a good one
           {node, {kFields, 7, 2, 3, kFields, 7, 9, 9}, ":3:4"},              // the first record of a node
           {node, {2 * kFields, 7, 5, 5, kFields, 7, 2, 3}, ":3:4"},          // out of node order
           {node, {kFields, 7, 2}, "none"},                                   // a record cut short
           {{"object_index", "script_id", "line"}, {kFields, 7, 2}, "none"},  // no column field
           {{"object_index", "script_id", "script_object_index", "line", "column"},
            {kFields, 7, 0xFFFFFFF0u, 2, 3},
            ":3:4"},  // a script node that is none
       }) {
    // Three nodes, ordinals 0 to 2: word 2 * kFields is therefore a real node, while 100 * kFields
    // lies past the end.
    SnapshotBuilder b;
    const uint32_t root = b.node("synthetic", "");
    b.edge(root, "shortcut", "a", b.node("object", "A", 8)).edge(root, "shortcut", "b", b.node("object", "B", 8));
    b.locations(c.fields, c.words);
    auto loaded = loadWithLocations(b);
    const queries::SourceLocations locations(*loaded->parsed.record, *loaded->model);
    EXPECT_EQ(text(locations.locationOf(kFields)), c.expected) << ::testing::PrintToString(c.words);
  }
}

// Node 24 and later write no trace_node_id: the layout that inserts it moves
// the locations' node indexes with their nodes.
TEST(SourceLocations, FollowTheirNodesIntoTheCompatLayout) {
  // Written by hand because the node layout matters: six fields and no trace_node_id. The one
  // location has object_index 12, the start of the third node (2 * 6).
  const std::string json = R"({"snapshot":{"meta":{"node_fields":["type","name","id","self_size","edge_count",)"
                           R"("detachedness"],"node_types":[["synthetic","object","closure","code"]],)"
                           R"("edge_fields":["type","name_or_index","to_node"],"edge_types":[["shortcut",)"
                           R"("internal"]],"trace_function_info_fields":[],"trace_node_fields":[],)"
                           R"("sample_fields":[],"location_fields":["object_index","script_id","line","column"]},)"
                           R"("node_count":3,"edge_count":2},"nodes":[0,0,1,0,1,0, 1,1,3,8,0,0, 1,2,5,8,0,0],)"
                           R"("edges":[0,3,6, 0,3,12],"trace_function_infos":[],"samples":[],)"
                           R"("locations":[12,9,4,13],"strings":["","A","B","s"]})";
  std::istringstream input(json);
  auto parsed = api::readSnapshot(input, 0, false, true);
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  parser::Snapshot& record = *parsed.value();
  // Changes the record in place. With seven words to a node the third one starts at 2 * 7 = 14,
  // and an index left at 12 would point into the second node.
  ASSERT_TRUE(parser::insertTraceNodeIdField(record));
  EXPECT_EQ((*record.locations)[0], 14u) << "the third node of seven words";
}

// Snapshots loaded as the host programs load them, strictly or leniently.
class LoadedSnapshots : public testing::TemporaryFiles {
 protected:
  // Goes through load() of TemporaryFiles, whose files the tests can find again in written().
  std::unique_ptr<api::AnalysedSnapshot> loadAs(const std::string& json, bool lenient) {
    api::ReadOptions options;
    options.compat = lenient;
    return load(json, options);
  }
};

// Two classes Foo of two scripts, and a closure, under the global.
struct TwoFoos {
  // Four objects of class Foo, 24 bytes each: fooA and fooC located in a.js, fooB in b.js, and
  // `plain` with no location. The ordinals are public so that tests can turn them into ids or word
  // indexes.
  SnapshotBuilder b;
  uint32_t root, global, fooA, fooB, fooC, plain;
  Script makeA, makeB;

  TwoFoos() {
    root = b.node("synthetic", "");
    global = b.node("object", "global", 16);
    b.edge(root, "shortcut", "global", global);
    makeA = closureOf(b, global, "Foo", "script", "/app/a.js");
    // This closure is called Bar although fooB, located at the same place, is a Foo: an object is
    // tied to a script by the id in its record, not by its class name.
    makeB = closureOf(b, global, "Bar", "script", "/app/b.js");
    fooA = b.node("object", "Foo", 24);
    fooB = b.node("object", "Foo", 24);
    fooC = b.node("object", "Foo", 24);
    plain = b.node("object", "Foo", 24);
    b.edge(global, "property", "a", fooA).edge(global, "property", "b", fooB).edge(global, "property", "c", fooC);
    b.edge(global, "property", "p", plain);
    // The objects repeat the exact position of their closure, so (0, 11) is reported as 1:12 and
    // (6, 13) as 7:14 for both.
    b.location(makeA.closure, 1, 0, 11).location(makeB.closure, 2, 6, 13);
    b.location(fooA, 1, 0, 11).location(fooB, 2, 6, 13).location(fooC, 1, 0, 11);
  }
};

TEST_F(LoadedSnapshots, ObjectRecordsCarryTheirLocationInEveryMode) {
  TwoFoos heap;
  for (const bool lenient : {false, true}) {
    const std::unique_ptr<api::AnalysedSnapshot> snapshot = loadAs(heap.b.json(), lenient);
    ASSERT_NE(snapshot, nullptr);
    // The table of locations is passed as the last argument. All four objects have the same self
    // size, so the positions checked below depend on how ties are ordered: `plain`, created last,
    // is expected last.
    const auto objects = queries::objectsOfClass(snapshot->model(), "Foo", Scope::All, queries::ObjectOrder::SelfSize,
                                                 0, nullptr, &snapshot->locations());
    ASSERT_TRUE(objects.ok());
    ASSERT_EQ(objects.value().objects.size(), 4u);
    EXPECT_EQ(text(objects.value().objects[0].location), "/app/a.js:1:12");
    EXPECT_EQ(text(objects.value().objects[3].location), "none");
    const std::string json = json::toJson(objects.value());
    EXPECT_NE(json.find(R"("location":{"script":"/app/b.js","line":7,"column":14})"), std::string::npos) << json;
    // fooB is asked for by id here, while the closure below is asked for by word index.
    const auto paths =
        queries::retainerPaths(snapshot->model(), snapshot->nodeIds(), idOf(heap.fooB), 0, &snapshot->locations());
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(text(paths.value().object.location), "/app/b.js:7:14");
    EXPECT_EQ(text(queries::locationOf(*snapshot, heap.makeA.closure * kFields)), "/app/a.js:1:12");
  }
  // aggregate() reads past them, and reports as before.
  const api::Result<std::string> report = api::aggregateSnapshotFile(written()[0], 0, 0, false);
  ASSERT_TRUE(report.ok()) << report.message();
  EXPECT_EQ(report.value().find("location"), std::string::npos);
}

// Under a budget the loaded snapshot counts the table of locations before
// it is built, as the most its build holds, and once built as what it holds.
TEST_F(LoadedSnapshots, TheBudgetCountsTheLocationTable) {
  // Five records: two closures and three of the four objects.
  TwoFoos heap;
  api::ReadOptions options;
  options.maxMemory = 64u << 20;
  const std::unique_ptr<api::AnalysedSnapshot> snapshot = load(heap.b.json(), options);
  ASSERT_NE(snapshot, nullptr);
  const uint64_t records = snapshot->record().locations->size() / snapshot->record().locationFields->size();
  ASSERT_EQ(records, 5u);
  // The upper bound is worked out from the record alone, before any table exists: 48 bytes a
  // record, so 240 here.
  const uint64_t reserved = queries::SourceLocations::mostBytes(snapshot->record());
  EXPECT_EQ(reserved, 48 * records);
  // Both this and the total below must be taken before locations() is called, since that call
  // changes what the snapshot holds.
  const uint64_t recordWords = snapshot->record().locations->capacity() * sizeof(uint32_t);
  const uint64_t before = snapshot->heldBytes();
  // The first call builds the table. After it the total has lost the reservation and the raw
  // location words, and gained the table's real size.
  const queries::SourceLocations& locations = snapshot->locations();
  EXPECT_LE(locations.heldBytes(), reserved);
  EXPECT_EQ(snapshot->heldBytes(), before - reserved - recordWords + locations.heldBytes());
  // The room left for answers follows the new total, so whatever the build gives back can be used
  // by later queries.
  EXPECT_EQ(snapshot->answerLimits().room, options.maxMemory - snapshot->heldBytes());
  // A record without locations reserves nothing.
  EXPECT_EQ(queries::SourceLocations::mostBytes(parser::Snapshot()), 0u);
}

// The split is the second argument of ClassNaming. Without it the four objects are one class,
// located or not.
TEST_F(LoadedSnapshots, ClassesSplitByConstructorLocationOnlyWhenAsked) {
  TwoFoos heap;
  const std::unique_ptr<api::AnalysedSnapshot> snapshot = load(heap.b.json());
  ASSERT_NE(snapshot, nullptr);
  // Counts by class name, for names that start with "Foo". The prefix lets in both the plain name
  // and the names with a location added.
  auto counts = [&](queries::ClassNaming naming) {
    std::map<std::string, uint32_t> byName;
    for (const auto& entry : queries::classes(*snapshot, Scope::All, naming).classes) {
      if (entry.first.rfind("Foo", 0) == 0) byName[entry.first] = entry.second->count;
    }
    return byName;
  };
  using Counts = std::map<std::string, uint32_t>;
  EXPECT_EQ(counts(queries::ClassNaming::Model), (Counts{{"Foo", 4}}));
  const queries::ClassNaming split(queries::ClassNaming::Model, true);
  // The four objects are shared out as 1 + 2 + 1. The one without a location stays under the bare
  // name.
  EXPECT_EQ(counts(split), (Counts{{"Foo", 1}, {"Foo (/app/a.js:1:12)", 2}, {"Foo (/app/b.js:7:14)", 1}}));
  // The objects of a split class are those the table counts under its name.
  const std::unique_ptr<snapshot::ClassKeys> keys = queries::classKeys(*snapshot, split);
  // The same keys that name the split classes are handed over, so that the name with its location
  // can be looked up. The two objects are fooA and fooC.
  const auto objects = queries::objectsOfClass(snapshot->model(), "Foo (/app/a.js:1:12)", Scope::All,
                                               queries::ObjectOrder::SelfSize, 0, keys.get());
  ASSERT_TRUE(objects.ok());
  EXPECT_EQ(objects.value().count, 2u);
}

// A Map that grows between two snapshots, and a small new Map: the one that
// grew is the one explained, matched by its id.
TEST_F(LoadedSnapshots, TheGrownObjectOfAClassIsTheOneThatGrewMost) {
  // Ids are given explicitly because they are what matches objects across the two snapshots. The
  // builder's own would depend on the order of creation, and an added node could shift them.
  auto heap = [](uint32_t entries, bool withNewMap) {
    SnapshotBuilder b;
    const uint32_t root = b.node("synthetic", "", 0, 1);
    const uint32_t global = b.node("object", "global", 16, 3);
    const uint32_t cache = b.node("object", "Map", 32, 5);
    const uint32_t table = b.node("array", "", 16, 7);
    b.edge(root, "shortcut", "global", global).edge(global, "property", "cache", cache);
    b.edge(cache, "internal", "table", table);
    for (uint32_t at = 0; at < entries; ++at) {
      b.edge(table, "internal", std::to_string(at), b.node("object", "Entry", 100, 1001 + 2 * at));
    }
    // The new Map weighs 184 bytes, more than the 32 of the old one by itself, so picking by self
    // size would choose the wrong object.
    if (withNewMap) b.edge(global, "property", "small", b.node("object", "Map", 184, 99999));
    return b.json();
  };
  const std::unique_ptr<api::AnalysedSnapshot> older = load(heap(2, false));
  const std::unique_ptr<api::AnalysedSnapshot> newer = load(heap(40, true));
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  // The older snapshot comes first. Growth is in what an object retains: the cache goes from 32 +
  // 16 + 2 * 100 = 248 bytes to 32 + 16 + 40 * 100 = 4048, which is 3800 more.
  const auto grown = queries::grownObjects(*older, *newer, Scope::All);
  ASSERT_TRUE(grown.ok());
  std::map<std::string, queries::GrownObject> byClass;
  for (const queries::GrownObject& entry : grown.value()) byClass[entry.className] = entry;
  ASSERT_EQ(byClass.count("Map"), 1u);
  EXPECT_EQ(byClass["Map"].object.id, 5u) << "the Map that grew, not the new one";
  EXPECT_FALSE(byClass["Map"].isNew);
  EXPECT_EQ(byClass["Map"].growth, 38 * 100);
  // Counts the new objects of the class, here the small Map, even though the object explained is
  // an old one.
  EXPECT_EQ(byClass["Map"].newObjects, 1u);
  // The older snapshot has 2 entries and the newer 40. The 38 added ones are new objects, so the
  // one chosen for the class is new as well.
  EXPECT_TRUE(byClass["Entry"].isNew);
  EXPECT_EQ(byClass["Entry"].newObjects, 38u);
  const std::string json = json::toJson(grown.value());
  EXPECT_NE(json.find(R"("className":"Map","newObjects":1,"growth":3800,"new":false,"object":{"id":5,)"),
            std::string::npos)
      << json;
}

// A GC sub-root offers every child as a root, even one it holds weakly (the
// internalized strings' table does): the path goes around that edge.
TEST(StrongPaths, HoldNoWeakEdge) {
  // "held" has two holders: the strings' table, weakly, and Holder, by a property. "lost" has only
  // the weak one.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t strings = b.node("synthetic", "(Internalized strings)");
  const uint32_t handles = b.node("synthetic", "(Global handles)");
  const uint32_t holder = b.node("object", "Holder", 8);
  const uint32_t name = b.node("string", "held", 16);
  const uint32_t lost = b.node("string", "lost", 16);
  b.indexEdge(root, "element", 1, gcRoots);
  b.indexEdge(gcRoots, "element", 1, strings).indexEdge(gcRoots, "element", 2, handles);
  b.edge(strings, "weak", "1", name).edge(strings, "weak", "2", lost);
  b.edge(handles, "internal", "1", holder).edge(holder, "property", "name", name);
  auto loaded = testing::loadOk(b);
  snapshot::JSHeapSnapshot& model = *loaded->model;
  const queries::NodeIdIndex ids(model);
  const auto held = queries::retainerPaths(model, ids, idOf(name), 3);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held.value().strong);
  ASSERT_EQ(held.value().paths.size(), 1u);
  std::vector<std::string> labels;
  for (const queries::Retainer& step : held.value().paths[0]) labels.push_back(step.edge.label);
  // The labels run from the root to the object: "(GC roots)", "(Global handles)", Holder, then the
  // string. A route through the strings' table would have been one step shorter, so this also
  // shows that a shorter path does not win if it has a weak edge.
  EXPECT_EQ(labels, (std::vector<std::string>{"[1]", "[2]", "(internal) 1", ".name"}));
  const auto weakOnly = queries::retainerPaths(model, ids, idOf(lost), 0);
  ASSERT_TRUE(weakOnly.ok());
  // Having no strong path is an answer and not an error: the result is ok, `strong` is false, and
  // the weak holder is listed instead.
  EXPECT_FALSE(weakOnly.value().strong);
  ASSERT_EQ(weakOnly.value().weakRetainers.size(), 1u);
  EXPECT_EQ(weakOnly.value().weakRetainers[0].holder.id, idOf(strings));
}

}  // namespace
}  // namespace ovrelin
