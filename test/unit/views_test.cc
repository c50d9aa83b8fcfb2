// Node, edge and retainer-edge views.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snapshot_builder.h"
#include "worker/heap_snapshot_edge.h"
#include "worker/heap_snapshot_node.h"
#include "worker/heap_snapshot_retainer_edge.h"
#include "worker/js_heap_snapshot_edge.h"
#include "worker/js_heap_snapshot_node.h"
#include "worker/js_heap_snapshot_retainer_edge.h"

namespace ovrelin {
namespace {

using snapshot::JSHeapSnapshotEdge;
using snapshot::JSHeapSnapshotNode;
using testing::SnapshotBuilder;

// Loads small built graphs and checks the view objects that read nodes, edges and retaining edges
// out of the model's flat word arrays. A view is made from a word index, that is an ordinal times
// the words per item, or from a slot number for retaining edges. Table-driven tests put one row
// per node or edge under a single root, so that a row's position gives its ordinal. Views read
// from the loaded model, so the loaded object has to stay alive while they are used.
constexpr uint32_t F = SnapshotBuilder::kFieldsPerNode;
// An edge takes three words: its type, its name or number, and the word index of its target node.
constexpr uint32_t E = 3;

// The factory returns a base pointer, so ownership is released and wrapped again under the
// JavaScript type. The unchecked cast relies on the factory making that type, which the first test
// verifies.
std::unique_ptr<JSHeapSnapshotNode> jsNode(snapshot::JSHeapSnapshot& model, uint32_t ordinal) {
  return std::unique_ptr<JSHeapSnapshotNode>(static_cast<JSHeapSnapshotNode*>(model.createNode(ordinal * F).release()));
}

// The same for edges. Ordinals count through the whole edge list, not from the start of one node's
// edges.
std::unique_ptr<JSHeapSnapshotEdge> jsEdge(snapshot::JSHeapSnapshot& model, uint32_t ordinal) {
  return std::unique_ptr<JSHeapSnapshotEdge>(static_cast<JSHeapSnapshotEdge*>(model.createEdge(ordinal * E).release()));
}

TEST(Views, FactoriesMakeJavaScriptViews) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // One self edge is enough to give both an edge 0 and a retaining slot 0 to make views of.
  b.edge(root, "property", "self", root);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  // These dynamic casts check what the static casts in the helpers take for granted.
  EXPECT_NE(dynamic_cast<JSHeapSnapshotNode*>(m.createNode(0).get()), nullptr);
  EXPECT_NE(dynamic_cast<JSHeapSnapshotEdge*>(m.createEdge(0).get()), nullptr);
  EXPECT_NE(dynamic_cast<snapshot::JSHeapSnapshotRetainerEdge*>(m.createRetainingEdge(0).get()), nullptr);
}

// ---- Nodes ----

struct ClassRow {
  const char* type;  // a type name, or a raw type word
  const char* name;
  const char* typeText;
  const char* className;
  int32_t classIndex;  // kNameWord: the node's name word
};
// A marker that equals none of the fixed class indexes in the table. It is replaced by the real
// string index when compared.
constexpr int32_t kNameWord = 1000;

TEST(NodeView, ClassNamesAndClassIndexes) {
  // Object and native nodes are classed by name and use their name word as class index. The rest
  // use -1 minus the raw type, as in array, raw type 1, giving -2. Negative values keep the two
  // kinds apart, except where a huge raw type wraps round.
  const ClassRow rows[] = {
      {"hidden", "Foo", "hidden", "(system)", -1},
      {"array", "Foo", "array", "(array)", -2},
      {"string", "text", "string", "(string)", -3},
      {"object", "Foo", "object", "Foo", kNameWord},
      {"code", "f", "code", "(compiled code)", -5},
      {"closure", "fn", "closure", "(closure)", -6},
      {"native", "HTMLDivElement", "native", "HTMLDivElement", kNameWord},
      {"synthetic", "(GC roots)", "synthetic", "(synthetic)", -10},
      {"concatenated string", "ab", "concatenated string", "(concatenated string)", -11},
      {"object shape", "x", "object shape", "(object shape)", -15},
      // One past the last type name, and far beyond.
      {"15", "Foo", "N/A", "(N/A)", -16},
      {"4000000000", "Foo", "N/A", "(N/A)", 294967295},  // -1 - 4000000000 in 32 bits
  };
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  b.stringIndex("padding");  // name words differ from ordinals
  // The root has ordinal 0, so the node of row i has ordinal i + 1.
  for (const ClassRow& row : rows) b.edge(root, "property", "p", b.node(row.type, row.name));
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  for (uint32_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const ClassRow& row = rows[i];
    SCOPED_TRACE(row.type);
    auto node = jsNode(*loaded->model, i + 1);
    EXPECT_EQ(node->type(), row.typeText);
    EXPECT_EQ(node->className(), row.className);
    // The builder is asked for the name's index again after loading, so the test does not depend
    // on a fixed string order.
    EXPECT_EQ(node->classIndex(),
              row.classIndex == kNameWord ? static_cast<int32_t>(b.stringIndex(row.name)) : row.classIndex);
  }
}

// Equal texts at different string indexes are different classes.
TEST(NodeView, ClassIndexFollowsTheNameWordNotTheText) {
  std::ostringstream json;
  // Written by hand because the string list has to hold "Foo" twice. The two objects have name
  // words 1 and 2, and the root's edges lead to them at word indexes 7 and 14.
  json << R"({"snapshot":{)" << testing::defaultMeta()
       << R"(},"nodes":[9,0,1,0,2,0,0, 3,1,3,4,0,0,0, 3,2,5,4,0,0,0],"edges":[2,0,7,2,0,14],)"
       << R"("trace_function_infos":[],"samples":[],"strings":["","Foo","Foo"]})";
  auto loaded = testing::load(json.str());
  ASSERT_TRUE(loaded->ok()) << loaded->parsed.message << loaded->initializeMessage;
  auto first = jsNode(*loaded->model, 1);
  auto second = jsNode(*loaded->model, 2);
  // The texts compare equal while the class indexes below differ, so grouping by index keeps these
  // two apart.
  EXPECT_EQ(first->className(), second->className());
  EXPECT_EQ(first->classIndex(), 1);
  EXPECT_EQ(second->classIndex(), 2);
}

TEST(NodeView, RootKinds) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t dom = b.node("synthetic", "(Document DOM trees)");
  // A trailing space here and a missing bracket in the next name: only the exact name may match,
  // not a prefix or an extension.
  const uint32_t longer = b.node("synthetic", "(Document DOM trees) ");
  const uint32_t shorter = b.node("synthetic", "(Document DOM tree");
  // The right name on the wrong type, which must not count as the DOM trees root.
  const uint32_t object = b.node("object", "(Document DOM trees)");
  const uint32_t hidden = b.node("hidden", "x");
  // The ordinal serves both as the element number and as the target.
  for (uint32_t n : {dom, longer, shorter, object, hidden}) b.indexEdge(root, "element", n, n);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  EXPECT_TRUE(jsNode(m, dom)->isDocumentDOMTreesRoot());
  EXPECT_FALSE(jsNode(m, longer)->isDocumentDOMTreesRoot());
  EXPECT_FALSE(jsNode(m, shorter)->isDocumentDOMTreesRoot());
  EXPECT_FALSE(jsNode(m, object)->isDocumentDOMTreesRoot());
  // Synthetic nodes are not user roots, whatever their name; the object and the hidden node are.
  EXPECT_FALSE(jsNode(m, root)->isUserRoot());
  EXPECT_FALSE(jsNode(m, dom)->isUserRoot());
  EXPECT_TRUE(jsNode(m, object)->isUserRoot());
  EXPECT_TRUE(jsNode(m, hidden)->isUserRoot());
  EXPECT_TRUE(jsNode(m, hidden)->isHidden());
  EXPECT_FALSE(jsNode(m, object)->isHidden());
  // Only the node at index 0 is the root. Being synthetic and directly below it is not enough.
  EXPECT_TRUE(jsNode(m, root)->isRoot());
  EXPECT_FALSE(jsNode(m, dom)->isRoot());
}

