// Initialisation of the heap graph model: meta checks, graph data checks,
// progress lines and the model-wide queries.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snapshot_builder.h"
#include "worker/heap_snapshot_node.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// Each text passes through SnapshotBuilder::quote, so callers hand over raw text without quotation
// marks of their own. An empty vector gives "[]".
std::string jsonList(const std::vector<std::string>& texts) {
  std::string out = "[";
  // The comma goes in front of every entry but the first, so there is no trailing one, which JSON
  // forbids. Both arms of the conditional are plain char pointers; the std::string on the right of
  // the plus is what makes this a concatenation.
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + SnapshotBuilder::quote(texts[i]);
  return out + "]";
}

// Words are printed as unsigned decimals, so 4294967295 reaches the parser as that number and not
// as -1. The rows with the largest 32-bit word depend on this.
std::string numberList(const std::vector<uint32_t>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) out += (i ? "," : "") + std::to_string(words[i]);
  return out + "]";
}

// The default meta with one of its texts replaced; the text must be there.
std::string metaWith(const std::string& from, const std::string& to) {
  // Works on its own copy of the default meta and replaces the first occurrence only. The search
  // is a plain text match, so the constants below have to agree with the builder's text character
  // for character, spacing included.
  std::string meta = testing::defaultMeta();
  const size_t at = meta.find(from);
  if (at == std::string::npos) {
    // ADD_FAILURE records the failure and carries on. The ASSERT macros return without a value and
    // would not compile in a function returning a string. The unchanged meta goes back, so the
    // caller still gets a usable document.
    ADD_FAILURE() << "meta has no " << from;
    return meta;
  }
  return meta.replace(at, from.size(), to);
}

// Key and list together, so nodeFieldsMeta has to write the key again in its replacement.
const char kNodeFields[] =
    R"("node_fields":["type","name","id","self_size","edge_count","trace_node_id","detachedness"])";
// Unlike the field constants this holds no key and is deliberately unbalanced: two opening
// brackets, one closing. It covers the outer bracket and the nested list of type names, while
// whatever follows that list in the meta stays in place.
const char kNodeTypes[] =
    R"([["hidden","array","string","object","code","closure","regexp","number","native","synthetic",)"
    R"("concatenated string","sliced string","symbol","bigint","object shape"])";
const char kEdgeFields[] = R"("edge_fields":["type","name_or_index","to_node"])";
// Cut like kNodeTypes: the outer list is opened here but not closed.
const char kEdgeTypes[] = R"([["context","element","property","internal","hidden","shortcut","weak"])";

// Swaps in a whole new field list. The node words are not rearranged to fit it, so a document
// built with it keeps whatever layout its own words have.
std::string nodeFieldsMeta(const std::vector<std::string>& fields) {
  return metaWith(kNodeFields, "\"node_fields\":" + jsonList(fields));
}
// The extra "[" restores the outer bracket that kNodeTypes swallowed; its partner is still in the
// meta. For {"a","b"} the replacement reads [["a","b"] and the rest of the meta closes it.
std::string nodeTypesMeta(const std::vector<std::string>& types) { return metaWith(kNodeTypes, "[" + jsonList(types)); }
std::string edgeFieldsMeta(const std::vector<std::string>& fields) {
  return metaWith(kEdgeFields, "\"edge_fields\":" + jsonList(fields));
}
// Same bracket rule as nodeTypesMeta, applied to the edge types.
std::string edgeTypesMeta(const std::vector<std::string>& types) { return metaWith(kEdgeTypes, "[" + jsonList(types)); }

// A document from raw words, for data the builder cannot express.
std::string document(const std::string& meta, const std::vector<uint32_t>& nodes, const std::vector<uint32_t>& edges,
                     const std::vector<std::string>& strings) {
  // The meta is spliced in as a member of the "snapshot" object, so it must come without a
  // trailing comma. Nothing here checks that nodes, edges and strings fit together; that is what
  // lets the tests describe broken graphs.
  std::ostringstream out;
  // The counts in the header are 0 whatever the arrays hold. Tests still expect nodeCount 2 from
  // fourteen words, so the model's counts have to come from the array lengths.
  out << R"({"snapshot":{)" << meta << R"(,"node_count":0,"edge_count":0,"trace_function_count":0},"nodes":)"
      << numberList(nodes) << R"(,"edges":)" << numberList(edges)
      << R"(,"trace_function_infos":[],"trace_tree":[],"samples":[],"locations":[],"strings":)" << jsonList(strings)
      << "}";
  return out.str();
}

// Root (synthetic) -property "a"-> A (object, 10 bytes); seven words per node.
const std::vector<uint32_t> kTwoNodes = {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 10, 0, 0, 0};
// Type 2 (property), name 2 ("a"), target 7. The target is a position in the node words, not an
// ordinal: the second node starts at 1 * 7.
const std::vector<uint32_t> kOneEdge = {2, 2, 7};
// Index 0 is the root's empty name, 1 names node A, 2 names the edge. With three entries, 3 is the
// smallest index that is out of range, which the data rows use as their boundary value.
const std::vector<std::string> kStrings = {"", "A", "a"};

