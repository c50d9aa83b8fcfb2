// The depth-first post-order and the reports about nodes it cannot reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using testing::SnapshotBuilder;

// The two vectors are inverse permutations of each other: order[inverse[ordinal]] is the ordinal
// again.
struct Walked {
  std::vector<uint32_t> order;    // post-order index -> ordinal
  std::vector<uint32_t> inverse;  // ordinal -> post-order index
  std::string walkStderr;         // written by the walk alone
};

// Initialises quietly, then runs the walk again with the verbose flag given.
Walked walk(const std::string& json, bool verbose) {
  ::testing::internal::CaptureStderr();
  // Loading already runs the analysis, and with it one walk. What that writes to stderr is
  // captured and dropped, so that walkStderr holds the second walk's output alone.
  auto loaded = testing::load(json);
  ::testing::internal::GetCapturedStderr();
  Walked result;
  EXPECT_TRUE(loaded->ok()) << loaded->initializeMessage;
  // A failed load leaves both vectors empty, which the callers' comparisons then report. A fatal
  // assertion cannot be used here, since the function returns a value.
  if (!loaded->ok()) return result;
  // Set only after the load, so the flag affects the second walk and not the first.
  loaded->progress.verbose = verbose;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<snapshot::PostOrderResult> postOrder = loaded->model->buildPostOrderIndex_();
  result.walkStderr = ::testing::internal::GetCapturedStderr();
  result.order = *postOrder->postOrderIndex2NodeOrdinal;
  result.inverse = *postOrder->nodeOrdinal2PostOrderIndex;
  return result;
}

TEST(PostOrder, ChildrenComeFirstAndTheRootLast) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A");
  const uint32_t c = b.node("object", "B");
  const uint32_t d = b.node("object", "C");
  const uint32_t e = b.node("object", "D");
  // The edge order decides the result. The root's first edge leads to B, a leaf, which is numbered
  // 0. Then A is entered and goes down through C to D, so D gets 1, C gets 2 and A gets 3, before
  // the root with 4.
  b.edge(root, "property", "b", c).edge(root, "property", "a", a);
  // B is already numbered when A's second edge reaches it, so that edge adds nothing.
  b.edge(a, "property", "c", d).edge(a, "property", "b", c).edge(d, "property", "d", e);
  Walked w = walk(b.json(), true);
  EXPECT_EQ(w.order, (std::vector<uint32_t>{c, e, d, a, root}));
  EXPECT_EQ(w.inverse, (std::vector<uint32_t>{4, 3, 0, 2, 1}));
  EXPECT_EQ(w.walkStderr, "");
}

// fromRoot puts the tested edge on the root instead of on A, since a shortcut counts differently
// there. carries says whether the first walk follows the edge.
struct EdgeCase {
  bool fromRoot;
  const char* type;
  bool carries;
};

class PostOrderEdges : public ::testing::TestWithParam<EdgeCase> {};

// X is reached through the edge under test; when the edge does not carry the
// walk, X is numbered after the first walk, just before the root.
TEST_P(PostOrderEdges, OnlyEssentialEdgesCarryTheWalk) {
  const EdgeCase& param = GetParam();
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A");
  const uint32_t x = b.node("object", "X");
  const uint32_t c = b.node("object", "B");
  auto edge = [&](uint32_t from, const std::string& type, uint32_t to) {
    // Element and hidden edges carry a number, the other types a string, and the builder has a
    // separate call for each.
    if (type == "element" || type == "hidden") {
      b.indexEdge(from, type, 0, to);
    } else {
      b.edge(from, type, "x", to);
    }
  };
  // The edge is added before the root's edge to A, or below on A itself. Either way a walk that
  // follows it numbers X first, so one expected order serves both places.
  if (param.fromRoot) edge(root, param.type, x);
  b.edge(root, "property", "a", a);
  if (!param.fromRoot) edge(a, param.type, x);
  b.edge(root, "property", "b", c);
  Walked w = walk(b.json(), false);
  const std::vector<uint32_t> carried{x, a, c, root};
  // When the first walk misses X, the root's number is still held back until X has been given one,
  // since the root must come last.
  const std::vector<uint32_t> notCarried{a, c, x, root};
  EXPECT_EQ(w.order, param.carries ? carried : notCarried);
  EXPECT_EQ(w.walkStderr, "");
}