// root -> A -> B -> C; A also -> C. The node fields read from their own words.
TEST(NodeView, ReadsItsWordsAndDerivedLists) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, 1);
  const uint32_t a = b.node("object", "A", 10, 3);
  // The variables run one letter ahead of the node names from here: c is node "B" and d is node
  // "C".
  const uint32_t c = b.node("array", "B", 20, 5);
  const uint32_t d = b.node("object", "C", 40, 7);
  b.edge(root, "property", "a", a).edge(a, "property", "b", c).edge(a, "property", "c", d);
  b.edge(c, "property", "c", d);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  auto node = jsNode(m, c);
  EXPECT_EQ(node->ordinal(), 2u);
  // 2 * 7 = 14, a position in the node words, while ordinal() counts nodes.
  EXPECT_EQ(node->itemIndex(), 2 * F);
  EXPECT_EQ(node->nextNodeIndex_(), 3 * F);
  EXPECT_EQ(node->rawType(), 1u);
  EXPECT_TRUE(node->isArray());
  EXPECT_EQ(node->id(), 5u);
  EXPECT_EQ(node->name_(), b.stringIndex("B"));
  EXPECT_EQ(node->name(), "B");
  EXPECT_EQ(node->rawName(), "B");
  EXPECT_EQ(node->selfSize(), 20u);
  // Three edges come before this node's own, one from the root and two from A, so its single edge
  // covers words 9 to 11.
  EXPECT_EQ(node->edgeIndexesStart(), 3 * E);
  EXPECT_EQ(node->edgeIndexesEnd(), 4 * E);
  // Only its own 20 bytes: C can also be reached straight from A, so this node does not keep C
  // alive by itself.
  EXPECT_EQ(node->retainedSize(), 20u);
  EXPECT_EQ(node->dominatorIndex(), a * F);
  // The dominator is A because both paths to C pass through it, and neither needs B.
  EXPECT_EQ(jsNode(m, d)->dominatorIndex(), a * F);
  // A dominates B and C, so 10 + 20 + 40 = 70.
  EXPECT_EQ(jsNode(m, a)->retainedSize(), 70u);
  EXPECT_EQ(jsNode(m, d)->retainersCount(), 2u);
  EXPECT_EQ(jsNode(m, a)->edgesCount(), 2u);
  EXPECT_EQ(jsNode(m, root)->retainersCount(), 0u);
  EXPECT_EQ(jsNode(m, d)->edgesCount(), 0u);
  EXPECT_FALSE(node->canBeQueried());
  EXPECT_EQ(node->consStringName_(), nullptr);
}