// Keeps graph and strings fixed and varies the meta alone, so a failure can be traced to the meta.
std::string twoNodes(const std::string& meta) { return document(meta, kTwoNodes, kOneEdge, kStrings); }

// Has to list the same names in the same order as kNodeTypes, because tests derive expected type
// positions from it.
const std::vector<std::string> kAllNodeTypes = {"hidden",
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

// Dropping a name moves each later one down by one: without "object", "object shape" goes from 14
// to 13. An unknown name gives back the full list.
std::vector<std::string> nodeTypesWithout(const std::string& type) {
  std::vector<std::string> types;
  for (const std::string& t : kAllNodeTypes) {
    if (t != type) types.push_back(t);
  }
  return types;
}

// The comparison is by content, since one side is a std::string. As with the node types, the names
// after the dropped one move down: without "hidden", "shortcut" sits at 4.
std::vector<std::string> edgeTypesWithout(const std::string& type) {
  std::vector<std::string> types;
  for (const char* t : {"context", "element", "property", "internal", "hidden", "shortcut", "weak"}) {
    if (type != t) types.push_back(t);
  }
  return types;
}

struct MetaRow {
  // Becomes the last part of the test's name, so it has to be unique in the table and free of
  // spaces and punctuation.
  const char* name;
  // Owned by the row because it is put together at run time; the two pointers refer to string
  // literals, which live as long as the program.
  std::string json;
  // The complete expected text, with function name and source position. It is compared as a whole,
  // spelling included, so moving a check in the model's source means updating the row here.
  const char* message;
};

// The rows follow the order of the checks. A model reports one message, that of the first check to
// fail, so a row must satisfy every check before its own. Rows that break two rules at once pin
// down which of the two is tested first.
std::vector<MetaRow> metaRows() {
  return {
      {"FiveNodeFields", twoNodes(nodeFieldsMeta({"type", "name", "id", "self_size", "edge_count"})),
       R"(ovrelin: "should have at least 6 node_fields" at initialize ../src/worker/heap_snapshot:108)"},
      {"NameAndTypeSwapped",
       twoNodes(nodeFieldsMeta({"name", "type", "id", "self_size", "edge_count", "trace_node_id", "detachedness"})),
       R"(ovrelin: "type should be at offset 0 of node_fields" at initialize ../src/worker/heap_snapshot:117)"},
      {"NameMissing",
       twoNodes(nodeFieldsMeta({"type", "label", "id", "self_size", "edge_count", "trace_node_id", "detachedness"})),
       R"(ovrelin: "name should be at offset 1 of node_fields" at initialize ../src/worker/heap_snapshot:118)"},
      {"IdAfterSelfSize",
       twoNodes(nodeFieldsMeta({"type", "name", "self_size", "id", "edge_count", "trace_node_id", "detachedness"})),
       R"(ovrelin: "id should be at offset 2 of node_fields" at initialize ../src/worker/heap_snapshot:119)"},
      {"SelfSizeMissing",
       twoNodes(nodeFieldsMeta({"type", "name", "id", "size", "edge_count", "trace_node_id", "detachedness"})),
       R"(ovrelin: "self_size should be at offset 3 of noed_fields" at initialize ../src/worker/heap_snapshot:120)"},
      {"EdgeCountLast",
       twoNodes(nodeFieldsMeta({"type", "name", "id", "self_size", "trace_node_id", "detachedness", "edge_count"})),
       R"(ovrelin: "edge_count should be at offset 4 of noed_fields" at initialize ../src/worker/heap_snapshot:121)"},
      {"TraceNodeIdMissing",
       twoNodes(nodeFieldsMeta({"type", "name", "id", "self_size", "edge_count", "detachedness"})),
       R"(ovrelin: "trace_node_id should be at offset 5 of noed_fields" at initialize ../src/worker/heap_snapshot:122)"},
      // Seven names and "hidden" not first: the count is tested before any type.
      {"SevenNodeTypes", twoNodes(nodeTypesMeta({"array", "hidden", "object", "native", "code", "synthetic", "x"})),
       R"(ovrelin: "need at least 8 nested node_types" at initialize ../src/worker/heap_snapshot:131)"},
      // "array" at 0 would fail row 10 too; the hidden check comes first.
      {"HiddenNotFirst",
       twoNodes(nodeTypesMeta({"array", "hidden", "string", "object", "code", "closure", "regexp", "number", "native",
                               "synthetic", "concatenated string", "sliced string"})),
       R"(ovrelin: "nodeHiddenType should be at offset 0 of node_types" at initialize ../src/worker/heap_snapshot:141)"},
      {"ArrayMissing", twoNodes(nodeTypesMeta(nodeTypesWithout("array"))),
       R"(ovrelin: "nodeArrayType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:142)"},
      // "object shape" would satisfy the prefix lookup of "object".
      {"ObjectMissing",
       twoNodes(nodeTypesMeta({"hidden", "array", "string", "code", "closure", "regexp", "number", "native",
                               "synthetic", "concatenated string", "sliced string"})),
       R"(ovrelin: "nodeObjectType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:143)"},
      {"NativeMissing", twoNodes(nodeTypesMeta(nodeTypesWithout("native"))),
       R"(ovrelin: "nodeNativeType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:144)"},
      {"ConsStringMissing", twoNodes(nodeTypesMeta(nodeTypesWithout("concatenated string"))),
       R"(ovrelin: "nodeConsStringType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:145)"},
      {"SlicedStringMissing", twoNodes(nodeTypesMeta(nodeTypesWithout("sliced string"))),
       R"(ovrelin: "nodeSlicedStringType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:146)"},
      {"CodeMissing", twoNodes(nodeTypesMeta(nodeTypesWithout("code"))),
       R"(ovrelin: "nodeCodeType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:147)"},
      {"SyntheticMissing", twoNodes(nodeTypesMeta(nodeTypesWithout("synthetic"))),
       R"(ovrelin: "nodeSyntheticType should be at offset > 0 of node_types" at initialize ../src/worker/heap_snapshot:148)"},
      {"TwoEdgeFields", twoNodes(edgeFieldsMeta({"type", "to_node"})),
       R"(ovrelin: "need at least 3 edge_fields" at initialize ../src/worker/heap_snapshot:157)"},
      {"EdgeTypeSecond", twoNodes(edgeFieldsMeta({"name_or_index", "type", "to_node"})),
       R"(ovrelin: "edgeType should be at offset 0 of edge_fields" at initialize ../src/worker/heap_snapshot:163)"},
      {"EdgeNameMissing", twoNodes(edgeFieldsMeta({"type", "name", "to_node"})),
       R"(ovrelin: "edgeName should be at offset > 0 of edge_fields" at initialize ../src/worker/heap_snapshot:164)"},
      {"EdgeToNodeMissing", twoNodes(edgeFieldsMeta({"type", "name_or_index", "node"})),
       R"(ovrelin: "edgeToNode should be at offset > 0 of edge_fields" at initialize ../src/worker/heap_snapshot:165)"},
      // Four names fail although the appended "invisible" would make five.
      {"FourEdgeTypes", twoNodes(edgeTypesMeta({"context", "element", "property", "internal"})),
       R"(ovrelin: "need at least 5 nested edge_types" at initialize ../src/worker/heap_snapshot:175)"},
      {"ElementFirst",
       twoNodes(edgeTypesMeta({"element", "context", "property", "internal", "hidden", "shortcut", "weak"})),
       R"(ovrelin: "edgeElementType should be at offset > 0 of nested edge_types" at initialize ../src/worker/heap_snapshot:185)"},
      {"HiddenEdgeMissing", twoNodes(edgeTypesMeta(edgeTypesWithout("hidden"))),
       R"(ovrelin: "edgeHiddenType should be at offset > 0 of nested edge_types" at initialize ../src/worker/heap_snapshot:186)"},
      {"InternalMissing", twoNodes(edgeTypesMeta(edgeTypesWithout("internal"))),
       R"(ovrelin: "edgeInternalType should be at offset > 0 of nested edge_types" at initialize ../src/worker/heap_snapshot:187)"},
      {"ShortcutMissing", twoNodes(edgeTypesMeta(edgeTypesWithout("shortcut"))),
       R"(ovrelin: "edgeShortcutType should be at offset > 0 of nested edge_types" at initialize ../src/worker/heap_snapshot:188)"},
      {"WeakMissing", twoNodes(edgeTypesMeta(edgeTypesWithout("weak"))),
       R"(ovrelin: "edgeWeakType should be at offset > 0 of nested edge_types" at initialize ../src/worker/heap_snapshot:189)"},
      // Only a listed "invisible" can come before the appended one.
      {"InvisibleFirst",
       twoNodes(edgeTypesMeta({"invisible", "element", "property", "internal", "hidden", "shortcut", "weak"})),
       R"(ovrelin: "edgeInvisibleType should be at offset > 0 of nested edge_types" at initialize ../src/worker/heap_snapshot:190)"},
      {"FewerNodeWordsThanFields", document(testing::defaultMeta(), {9, 0, 1, 0, 1, 0}, kOneEdge, kStrings),
       R"(ovrelin: "need at least as many nodes as node fields" at initialize ../src/worker/heap_snapshot:192)"},
      {"FewerEdgeWordsThanFields", document(testing::defaultMeta(), kTwoNodes, {2, 2}, kStrings),
       R"(ovrelin: "need at least as many containment edges as edge fields" at initialize ../src/worker/heap_snapshot:195)"},
  };
}

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// MetaRow. Without it a failing test would show the row as a dump of its bytes.
void PrintTo(const MetaRow& row, std::ostream* out) { *out << row.name; }

class MetaCheck : public ::testing::TestWithParam<MetaRow> {};

TEST_P(MetaCheck, FailsWithItsMessage) {
  // Loading does not stop the test when the model rejects the document; the outcome is kept in the
  // returned object and read from there.
  auto loaded = testing::load(GetParam().json);
  // The document must be sound JSON with a readable layout, otherwise the message below would be
  // missing for a reason unrelated to the meta checks. ASSERT ends the test here in that case.
  ASSERT_FALSE(loaded->parsed.failed) << loaded->parsed.message;
  EXPECT_EQ(loaded->initializeMessage, GetParam().message);
}

// The last argument replaces gtest's running numbers with the row names, giving tests such as
// Initialize/MetaCheck.FailsWithItsMessage/ArrayMissing that can be picked with a filter and do
// not shift when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Initialize, MetaCheck, ::testing::ValuesIn(metaRows()),
                         [](const ::testing::TestParamInfo<MetaRow>& info) { return std::string(info.param.name); });

