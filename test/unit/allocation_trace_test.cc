// Allocation-tracked snapshots: the lenient readers keep "trace_tree",
// "locations" and "location_fields"; the strict reader refuses them as it
// always did; allocation stacks resolve through the trace tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "node_workload.h"
#include "parser/rapidjson_saxparser_lenient.h"
#include "queries/allocation_stack.h"
#include "reader_support.h"
#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using Lenient = testing::ReaderParse<parser::RapidJsonSaxSnapshotLenient>;
using Gzip = testing::ReaderParse<parser::RapidJsonSaxSnapshotZlibLenient>;

// Functions: 0 (root), 1 main at app.js 1:1, 2 makeItems at app.js 3:18,
// 3 Item at app.js 1:26, 4 one with no known position.
const char kFunctionInfos[] = "0,0,1,0,0,0, 11,2,3,7,1,1, 12,4,3,7,3,18, 13,5,3,7,1,26, 14,6,7,9,0,0";
// (root) 1 > main 2 > makeItems 3 > Item 4; main 2 > Item 5; (root) 1 > 6
// with a function index past the list, and 7 under it.
const char kTraceTree[] = "[1,0,0,0,[2,1,4,64,[3,2,2,32,[4,3,1,16,[]],5,3,1,16,[]],6,99,0,0,[7,4,1,8,[]]]]";
// One location of four words. The first, named object_index, is 7, the word where the second node
// starts when a node has seven fields.
const char kLocations[] = "7,7,2,17";

// A snapshot of two nodes, the root holding the other, with the trace
// sections above; the builder's strings come after the trace texts.
std::string tracked(const std::string& tree = kTraceTree, const std::string& head = "") {
  testing::SnapshotBuilder b;
  for (const char* text : {"(root)", "", "main", "app.js", "makeItems", "Item", "(anonymous)", "native.js"}) {
    b.stringIndex(text);
  }
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "shortcut", "item", b.node("object", "Item", 16));
  std::string json = b.json();
  auto fill = [&json](const std::string& key, const std::string& value) {
    const std::string empty = "\"" + key + "\":[]";
    json.replace(json.find(empty), empty.size(), "\"" + key + "\":" + value);
  };
  fill("trace_function_infos", std::string("[") + kFunctionInfos + "]");
  fill("trace_tree", tree);
  fill("locations", std::string("[") + kLocations + "]");
  json.insert(1, head);
  return json;
}

// The input goes through a string stream with its length, so gzip bytes that contain zeros arrive
// whole. The stream ends with this call; callers look at the record or the failed reader, not at
// further input.
template <typename Reader>
testing::ReaderParse<Reader> read(const std::string& input) {
  std::istringstream stream(input);
  return testing::runReader<Reader>(stream, 0);
}

TEST(AllocationTraces, LenientReadersKeepTheTraceSections) {
  const std::string json = tracked();
  const Lenient plain = read<parser::RapidJsonSaxSnapshotLenient>(json);
  ASSERT_FALSE(plain.failed()) << plain.message();
  EXPECT_EQ(plain.diagnostics, "");
  const parser::Snapshot& record = plain.record();
  // Four numbers per trace node ("children" is not kept), preorder.
  const std::vector<uint32_t> tree = {1, 0,  0, 0, 2, 1,  4, 64, 3, 2, 2, 32, 4, 3,
                                      1, 16, 5, 3, 1, 16, 6, 99, 0, 0, 7, 4,  1, 8};
  EXPECT_EQ(*record.traceTree, tree);
  const uint32_t none = parser::kNoTraceParent;
  EXPECT_EQ(*record.traceTreeParents, (std::vector<uint32_t>{none, 0, 1, 2, 1, 0, 5}));
  EXPECT_EQ(*record.locations, (std::vector<uint32_t>{7, 7, 2, 17}));
  ASSERT_EQ(record.locationFields->size(), 4u);
  EXPECT_STREQ((*record.locationFields)[0], "object_index");
  EXPECT_EQ(record.traceFunctionInfos->size(), 30u);

  const Gzip compressed = read<parser::RapidJsonSaxSnapshotZlibLenient>(testing::zlibGzip(json));
  ASSERT_FALSE(compressed.failed()) << compressed.message();
  EXPECT_EQ(*compressed.record().traceTree, tree);
  EXPECT_EQ(*compressed.record().traceTreeParents, *record.traceTreeParents);
  EXPECT_EQ(*compressed.record().locations, *record.locations);
}