// A JavaScript node has no record; the base record has the node's fields.
TEST(NodeView, Serialize) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "", 0, 1);
  const uint32_t a = b.node("object", "A", 10, 3);
  b.edge(root, "property", "a", a);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto node = jsNode(*loaded->model, a);
  // The JavaScript node overrides serialize() to return null.
  EXPECT_EQ(node->serialize(), nullptr);
  // The qualified call skips that override and reaches the base version.
  std::unique_ptr<snapshot::SerializedItem> item = node->HeapSnapshotNode::serialize();
  auto* record = dynamic_cast<snapshot::SerializedNode*>(item.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->id, 3u);
  EXPECT_EQ(record->name, "A");
  // The record holds the word index, not the ordinal.
  EXPECT_EQ(record->nodeIndex, a * F);
  EXPECT_EQ(record->selfSize, 10u);
  // A leaf retains just itself, so this equals the self size.
  EXPECT_EQ(record->retainedSize, 10u);
  EXPECT_EQ(record->distance, node->distance());
  EXPECT_EQ(record->type, "object");
  EXPECT_FALSE(record->canBeQueried);
  EXPECT_FALSE(record->detachedDOMTreeNode);
}

// ---- Edges ----

// One edge per row from the root to a single target, in row order.
struct EdgeRow {
  const char* type;  // a type name or a raw type word
  const char* name;  // for string-named types
  uint32_t index;    // for "element" and "hidden"
};