TEST(Initialize, DefaultMetaPassesAndFindsEveryPosition) {
  auto loaded = testing::load(twoNodes(testing::defaultMeta()));
  // Prints both messages because ok() covers both stages and the failing one is not known
  // beforehand.
  ASSERT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  const auto& m = *loaded->model;
  EXPECT_EQ(m.nodeFieldCount, 7u);
  // Fourteen node words divided by seven fields; the edge count below is three words divided by
  // three fields.
  EXPECT_EQ(m.nodeCount, 2u);
  EXPECT_EQ(m.edgeFieldsCount, 3u);
  EXPECT_EQ(m.edgeCount, 1u);
  EXPECT_EQ(m.nodeSelfSizeOffset, 3);
  EXPECT_EQ(m.nodeEdgeCountOffset, 4);
  EXPECT_EQ(m.nodeTraceNodeIdOffset, 5);
  // Type values are positions in the nested node_types list, counted from 0: "object" is the
  // fourth name and so 3, "synthetic" the tenth and so 9, the same 9 that opens kTwoNodes.
  EXPECT_EQ(m.nodeObjectType, 3);
  EXPECT_EQ(m.nodeNativeType, 8);
  EXPECT_EQ(m.nodeSyntheticType, 9);
  EXPECT_EQ(m.nodeConsStringType, 10);
  EXPECT_EQ(m.nodeSlicedStringType, 11);
  EXPECT_EQ(m.edgeToNodeOffset, 2);
  EXPECT_EQ(m.edgeNameOffset, 1);
  // Edge types count the same way in their own list, where "context" holds 0. That is why element
  // starts at 1 and weak, the seventh name, is 6.
  EXPECT_EQ(m.edgeElementType, 1);
  EXPECT_EQ(m.edgeHiddenType, 4);
  EXPECT_EQ(m.edgeShortcutType, 5);
  EXPECT_EQ(m.edgeWeakType, 6);
}