INSTANTIATE_TEST_SUITE_P(Types, PostOrderEdges,
                         ::testing::Values(EdgeCase{false, "property", true}, EdgeCase{false, "element", true},
                                           EdgeCase{false, "internal", true}, EdgeCase{false, "hidden", true},
                                           EdgeCase{false, "context", true}, EdgeCase{false, "shortcut", false},
                                           EdgeCase{false, "weak", false}, EdgeCase{true, "shortcut", true},
                                           EdgeCase{true, "weak", false}));

TEST(PostOrder, EssentialEdgeTest) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A");
  b.edge(root, "property", "a", a);
  auto loaded = testing::load(b.json());
  ASSERT_TRUE(loaded->ok());
  auto& model = *loaded->model;
  // The function takes a node index, not an ordinal: the second node starts one node's worth of
  // fields into the array.
  const uint32_t other = SnapshotBuilder::kFieldsPerNode;
  // A weak edge is not essential even from the root, while a shortcut is essential from the root
  // and from nowhere else.
  EXPECT_FALSE(model.isEssentialEdge_(0, model.edgeWeakType));
  EXPECT_FALSE(model.isEssentialEdge_(other, model.edgeWeakType));
  EXPECT_TRUE(model.isEssentialEdge_(0, model.edgeShortcutType));
  EXPECT_FALSE(model.isEssentialEdge_(other, model.edgeShortcutType));
  for (int32_t type : {model.edgeElementType, model.edgeHiddenType, model.edgeInternalType, model.edgeInvisibleType,
                       0 /* context */, 2 /* property */}) {
    EXPECT_TRUE(model.isEssentialEdge_(other, type)) << type;
  }
}

// W is held by two weak edges (listed in reverse edge order), I by nothing;
// both start walks of their own, the last pushed first.
std::string weakRetainersSnapshot() {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A");
  const uint32_t c = b.node("object", "B");
  const uint32_t w = b.node("object", "W");
  b.node("object", "I");
  b.edge(root, "property", "a", a).edge(root, "property", "b", c);
  b.edge(a, "weak", "w1", w).edge(c, "weak", "w2", w);
  return b.json();
}

TEST(PostOrder, WeakRetainerReportIsWrittenOnlyWhenVerbose) {
  const std::vector<uint32_t> expectedOrder{1, 2, 4, 3, 0};
  Walked quiet = walk(weakRetainersSnapshot(), false);
  EXPECT_EQ(quiet.order, expectedOrder);
  EXPECT_EQ(quiet.walkStderr, "");

  Walked verbose = walk(weakRetainersSnapshot(), true);
  EXPECT_EQ(verbose.order, expectedOrder);
  EXPECT_EQ(verbose.walkStderr,
            "Heap snashot: 2 nodes are unreachable from the root. The following nodes have only weak retainers:\n "
            "W @7 weak retainers: B @5.w2, A @3.w1, \n "
            "I @9 weak retainers: \n "
            "\n");
}

struct LeftOverCase {
  const char* name;
  std::string json;
  std::vector<uint32_t> order;
  std::string report;     // written whatever the verbose flag
  uint32_t unreachable;   // after the first walk
  std::string weakLines;  // lines of the weak-retainer report
};

// V is page-owned and held strongly only by the non-user X.
LeftOverCase pageOwnedBehindNonUser() {
  // X hangs from the root by a property and not by a shortcut, so it does not count as a user
  // object and may not lead the walk into V. U's shortcut to V does not start at the root, so it
  // is not essential either, and V stays unvisited.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t x = b.node("object", "X");
  const uint32_t u = b.node("object", "U");
  const uint32_t v = b.node("object", "V");
  b.edge(root, "property", "x", x).edge(root, "shortcut", "u", u);
  b.edge(u, "shortcut", "v", v).edge(x, "property", "v", v);
  // V is missing from the weak-retainer report because X holds it by a strong edge, and it appears
  // only among the nodes still left over, as @7 for ordinal 3.
  return {"page-owned behind a non-user object",
          b.json(),
          {x, u, v, root},
          "Still found 1 unreachable nodes in heap snapshot:\n V @7\n ",
          1,
          ""};
}