// Tells which builder call a row needs. Converting to std::string makes this compare text, where
// comparing the char pointers would compare addresses.
bool numbered(const EdgeRow& row) { return std::string(row.type) == "element" || std::string(row.type) == "hidden"; }

// The builder is passed in so that a test can add strings beforehand and look up string indexes
// afterwards. Since every edge leaves the root, edge i belongs to row i. Success is not checked
// here; the callers assert it.
std::unique_ptr<testing::Loaded> loadEdges(SnapshotBuilder& b, const std::vector<EdgeRow>& rows) {
  const uint32_t root = b.node("synthetic", "");
  const uint32_t target = b.node("object", "T");
  for (const EdgeRow& row : rows) {
    if (numbered(row)) {
      b.indexEdge(root, row.type, row.index, target);
    } else {
      b.edge(root, row.type, row.name, target);
    }
  }
  return testing::load(b.json());
}

TEST(EdgeView, NamesTypesAndTargets) {
  SnapshotBuilder b;
  // Added before any node, so "p5" gets string index 5 ahead of the names used by the graph.
  for (const char* padding : {"p0", "p1", "p2", "p3", "p4", "p5"}) b.stringIndex(padding);
  // Word 5 is string "p5" for a property but the number 5 for an element.
  auto loaded = loadEdges(b, {{"element", "", 5},
                              {"property", "p5", 0},
                              {"hidden", "", 4294967295u},
                              {"element", "", 0},
                              {"7", "v", 0},
                              {"9", "u", 0}});
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  auto element = jsEdge(m, 0);
  EXPECT_EQ(element->name(), "5");
  EXPECT_FALSE(element->hasStringName());
  EXPECT_TRUE(element->isElement());
  EXPECT_STREQ(element->type(), "element");
  // The index of the target, which is the second node and so starts at word F.
  EXPECT_EQ(element->nodeIndex(), F);
  EXPECT_EQ(element->node()->nodeIndex, F);
  EXPECT_EQ(element->itemIndex(), 0u);
  auto property = jsEdge(m, 1);
  EXPECT_EQ(property->nameOrIndex_(), 5u);
  EXPECT_EQ(property->name(), "p5");
  EXPECT_TRUE(property->hasStringName());
  // The largest 32-bit value must print as unsigned, not as -1.
  EXPECT_EQ(jsEdge(m, 2)->name(), "4294967295");
  EXPECT_TRUE(jsEdge(m, 2)->isHidden());
  // Zero prints as a number and is not looked up as string 0, which is "p0".
  EXPECT_EQ(jsEdge(m, 3)->name(), "0");
  auto invisible = jsEdge(m, 4);
  EXPECT_TRUE(invisible->isInvisible());
  EXPECT_STREQ(invisible->type(), "invisible");
  EXPECT_EQ(invisible->name(), "v");
  // A type word past the known names reads as "N/A", but its name still comes from the strings.
  auto unknown = jsEdge(m, 5);
  EXPECT_STREQ(unknown->type(), "N/A");
  EXPECT_EQ(unknown->name(), "u");
  // The copy is a separate view of the same edge and reads the same name.
  std::unique_ptr<snapshot::HeapSnapshotEdge> copy = property->clone();
  EXPECT_EQ(copy->edgeIndex, property->edgeIndex);
  EXPECT_EQ(copy->name(), "p5");
}

TEST(EdgeView, TypePredicates) {
  SnapshotBuilder b;
  // One row per type; the raw word 7 is the invisible type, which the test above reads back by
  // name.
  auto loaded = loadEdges(b, {{"context", "c", 0},
                              {"element", "", 1},
                              {"property", "p", 0},
                              {"internal", "i", 0},
                              {"hidden", "", 2},
                              {"shortcut", "s", 0},
                              {"weak", "w", 0},
                              {"7", "v", 0}});
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // element, hidden, internal, invisible, shortcut, weak
  const bool expected[][6] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
                              {0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1, 0, 0}};
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto edge = jsEdge(*loaded->model, i);
    // The order has to match the columns of the expected table. Context and property edges answer
    // false to all six.
    const bool actual[] = {edge->isElement(),   edge->isHidden(),   edge->isInternal(),
                           edge->isInvisible(), edge->isShortcut(), edge->isWeak()};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(actual[k], expected[i][k]) << k;
  }
}