// All six node field lookups run before rows 2 to 7 are tested.
TEST(Initialize, NodeFieldLookupsAllRunBeforeTheFirstPositionCheck) {
  auto loaded = testing::load(
      twoNodes(nodeFieldsMeta({"name", "type", "id", "self_size", "edge_count", "detachedness", "trace_node_id"})));
  // Type sits at 1 here, name at 0 and trace_node_id at 6, so three position checks would fail.
  // Only the first one, for type, is reported.
  EXPECT_EQ(loaded->initializeMessage,
            R"(ovrelin: "type should be at offset 0 of node_fields" at initialize ../src/worker/heap_snapshot:117)");
  // Still readable after the failure: the positions found in this list are stored even though 1
  // and 5 would have been required. A model that looked up and checked field by field would leave
  // them unset.
  EXPECT_EQ(loaded->model->nodeNameOffset, 0);
  EXPECT_EQ(loaded->model->nodeTraceNodeIdOffset, 6);
}

// The entry has to begin with the looked-up word, not the other way round.
TEST(Initialize, LookupsArePrefixMatchesOfTheEntry) {
  auto loaded = testing::load(twoNodes(
      nodeFieldsMeta({"types", "name", "identifier", "self_size", "edge_count", "trace_node_id", "detachedness"})));
  // "types" begins with "type" and "identifier" with "id", so both count as found at their
  // required positions 0 and 2.
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(loaded->model->nodeTypeOffset, 0);
  EXPECT_EQ(loaded->model->nodeIdOffset, 2);

  auto shorter = testing::load(
      twoNodes(nodeFieldsMeta({"typ", "name", "id", "self_size", "edge_count", "trace_node_id", "detachedness"})));
  // "typ" is shorter than the word looked for and cannot begin with it, so the lookup finds
  // nothing at position 0.
  EXPECT_EQ(shorter->initializeMessage,
            R"(ovrelin: "type should be at offset 0 of node_fields" at initialize ../src/worker/heap_snapshot:117)");

  // "object shape" stands in for a missing "object".
  auto shape = testing::load(twoNodes(nodeTypesMeta(nodeTypesWithout("object"))));
  // Loading succeeds although the fixed node words now carry other types: 9 was "synthetic" and is
  // "concatenated string" in the shortened list. The meta checks look at the list of names, not at
  // how nodes use it.
  ASSERT_TRUE(shape->ok()) << shape->initializeMessage;
  EXPECT_EQ(shape->model->nodeObjectType, 13);
}