TEST(AllocationTraces, StrictReaderRefusesThemAsBefore) {
  const auto strict = read<parser::RapidJsonSaxSnapshot>(tracked());
  EXPECT_EQ(strict.message(), "Snapshot JSON parser: encountered unexpected Uint property");
  EXPECT_EQ(strict.diagnostics, "Snapshot Property: trace_tree should have no Uint.\n");
  // A failed parse yields no record, so the reader itself is inspected: the refused number must
  // not have been stored.
  EXPECT_TRUE(strict.failedReader->traceTree->empty());
  // An empty tree still reads, and keeps no locations.
  const auto empty = read<parser::RapidJsonSaxSnapshot>(tracked("[]"));
  ASSERT_FALSE(empty.failed()) << empty.message();
  // The text still carries the four location words, since tracked() fills them in whatever the
  // tree is. Empty lists here show that the strict reader passes over them without an error.
  EXPECT_TRUE(empty.record().locations->empty());
  EXPECT_TRUE(empty.record().locationFields->empty());
}

TEST(AllocationTraces, MalformedTreesFailWithAClearMessage) {
  const char* const trees[] = {
      "[1,0,0,0]",                    // no children list
      "[1,0,0,0,[],5]",               // a node cut short
      "[1,0,0,[]]",                   // children before the last number
      "[1,0,0,0,[],[]]",              // two children lists
      "[[1,0,0,0,[]]]",               // a list where a node belongs
      "[1,0,0,0,[2,1,0,0,[\"x\"]]]",  // a string
      "[1,0,0,0,[2,-1,0,0,[]]]",      // a negative number
      "[1,0,0,0,[{}]]",               // an object
      "7",                            // no list at all
  };
  for (const char* tree : trees) {
    SCOPED_TRACE(tree);
    const Lenient parsed = read<parser::RapidJsonSaxSnapshotLenient>(tracked(tree));
    EXPECT_TRUE(parsed.failed());
    EXPECT_EQ(parsed.message(), "Snapshot JSON parser: encountered malformed trace_tree");
  }
}

// The head puts a trace_tree in front of the snapshot's meta, when the reader does not yet know
// how many numbers a trace node has. Its nested lists would be malformed as a tree, so success
// means the whole value was skipped by its brackets. The second trace_tree is empty, so the record
// must end up with none and no stacks are available.
TEST(AllocationTraces, TreeBeforeItsLayoutIsSkipped) {
  const Lenient parsed =
      read<parser::RapidJsonSaxSnapshotLenient>(tracked("[]", R"("trace_tree":[1,0,0,0,[[[[]]]]],)"));
  ASSERT_FALSE(parsed.failed()) << parsed.message();
  EXPECT_TRUE(parsed.record().traceTree->empty());
  EXPECT_FALSE(queries::AllocationStacks(parsed.record()).available());
}

// A chain of 20000 nodes, each the single child of the one before. Code that recursed once per
// level, in the reader or in the stack walk, could exhaust the call stack here.
TEST(AllocationTraces, DeepTreesReadAndResolve) {
  constexpr uint32_t kDepth = 20000;
  std::string tree;
  // Each step opens a node and leaves it open, so the next one falls inside its children list. For
  // two levels the text is [1,2,1,8,[2,2,1,8,[]]], closed by one bracket per level after the
  // innermost empty list.
  for (uint32_t id = 1; id <= kDepth; ++id) tree += (id == 1 ? "[" : ",[") + std::to_string(id) + ",2,1,8";
  tree += ",[]" + std::string(kDepth, ']');
  const Lenient parsed = read<parser::RapidJsonSaxSnapshotLenient>(tracked(tree));
  ASSERT_FALSE(parsed.failed()) << parsed.message();
  const queries::AllocationStacks stacks(parsed.record());
  // The path from the deepest node has 20000 nodes, and the root is left out of the stack, which
  // leaves 19999 frames.
  EXPECT_EQ(stacks.stackOf(kDepth).size(), kDepth - 1);
}