// A shortcut has a string name unless its whole name is a base-10 integer;
// other types answer by type alone.
TEST(EdgeView, HasStringName) {
  // An integer here is an optional sign followed by digits and nothing else, so "007" and "+5"
  // count while "+", "1 " and "--1" do not. The last rows show that a property named "42" still
  // has a string name.
  const std::vector<std::pair<EdgeRow, bool>> rows = {
      {{"shortcut", "42", 0}, false}, {{"shortcut", "-12", 0}, false}, {{"shortcut", "007", 0}, false},
      {{"shortcut", "+5", 0}, false}, {{"shortcut", "0", 0}, false},   {{"shortcut", "42px", 0}, true},
      {{"shortcut", "", 0}, true},    {{"shortcut", "+", 0}, true},    {{"shortcut", "-", 0}, true},
      {{"shortcut", "x1", 0}, true},  {{"shortcut", " 1", 0}, true},   {{"shortcut", "1 ", 0}, true},
      {{"shortcut", "--1", 0}, true}, {{"property", "42", 0}, true},   {{"internal", "7", 0}, true},
      {{"weak", "3", 0}, true},       {{"context", "", 0}, true},      {{"element", "", 3}, false},
      {{"hidden", "", 3}, false},
  };
  // The edges are split from the expected answers in the same order, so one index serves both
  // lists.
  std::vector<EdgeRow> edges;
  for (const auto& row : rows) edges.push_back(row.first);
  SnapshotBuilder b;
  auto loaded = loadEdges(b, edges);
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].first.type) + " '" + rows[i].first.name + "'");
    EXPECT_EQ(jsEdge(*loaded->model, i)->hasStringName(), rows[i].second);
  }
}

TEST(EdgeView, NameNumber) {
  // One above the minimum, so that it cannot be confused with the minimum itself, which two rows
  // expect as a real result.
  constexpr int32_t kRawWord = std::numeric_limits<int32_t>::min() + 1;  // stands for the name's string index
  // Unlike the whole-name test for shortcuts, this reads a leading number: blanks and a sign may
  // come first, and text after the digits is ignored. Values out of range are clamped, so element
  // 3000000000 gives 2147483647 and does not wrap to a negative number.
  const std::vector<std::pair<EdgeRow, int32_t>> rows = {
      {{"property", "12abc", 0}, 12},
      {{"property", "abc", 0}, kRawWord},
      {{"property", "", 0}, kRawWord},
      {{"property", "-", 0}, kRawWord},
      {{"property", " -7", 0}, -7},
      {{"property", "\t+3x", 0}, 3},
      {{"property", "2147483647", 0}, 2147483647},
      {{"property", "2147483648", 0}, std::numeric_limits<int32_t>::max()},
      {{"property", "-2147483648", 0}, std::numeric_limits<int32_t>::min()},
      {{"property", "-99999999999999999999", 0}, std::numeric_limits<int32_t>::min()},
      {{"shortcut", "0042", 0}, 42},
      {{"element", "", 5}, 5},
      {{"element", "", 3000000000u}, std::numeric_limits<int32_t>::max()},
  };
  std::vector<EdgeRow> edges;
  for (const auto& row : rows) edges.push_back(row.first);
  SnapshotBuilder b;
  auto loaded = loadEdges(b, edges);
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].first.type) + " '" + rows[i].first.name + "'");
    // A name with no leading digits yields its string index instead.
    const int32_t expected =
        rows[i].second == kRawWord ? static_cast<int32_t>(b.stringIndex(rows[i].first.name)) : rows[i].second;
    EXPECT_EQ(jsEdge(*loaded->model, i)->nameNumber_(), expected);
  }
}