// Field lists of 6, 7 and 8 names: every node is that many words, the words
// after the six known ones hold junk that nothing reads.
TEST(Initialize, NodesSpanAsManyWordsAsThereAreNodeFields) {
  for (uint32_t fieldCount : {6u, 7u, 8u}) {
    // Adds the field count to any failure message from this round of the loop, since the three
    // rounds share the same lines.
    SCOPED_TRACE(fieldCount);
    std::vector<std::string> fields = {"type", "name", "id", "self_size", "edge_count", "trace_node_id"};
    if (fieldCount > 6) fields.push_back("detachedness");
    if (fieldCount > 7) fields.push_back("extra");
    // root -> A, root -> B, A -> B
    const std::vector<std::vector<uint32_t>> known = {{9, 0, 1, 0, 2, 0}, {3, 1, 3, 10, 1, 0}, {3, 2, 5, 20, 0, 0}};
    std::vector<uint32_t> nodes;
    for (const auto& words : known) {
      nodes.insert(nodes.end(), words.begin(), words.end());
      // Appends 0, 1 or 2 filler words to each node. 77777 is far outside strings and node words
      // alike, so a reader using the wrong stride would produce visibly wrong values.
      nodes.insert(nodes.end(), fieldCount - 6, 77777);
    }
    // Targets scale with the stride: A begins at fieldCount and B at twice that, so with eight
    // fields they are 8 and 16. The edges are grouped by owner in node order: the root's
    // edge_count of 2 claims the first two, A's 1 the third.
    const std::vector<uint32_t> edges = {2, 3, fieldCount, 2, 4, 2 * fieldCount, 2, 4, 2 * fieldCount};
    auto loaded = testing::load(document(nodeFieldsMeta(fields), nodes, edges, {"", "A", "B", "a", "b"}));
    ASSERT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
    auto& m = *loaded->model;
    EXPECT_EQ(m.nodeFieldCount, fieldCount);
    EXPECT_EQ(m.nodeCount, 3u);
    // createNode takes the word position of a node, the same unit as to_node, and not its ordinal
    // 2.
    std::unique_ptr<snapshot::HeapSnapshotNode> b = m.createNode(2 * fieldCount);
    EXPECT_EQ(b->id(), 5u);
    EXPECT_EQ(b->name(), "B");
    EXPECT_EQ(b->selfSize(), 20u);
    // One retainer is the root, the other A.
    EXPECT_EQ(b->retainersCount(), 2u);
    // Positions in the edge words, one per node plus a closing entry. The root owns 0 to 6 (two
    // edges of three words), A owns 6 to 9, and B starts and ends at 9 because it has none. The
    // node stride has no influence on these numbers.
    EXPECT_EQ(m.firstEdgeIndexes, (std::vector<uint32_t>{0, 6, 9, 9}));
    EXPECT_EQ(m.totalSize(), 30u);
  }
}

TEST(Initialize, MissingInvisibleEdgeTypeIsAppended) {
  auto loaded = testing::load(twoNodes(testing::defaultMeta()));
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // Seven names come from the meta and one is added.
  ASSERT_EQ(loaded->model->edgeTypes.size(), 8u);
  EXPECT_STREQ(loaded->model->edgeTypes[7], "invisible");
  EXPECT_EQ(loaded->model->edgeInvisibleType, 7);
}

// A listed "invisible" is found before the appended copy.
TEST(Initialize, ListedInvisibleEdgeTypeWinsOverTheAppendedOne) {
  auto loaded = testing::load(twoNodes(
      edgeTypesMeta({"context", "element", "property", "internal", "hidden", "shortcut", "weak", "invisible"})));
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // Eight listed names and still one more: the addition does not depend on whether the name is
  // already there. The lookup returns the first match, position 7, and not the copy at 8.
  EXPECT_EQ(loaded->model->edgeTypes.size(), 9u);
  EXPECT_EQ(loaded->model->edgeInvisibleType, 7);
}

// Four words after the two whole nodes: an odd id 99 and a name word far
// outside the strings. No check, list or walk may reach them.
TEST(Initialize, TrailingNodeWordsAreNoNode) {
  std::vector<uint32_t> nodes = kTwoNodes;
  // Makes 18 words, and 18 / 7 rounds down to 2 nodes. Read as a node, the rest would be an object
  // with name word 999, id 99 and size 5.
  nodes.insert(nodes.end(), {3, 999, 99, 5});
  auto loaded = testing::load(document(testing::defaultMeta(), nodes, kOneEdge, kStrings));
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  EXPECT_EQ(m.nodeCount, 2u);
  // Per-node arrays have one entry per whole node; the two "first" arrays have one more, so that a
  // node's range can end where the next begins.
  EXPECT_EQ(m.retainedSizes.size(), 2u);
  EXPECT_EQ(m.nodeDistances.size(), 2u);
  EXPECT_EQ(m.firstEdgeIndexes.size(), 3u);
  EXPECT_EQ(m.firstRetainerIndex.size(), 3u);
  EXPECT_EQ(m.flags.size(), 2u);
  // Node A's id. The leftover 99 is odd and larger, so it would win here if the scan ran over all
  // words.
  EXPECT_EQ(m.maxJsNodeId(), 3u);
  EXPECT_EQ(*m.idsOfObjectsWithName(""), (std::vector<uint32_t>{1}));
  // An empty class name is the answer for an id that belongs to no node.
  EXPECT_EQ(m.nodeClassName(99), "");
}