TEST(AllocationStacks, StackTopFirstWithoutTheRoot) {
  const Lenient parsed = read<parser::RapidJsonSaxSnapshotLenient>(tracked());
  ASSERT_FALSE(parsed.failed()) << parsed.message();
  const queries::AllocationStacks stacks(parsed.record());
  ASSERT_TRUE(stacks.available());

  // The walk goes from id 4 to 3 to 2 and stops before the root, so frame 0 is the allocating
  // function and the last frame is the outermost caller.
  const std::vector<queries::AllocationFrame> frames = stacks.stackOf(4);
  // This has to stop the test on a mismatch, because the loop below indexes three-element arrays
  // by the frame count.
  ASSERT_EQ(frames.size(), 3u);
  const char* const names[] = {"Item", "makeItems", "main"};
  const uint32_t lines[] = {1, 3, 1};
  const uint32_t columns[] = {26, 18, 1};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_STREQ(frames[i].functionName, names[i]);
    EXPECT_STREQ(frames[i].scriptName, "app.js");
    EXPECT_EQ(frames[i].line, lines[i]);
    EXPECT_EQ(frames[i].column, columns[i]);
  }
  // A function index past the list drops its frame, not the stack.
  const std::vector<queries::AllocationFrame> underBad = stacks.stackOf(7);
  // Id 7 sits under id 6, whose function index 99 is past the five functions. That frame is
  // dropped and the root is left out, so one frame remains.
  ASSERT_EQ(underBad.size(), 1u);
  EXPECT_STREQ(underBad[0].functionName, "(anonymous)");
  EXPECT_EQ(underBad[0].line, 0u);

  // Ids without a stack: 0, the root, the first id after the last one, and one so large that
  // multiplying it by the four words of a trace node does not fit in 32 bits.
  for (uint32_t noStack : {0u, 1u, 8u, 4000000000u}) {
    SCOPED_TRACE(noStack);
    EXPECT_TRUE(stacks.stackOf(noStack).empty());
    EXPECT_EQ(stacks.siteOf(noStack), queries::kNoAllocationSite);
  }
  // Id 6 is in the tree, but its own function is unknown, so there is no top frame to group it by.
  EXPECT_EQ(stacks.siteOf(6), queries::kNoAllocationSite);
}

TEST(AllocationStacks, SitesGroupByTopFunction) {
  const Lenient parsed = read<parser::RapidJsonSaxSnapshotLenient>(tracked());
  const queries::AllocationStacks stacks(parsed.record());
  // Item called from makeItems and from main: two stacks, one site.
  EXPECT_EQ(stacks.siteOf(4), stacks.siteOf(5));
  EXPECT_NE(stacks.siteOf(4), stacks.siteOf(3));
  EXPECT_STREQ(stacks.frameOf(stacks.siteOf(5)).functionName, "Item");
  // Id 5 hangs directly under main, so its stack is Item and main, while id 4 has makeItems
  // between them. The shared site therefore does not depend on the callers.
  EXPECT_EQ(stacks.stackOf(5).size(), 2u);
  // The "no site" value can be passed to frameOf like a real one and gives an empty name, so
  // callers need no check before printing.
  EXPECT_STREQ(stacks.frameOf(queries::kNoAllocationSite).functionName, "");
}

TEST(AllocationStacks, UntrackedSnapshotsHaveNone) {
  testing::SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.edge(root, "shortcut", "item", b.node("object", "Item", 16));
  auto loaded = testing::loadOk(b);
  const queries::AllocationStacks stacks(*loaded->parsed.record);
  EXPECT_FALSE(stacks.available());
  // Word 7 is the start of the second node. Its trace node id is 0, the id that stands for no
  // stack.
  EXPECT_EQ(queries::traceNodeIdOf(*loaded->model, 7), 0u);
  EXPECT_TRUE(stacks.stackOf(1).empty());
}