TEST(EdgeView, ToString) {
  // The brackets show the kind of edge. Property and shortcut names take a dot only if they can be
  // written that way; "foo bar" and " s" contain a space and get square brackets.
  const std::vector<std::pair<EdgeRow, const char*>> rows = {
      {{"context", "x", 0}, "->x"},
      {{"element", "", 3}, "[3]"},
      {{"weak", "w", 0}, "[[w]]"},
      {{"property", "foo", 0}, ".foo"},
      {{"property", "foo bar", 0}, "[foo bar]"},
      {{"shortcut", "s", 0}, ".s"},
      {{"shortcut", " s", 0}, "[ s]"},
      {{"internal", "i", 0}, "{i}"},
      {{"hidden", "", 4}, "{4}"},
      {{"7", "v", 0}, "{v}"},
      {{"9", "u", 0}, "?u?"},
  };
  std::vector<EdgeRow> edges;
  for (const auto& row : rows) edges.push_back(row.first);
  SnapshotBuilder b;
  auto loaded = loadEdges(b, edges);
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].second);
    EXPECT_EQ(jsEdge(*loaded->model, i)->toString(), rows[i].second);
  }
  // Edge 3 is the property "foo". The qualified call reaches the base class's plain form, which
  // the JavaScript edge replaces.
  EXPECT_EQ(jsEdge(*loaded->model, 3)->HeapSnapshotEdge::toString(), "HeapSnapshotEdge: foo");
}

// The target's record is missing: JavaScript nodes have none.
TEST(EdgeView, Serialize) {
  SnapshotBuilder b;
  auto loaded = loadEdges(b, {{"element", "", 0}, {"weak", "w", 0}});
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // The second edge is used so that the expected edge index, 3, differs from both zero and the
  // ordinal.
  std::unique_ptr<snapshot::SerializedItem> item = jsEdge(*loaded->model, 1)->serialize();
  auto* record = dynamic_cast<snapshot::SerializedEdge*>(item.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "w");
  EXPECT_STREQ(record->type, "weak");
  EXPECT_EQ(record->edgeIndex, E);
  EXPECT_EQ(record->node, nullptr);
}

// ---- Retainer edges ----

// Node 0 -> 1 (property "a"), 0 -> 2 (weak "b"), 1 -> 2 (internal "c").
// Slots: 0 holds edge 0 (retainer 0); 1 holds edge 6 (retainer 1); 2 holds edge 3 (retainer 0).
std::unique_ptr<testing::Loaded> threeNodes() {
  SnapshotBuilder b;
  const uint32_t n0 = b.node("synthetic", "");
  const uint32_t n1 = b.node("object", "A");
  const uint32_t n2 = b.node("object", "B");
  // The edges are added grouped by source node, so they start at words 0, 3 and 6.
  b.edge(n0, "property", "a", n1).edge(n0, "weak", "b", n2).edge(n1, "internal", "c", n2);
  return testing::load(b.json());
}

TEST(RetainerEdgeView, ReadsItsSlot) {
  auto loaded = threeNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto& m = *loaded->model;
  auto first = m.createRetainingEdge(0);
  EXPECT_EQ(first->retainerIndex(), 0u);
  EXPECT_EQ(first->globalEdgeIndex, 0u);
  EXPECT_EQ(first->retainingNodeIndex, 0u);
  // Making the view resolves the indexes only. The node and edge views behind it are made when
  // first asked for.
  EXPECT_FALSE(first->nodeInstanceMade);
  EXPECT_FALSE(first->edgeInstanceMade);
  EXPECT_EQ(first->name(), "a");

  auto second = m.createRetainingEdge(1);
  // Slot 1 leads to the third edge, at word 6: slot numbers follow the retained node, not the
  // order of the edges.
  EXPECT_EQ(second->globalEdgeIndex, 2 * E);
  EXPECT_EQ(second->retainingNodeIndex, F);
  // For a retaining edge the item is the node that holds the reference, so this is a node index
  // and not an edge index.
  EXPECT_EQ(second->itemIndex(), F);
  // node() likewise gives the retaining node A, not the target B.
  EXPECT_EQ(second->node()->nodeIndex, F);
  EXPECT_EQ(second->edge_()->edgeIndex, 2 * E);
  EXPECT_EQ(second->name(), "c");
  EXPECT_STREQ(second->type(), "internal");
  EXPECT_TRUE(second->hasStringName());

  // Released and wrapped again at once in the next line, under the type whose clone() and
  // predicates are tested here.
  auto* js = static_cast<snapshot::JSHeapSnapshotRetainerEdge*>(m.createRetainingEdge(2).release());
  std::unique_ptr<snapshot::JSHeapSnapshotRetainerEdge> third(js);
  EXPECT_TRUE(third->isWeak());
  EXPECT_FALSE(third->isInternal());
  EXPECT_FALSE(third->isHidden());
  EXPECT_FALSE(third->isShortcut());
  EXPECT_FALSE(third->isInvisible());
  // The copy starts at the same slot and works out the same edge.
  std::unique_ptr<snapshot::JSHeapSnapshotRetainerEdge> copy = third->clone();
  EXPECT_EQ(copy->retainerIndex(), 2u);
  EXPECT_EQ(copy->globalEdgeIndex, E);
  EXPECT_TRUE(copy->isWeak());
}