// Two proper nodes, so the check on the node words passes and the one on edges is reached with
// zero words where three are needed.
TEST(Initialize, NoEdgesAtAllFails) {
  SnapshotBuilder b;
  b.node("synthetic", "");
  b.node("object", "A");
  auto loaded = testing::load(b.json());
  EXPECT_EQ(
      loaded->initializeMessage,
      R"(ovrelin: "need at least as many containment edges as edge fields" at initialize ../src/worker/heap_snapshot:195)");
}

// The root's edge to itself is the least a one-node snapshot can have.
TEST(Initialize, SingleNodeSnapshotHasNoDominatedNodes) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0);
  // Supplies exactly the three edge words that the minimum asks for.
  b.edge(root, "property", "self", root);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(loaded->model->nodeCount, 1u);
  // The root has no dominator, so a graph of n nodes yields n - 1 entries, here 0. The index below
  // still has its closing entry: 1 + 1.
  EXPECT_TRUE(loaded->model->dominatedNodes.empty());
  EXPECT_EQ(loaded->model->firstDominatedNodeIndex.size(), 2u);
}

// ---- Graph data checks ----

struct DataRow {
  const char* name;
  // Raw words, seven per node as in the default meta. Meta and strings are the same for each row
  // and are therefore not part of it.
  std::vector<uint32_t> nodes;
  std::vector<uint32_t> edges;
  const char* message;
};

// Keeps gtest's failure output to the row name instead of the raw bytes of two vectors.
void PrintTo(const DataRow& row, std::ostream* out) { *out << row.name; }

class DataCheck : public ::testing::TestWithParam<DataRow> {};

TEST_P(DataCheck, FailsWithItsMessage) {
  // The rows rely on a fixed order of checks: edge length, node names, edge names, then the
  // retainers. So four edge words fail on length (4 is no multiple of 3), while a root that claims
  // two edges but has one still fails on its edge name, because edge counts matter only later.
  auto loaded = testing::load(document(testing::defaultMeta(), GetParam().nodes, GetParam().edges, kStrings));
  ASSERT_FALSE(loaded->parsed.failed) << loaded->parsed.message;
  EXPECT_EQ(loaded->initializeMessage, GetParam().message);
}

// Node name words at positions 1 and 8; kStrings has 3 entries. Edge type
// words: 1 element, 2 property, 4 hidden, 5 shortcut, 6 weak, 12 unknown.
INSTANTIATE_TEST_SUITE_P(
    Initialize, DataCheck,
    ::testing::Values(
        DataRow{
            "EdgesLengthNotMultipleOfEdgeFields",
            {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 10, 0, 0, 0},
            {2, 2, 7, 2},
            R"(ovrelin: "containment edges length should be a multiple of edge_fields" at initialize ../src/worker/heap_snapshot:196)"},
        // The length check wins over a bad node name.
        DataRow{
            "EdgesLengthBeforeNodeName",
            {9, 0, 1, 0, 1, 0, 0, 3, 7, 3, 10, 0, 0, 0},
            {2, 2, 7, 2, 2},
            R"(ovrelin: "containment edges length should be a multiple of edge_fields" at initialize ../src/worker/heap_snapshot:196)"},
        DataRow{
            "NodeNameOutsideStrings",
            {9, 0, 1, 0, 1, 0, 0, 3, 3, 3, 10, 0, 0, 0},
            {2, 2, 7},
            R"(ovrelin: "node name should be an index into strings" at initialize ../src/worker/heap_snapshot:200)"},
        // The node names are checked before the edge names.
        DataRow{
            "NodeNameBeforeEdgeName",
            {9, 0, 1, 0, 1, 0, 0, 3, 3, 3, 10, 0, 0, 0},
            {2, 3, 7},
            R"(ovrelin: "node name should be an index into strings" at initialize ../src/worker/heap_snapshot:200)"},
        DataRow{
            "PropertyNameOutsideStrings",
            {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 10, 0, 0, 0},
            {2, 3, 7},
            R"(ovrelin: "edge name should be an index into strings" at initialize ../src/worker/heap_snapshot:201)"},
        DataRow{
            "WeakNameOutsideStrings",
            {9, 0, 1, 0, 2, 0, 0, 3, 1, 3, 10, 0, 0, 0},
            {1, 50, 7, 6, 50, 7},
            R"(ovrelin: "edge name should be an index into strings" at initialize ../src/worker/heap_snapshot:201)"},
        DataRow{
            "ShortcutNameOutsideStrings",
            {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 10, 0, 0, 0},
            {5, 4294967295u, 7},
            R"(ovrelin: "edge name should be an index into strings" at initialize ../src/worker/heap_snapshot:201)"},
        DataRow{
            "UnknownEdgeTypeNameOutsideStrings",
            {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 10, 0, 0, 0},
            {12, 3, 7},
            R"(ovrelin: "edge name should be an index into strings" at initialize ../src/worker/heap_snapshot:201)"},
        // Retainers are built after the names are checked.
        DataRow{
            "EdgeNameBeforeEdgeCounts",
            {9, 0, 1, 0, 2, 0, 0, 3, 1, 3, 10, 0, 0, 0},
            {2, 3, 7},
            R"(ovrelin: "edge name should be an index into strings" at initialize ../src/worker/heap_snapshot:201)"}),
    [](const ::testing::TestParamInfo<DataRow>& info) { return std::string(info.param.name); });