// An index of the traces that names nothing is said once in the load's
// warnings, where it would otherwise read as "no allocation trace": a trace
// node's function, a function's text, a node's trace node.
TEST(AllocationStacks, IndexesOutOfRangeAreAWarning) {
  const std::string sound = tracked(std::string(kTraceTree).replace(std::string(kTraceTree).find("6,99"), 4, "6,4"));
  std::string badText = sound;
  badText.replace(badText.find("14,6,7,9"), 8, "14,600,7,9");
  // The second node's trace node id, the sixth of its seven words.
  std::string badNode = sound;
  const size_t second = badNode.find("\"nodes\":[") + 9;
  size_t at = second;
  for (int comma = 0; comma < 12; ++comma) at = badNode.find(',', at) + 1;
  badNode.replace(at, 1, "77");
  const struct {
    const char* name;
    std::string json;
    bool warned;
  } cases[] = {{"in range", sound, false},
               {"a function index", tracked(), true},
               {"a function's name", badText, true},
               {"a node's trace node", badNode, true}};
  const std::string path = ::testing::TempDir() + "ovrelin-trace-indexes.heapsnapshot";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path) << c.json;
    api::ReadOptions options;
    options.compat = true;
    std::vector<std::string> warnings;
    const auto loaded = api::AnalysedSnapshot::load(path, options, warnings);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    EXPECT_EQ(warnings,
              c.warned ? std::vector<std::string>{queries::kTraceIndexOutOfRange} : std::vector<std::string>{});
  }
  std::remove(path.c_str());
}

// Line 3, column 18 is the '(' after makeThem.
const char kTrackedWorkload[] =
    "class Leaky { constructor(i) { this.i = i; } }\n"
    "globalThis.kept = [];\n"
    "function makeThem() { for (let i = 0; i < 300; i++) globalThis.kept.push(new Leaky(i)); }\n"
    "makeThem();\n";

// Runs a real node process with allocation tracking and checks the stacks of objects whose
// allocation point is known. It is skipped, not failed, where node cannot be run.
TEST(AllocationStacks, RealTrackedNodeSnapshot) {
  if (!testing::NodeWorkload::nodeAvailable()) GTEST_SKIP() << "node is not on PATH";
  const testing::NodeWorkload workload(kTrackedWorkload + testing::writeSnapshot("tracked.heapsnapshot"),
                                       "--track-heap-objects");
  ASSERT_TRUE(workload.ok());
  auto analysed = workload.load("tracked.heapsnapshot");
  ASSERT_TRUE(analysed);
  snapshot::JSHeapSnapshot& model = analysed->model();
  const queries::AllocationStacks stacks(model.rawSnapshot);
  ASSERT_TRUE(stacks.available());

  const std::string script = workload.path("workload.js");
  uint32_t leaky = 0;
  queries::AllocationSite site = queries::kNoAllocationSite;
  std::vector<queries::AllocationFrame> frames;
  for (uint32_t nodeIndex = 0; nodeIndex < model.nodesLength(); nodeIndex += model.nodeFieldCount) {
    // The name alone is not enough: the constructor function of the class is also called Leaky in
    // a V8 snapshot, but has the type closure, so the type must be object as well.
    if (std::strcmp(model.strings[model.nodes[nodeIndex + model.nodeNameOffset]], "Leaky") != 0 ||
        model.nodes[nodeIndex + model.nodeTypeOffset] != static_cast<uint32_t>(model.nodeObjectType)) {
      continue;
    }
    ++leaky;
    const uint32_t traceNodeId = queries::traceNodeIdOf(model, nodeIndex);
    stacks.stackOf(traceNodeId, frames);
    // makeThem, then the script's top level, each in the script; Node's own
    // loader below them.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_STREQ(frames[0].functionName, "makeThem");
    EXPECT_EQ(frames[0].scriptName, script);
    EXPECT_EQ(frames[0].line, 3u);
    EXPECT_EQ(frames[0].column, 18u);
    EXPECT_STREQ(frames[1].functionName, "");
    EXPECT_EQ(frames[1].scriptName, script);
    EXPECT_EQ(frames[1].line, 1u);
    EXPECT_NE(std::strcmp(frames.back().functionName, "(root)"), 0);
    // The first object sets the site and the later ones are compared with it, since 300 objects
    // from the same statement must fall into one group.
    if (site == queries::kNoAllocationSite) site = stacks.siteOf(traceNodeId);
    EXPECT_EQ(stacks.siteOf(traceNodeId), site);
  }
  // The workload's loop makes 300 objects. Without this count the checks inside the loop would
  // also pass when no Leaky was found.
  EXPECT_EQ(leaky, 300u);
  EXPECT_STREQ(stacks.frameOf(site).functionName, "makeThem");
}

}  // namespace
}  // namespace ovrelin