// The same rule holds in the walk from a weak-only node.
LeftOverCase pageOwnedBehindWeakOnlyNode() {
  // The first walk misses W and V, hence 2 unreachable nodes. W has only a weak retainer, so a
  // walk starts there, but W is no user object and may not enter V, which leaves 1 for the second
  // report.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t u = b.node("object", "U");
  const uint32_t a = b.node("object", "A");
  const uint32_t w = b.node("object", "W");
  const uint32_t v = b.node("object", "V");
  b.edge(root, "shortcut", "u", u).edge(root, "property", "a", a);
  b.edge(u, "shortcut", "v", v).edge(a, "weak", "w", w).edge(w, "property", "v", v);
  return {"page-owned behind a weak-only node",
          b.json(),
          {u, a, w, v, root},
          "Still found 1 unreachable nodes in heap snapshot:\n V @9\n ",
          2,
          "W @7 weak retainers: A @5.w, \n "};
}

// Two nodes that hold each other strongly, and nothing else holds them.
LeftOverCase unreachableCycle() {
  // Each of the two has a strong retainer, the other one, so neither counts as held only weakly
  // and no walk starts at them. They are appended in node order just before the root.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "A");
  const uint32_t c1 = b.node("object", "C1");
  const uint32_t c2 = b.node("object", "C2");
  b.edge(root, "property", "a", a).edge(c2, "property", "n", c1).edge(c1, "property", "n", c2);
  return {"unreachable cycle",
          b.json(),
          {a, c1, c2, root},
          "Still found 2 unreachable nodes in heap snapshot:\n C1 @5\n C2 @7\n ",
          2,
          ""};
}

TEST(PostOrder, LeftOverNodesAreReportedWhateverTheVerboseFlag) {
  for (const LeftOverCase& c : {pageOwnedBehindNonUser(), pageOwnedBehindWeakOnlyNode(), unreachableCycle()}) {
    SCOPED_TRACE(c.name);
    Walked quiet = walk(c.json, false);
    EXPECT_EQ(quiet.order, c.order);
    EXPECT_EQ(quiet.walkStderr, c.report);

    // The weak-retainer report comes first, with its title alone here.
    Walked verbose = walk(c.json, true);
    EXPECT_EQ(verbose.order, c.order);
    // The title counts what the first walk missed, which can exceed the leftovers: in the
    // weak-only case it says 2, and the other report says 1.
    const std::string weakTitle = "Heap snashot: " + std::to_string(c.unreachable) +
                                  " nodes are unreachable from the root. The following nodes have only weak "
                                  "retainers:\n ";
    EXPECT_EQ(verbose.walkStderr, weakTitle + c.weakLines + "\n" + c.report);
  }
}

// A user object held by another user object is entered normally.
TEST(PostOrder, PageOwnedObjectHeldByUserObjectIsWalked) {
  // Here X hangs from the root by a shortcut, unlike in the leftover case, so its property edge
  // may enter V. V is finished first, then X and U.
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t x = b.node("object", "X");
  const uint32_t u = b.node("object", "U");
  const uint32_t v = b.node("object", "V");
  b.edge(root, "shortcut", "x", x).edge(root, "shortcut", "u", u);
  b.edge(u, "shortcut", "v", v).edge(x, "property", "v", v);
  Walked w = walk(b.json(), true);
  EXPECT_EQ(w.order, (std::vector<uint32_t>{v, x, u, root}));
  EXPECT_EQ(w.walkStderr, "");
}

TEST(PostOrder, SingleNode) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // The root is already being visited when its edge to itself is seen, so it is numbered once.
  b.edge(root, "property", "self", root);
  Walked w = walk(b.json(), true);
  EXPECT_EQ(w.order, std::vector<uint32_t>{0});
  EXPECT_EQ(w.inverse, std::vector<uint32_t>{0});
  EXPECT_EQ(w.walkStderr, "");
}

}  // namespace
}  // namespace ovrelin