// Element and hidden edges carry a number, never a string index.
TEST(Initialize, ElementAndHiddenEdgeNumbersNeedNoString) {
  // Two edges from the root, in line with its edge_count of 2. Both numbers lie far beyond the
  // three strings, and 4294967295 is the largest word there is, so any lookup of them as names
  // would be rejected.
  auto loaded = testing::load(document(testing::defaultMeta(), {9, 0, 1, 0, 2, 0, 0, 3, 1, 3, 10, 0, 0, 0},
                                       {1, 4294967295u, 7, 4, 1000, 7}, kStrings));
  EXPECT_TRUE(loaded->ok()) << loaded->initializeMessage;
}

// The model is released after the record, as the addon does.
TEST(Initialize, ModelMayOutliveItsRecord) {
  auto loaded = testing::load(twoNodes(testing::defaultMeta()));
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // The explicit resets fix the order instead of leaving it to the destructor of the loaded
  // object. Nothing is expected afterwards: the test passes if releasing the model does not trip
  // over the record that is already gone.
  loaded->parsed.record.reset();
  loaded->model.reset();
}

// ---- Progress lines ----

// root -> A -> B, all reachable: no problem report joins the lines.
std::string reachableChain() {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A", 10);
  const uint32_t c = b.node("object", "B", 20);
  // edge() returns the builder, which allows chaining. Each node's edges are added in node order,
  // root first and then A.
  b.edge(root, "property", "a", a).edge(a, "property", "b", c);
  return b.json();
}

// Returns what the load wrote to stderr and passes the model's message out through the pointer,
// which is written without a check and must not be null.
std::string stderrOfLoading(const std::string& json, bool verbose, std::string* message) {
  ::testing::internal::CaptureStderr();
  auto loaded = testing::load(json, true, verbose);
  // Ends the capture as well as reading it. It has to follow each CaptureStderr, because gtest
  // allows one capture of a stream at a time and a second start would abort the run.
  std::string output = ::testing::internal::GetCapturedStderr();
  *message = loaded->initializeMessage;
  return output;
}

// The whole output is compared, so an additional, missing or reordered line fails the test. A new
// step in the model needs its line here at the right place.
TEST(Progress, SuccessPrintsTheTenStepsInOrder) {
  std::string message;
  EXPECT_EQ(stderrOfLoading(reachableChain(), true, &message),
            "Building edge indexes\n"
            "Building retainers\n"
            "Calculating node flags\n"
            "Calculating distances\n"
            "Building postorder index\n"
            "Calculating retained sizes\n"
            "Building dominated nodes\n"
            "Calculating statistics\n"
            "Calculating samples\n"
            "Finished processing\n");
  EXPECT_EQ(message, "");
}

// Same document as the successful run, so the flag is the only difference between ten lines and
// none.
TEST(Progress, NothingIsPrintedWhenNotVerbose) {
  std::string message;
  EXPECT_EQ(stderrOfLoading(reachableChain(), false, &message), "");
  EXPECT_EQ(message, "");
}

TEST(Progress, FailingRetainersStepStopsAfterItsLine) {
  std::string message;
  // to_node 8 is no node index with seven words per node.
  const std::string json =
      document(testing::defaultMeta(), {9, 0, 1, 0, 1, 0, 0, 3, 1, 3, 10, 0, 0, 0}, {2, 2, 8}, kStrings);
  // The step's line is printed before its work starts, so the failing step shows up as the last
  // line. Valid targets would be 0 and 7; 8 leaves a remainder of 1 when divided by 7.
  EXPECT_EQ(stderrOfLoading(json, true, &message), "Building edge indexes\nBuilding retainers\n");
  EXPECT_EQ(message,
            R"(ovrelin: "toNodeIndex and nodeFieldCount mismatch" at buildRetainers_ ../src/worker/heap_snapshot:352)");
}