TEST(RetainerEdgeView, CachesUntilTheSlotChanges) {
  auto loaded = threeNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  auto view = loaded->model->createRetainingEdge(1);
  // Kept to compare identity: asking again must return the same objects and not new ones.
  snapshot::HeapSnapshotNode* node = view->node();
  snapshot::HeapSnapshotEdge* edge = view->edge_();
  EXPECT_EQ(view->node_(), node);
  EXPECT_EQ(view->edge_(), edge);

  // Setting the slot it already has is a no-op, so the cached views survive.
  view->setRetainerIndex(1);
  EXPECT_TRUE(view->nodeInstanceMade);
  EXPECT_EQ(view->node(), node);
  EXPECT_EQ(view->edge_(), edge);

  // A real move drops both cached views, since they describe the edge of slot 1. After this the
  // old pointers are not used again.
  view->setRetainerIndex(2);
  EXPECT_FALSE(view->nodeInstanceMade);
  EXPECT_FALSE(view->edgeInstanceMade);
  EXPECT_EQ(view->nodeInstance, nullptr);
  EXPECT_EQ(view->edgeInstance, nullptr);
  EXPECT_EQ(view->globalEdgeIndex, E);
  EXPECT_EQ(view->retainingNodeIndex, 0u);
  // Made anew on demand, now for the root, which holds the weak edge "b".
  EXPECT_EQ(view->node()->nodeIndex, 0u);
  EXPECT_EQ(view->name(), "b");

  // This setter moves the view as well: the retainer index becomes 0 and the cached edge is
  // dropped.
  view->setEdgeIndex(0);
  EXPECT_EQ(view->retainerIndex(), 0u);
  EXPECT_FALSE(view->edgeInstanceMade);
  EXPECT_EQ(view->name(), "a");
}

// The slot one past the last names nothing.
TEST(RetainerEdgeView, EndSlotReadsNothing) {
  auto loaded = threeNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // There is one slot per edge, so with three edges slot 3 is the end position that a loop over
  // retainers stops at.
  auto view = loaded->model->createRetainingEdge(loaded->model->edgeCount);
  EXPECT_EQ(view->retainerIndex(), 3u);
  // Goes back to a real slot first, so that the end is also reached by moving and not only by
  // construction.
  view->setRetainerIndex(0);
  view->setRetainerIndex(3);
  EXPECT_EQ(view->retainerIndex(), 3u);
}

TEST(RetainerEdgeView, Serialize) {
  auto loaded = threeNodes();
  ASSERT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // The temporary view is gone after this statement, so the record is read without it.
  std::unique_ptr<snapshot::SerializedItem> item = loaded->model->createRetainingEdge(1)->serialize();
  auto* record = dynamic_cast<snapshot::SerializedEdge*>(item.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "c");
  EXPECT_STREQ(record->type, "internal");
  // The index of the underlying edge, word 6, not the slot number 1.
  EXPECT_EQ(record->edgeIndex, 2 * E);
  // The retaining node is a JavaScript node and has no record of its own.
  EXPECT_EQ(record->node, nullptr);
}

}  // namespace
}  // namespace ovrelin