TEST(Progress, FailingChecksPrintNothing) {
  // One document per kind of early check: four edge types fail in the meta, and name word 5 with
  // three strings fails in the graph data. Both are rejected before the first step announces
  // itself.
  for (const std::string& json :
       {twoNodes(edgeTypesMeta({"context", "element", "property", "internal"})),
        document(testing::defaultMeta(), {9, 0, 1, 0, 1, 0, 0, 3, 5, 3, 10, 0, 0, 0}, kOneEdge, kStrings)}) {
    std::string message;
    EXPECT_EQ(stderrOfLoading(json, true, &message), "");
    // Without this, a document that loaded silently would also pass the comparison above.
    EXPECT_NE(message, "");
  }
}

// ---- Model-wide queries ----

std::unique_ptr<testing::Loaded> loadWithIds(const std::vector<int64_t>& ids) {
  // The first id goes to the root, so the list must not be empty. It also needs a second entry to
  // load, because the edges are made one per further node and a snapshot without edges is
  // rejected.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, ids[0]);
  for (size_t i = 1; i < ids.size(); ++i) {
    // The inner call adds the node before edge() runs, since arguments are evaluated first. All
    // nodes hang directly off the root and are reachable.
    b.edge(root, "property", "p" + std::to_string(i), b.node("object", "O", 1, ids[i]));
  }
  return testing::load(b.json());
}

TEST(Queries, MaxJsNodeIdIsTheLargestOddId) {
  auto mixed = loadWithIds({1, 2, 7, 4});
  ASSERT_TRUE(mixed->ok()) << mixed->initializeMessage;
  EXPECT_EQ(mixed->model->maxJsNodeId(), 7u);
  auto even = loadWithIds({2, 4});
  ASSERT_TRUE(even->ok()) << even->initializeMessage;
  // With no odd id the result stays 0.
  EXPECT_EQ(even->model->maxJsNodeId(), 0u);
  auto large = loadWithIds({4294967295u, 4294967294u});
  ASSERT_TRUE(large->ok()) << large->initializeMessage;
  // The top of the 32-bit range: the odd 4294967295 has to come back unchanged, which a signed
  // 32-bit maximum could not manage.
  EXPECT_EQ(large->model->maxJsNodeId(), 4294967295u);
}

TEST(Queries, UpdateStaticData) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, 2);
  const uint32_t a = b.node("object", "A", 10, 9);
  const uint32_t c = b.node("array", "", 32, 6);
  b.edge(root, "property", "a", a).edge(a, "internal", "c", c);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  std::unique_ptr<snapshot::StaticData> data = loaded->model->updateStaticData();
  EXPECT_EQ(data->nodeCount, 3u);
  EXPECT_EQ(data->rootNodeIndex, 0u);
  // 0 + 10 + 32, the self sizes of all three nodes.
  EXPECT_EQ(data->totalSize, 42u);
  // Of the ids 2, 9 and 6 only 9 is odd; the root's even id is passed over like any other.
  EXPECT_EQ(data->maxJsNodeId, 9u);
}

TEST(Queries, IdsOfObjectsWithNameMatchWholeNamesInNodeOrder) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // No ids are given, so the builder numbers the nodes 1, 3, 5 and so on, and the expected ids
  // below depend on that. The two "Foo" nodes are the second and fourth, hence 3 and 7. "Foobar"
  // and "Fo" are there to catch prefix matching in either direction.
  for (const char* name : {"Foo", "Bar", "Foo", "Foobar", "Fo"}) b.edge(root, "property", "x", b.node("object", name));
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  EXPECT_EQ(*loaded->model->idsOfObjectsWithName("Foo"), (std::vector<uint32_t>{3, 7}));
  EXPECT_EQ(*loaded->model->idsOfObjectsWithName(""), (std::vector<uint32_t>{1}));
  // No match gives an empty list, not a null pointer.
  EXPECT_TRUE(loaded->model->idsOfObjectsWithName("Baz")->empty());
}

TEST(Queries, NodeClassNameOfTheFirstNodeWithTheId) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, 1);
  b.edge(root, "property", "a", b.node("object", "Foo", 4, 3));
  b.edge(root, "property", "b", b.node("array", "", 4, 5));
  b.edge(root, "property", "c", b.node("code", "f", 4, 11));
  // Shares id 11 with the code node before it, so the result tells whether the search stops at the
  // first hit.
  b.edge(root, "property", "d", b.node("object", "Later", 4, 11));
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // Plain objects answer with their own name. The other types used here answer with a fixed label
  // in parentheses, which is why the code node named "f" is expected as "(compiled code)".
  EXPECT_EQ(loaded->model->nodeClassName(3), "Foo");
  EXPECT_EQ(loaded->model->nodeClassName(5), "(array)");
  EXPECT_EQ(loaded->model->nodeClassName(1), "(synthetic)");
  EXPECT_EQ(loaded->model->nodeClassName(11), "(compiled code)");
  EXPECT_EQ(loaded->model->nodeClassName(12345), "");
}

}  // namespace
}  // namespace ovrelin
