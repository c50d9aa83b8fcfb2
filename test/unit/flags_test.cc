// Node flags: detached DOM tree children, queriable and page-owned nodes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "snapshot_builder.h"

namespace ovrelin {
namespace {

using snapshot::nodeFlagDetachedDOMTreeNode;
using snapshot::nodeFlagPageObject;
using snapshot::nodeFlagQueriable;
using testing::SnapshotBuilder;

// Collects the ordinals of the nodes that have at least one of the given bits, so a mask of two
// flags finds nodes with either. The ordinals compare directly with what SnapshotBuilder::node
// returned, since both follow the order in which the nodes were added.
std::set<uint32_t> withFlag(const snapshot::JSHeapSnapshot& model, uint32_t flag) {
  std::set<uint32_t> ordinals;
  for (uint32_t ordinal = 0; ordinal < model.flags.size(); ++ordinal) {
    if (model.flags[ordinal] & flag) ordinals.insert(ordinal);
  }
  return ordinals;
}

using testing::loadOk;

// Only the children of a "(Detached DOM trees)" child whose class name
// starts with the 17 characters "Detached DOM tree" are marked, over edges
// of every type; the tree nodes themselves are not.
TEST(Flags, DetachedDOMTreeChildren) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t detached = b.node("synthetic", "(Detached DOM trees)");
  const uint32_t withSuffix = b.node("native", "Detached DOM tree / 3 entries");
  const uint32_t exact = b.node("native", "Detached DOM tree");
  // The next three trees each miss the match in one way: the phrase is not at the start, the class
  // of a synthetic node is not its name, and the last name stops at 16 characters, one short of
  // the prefix. Their children d, e and g must stay unmarked.
  const uint32_t phraseLater = b.node("object", "My Detached DOM tree");
  const uint32_t syntheticTree = b.node("synthetic", "Detached DOM tree x");  // class "(synthetic)"
  const uint32_t tooShort = b.node("native", "Detached DOM tre");
  const uint32_t a = b.node("object", "a");
  const uint32_t weakChild = b.node("object", "b");
  const uint32_t c = b.node("object", "c");
  const uint32_t d = b.node("object", "d");
  const uint32_t e = b.node("object", "e");
  const uint32_t g = b.node("object", "g");
  b.indexEdge(root, "element", 0, detached);
  uint32_t index = 0;
  for (uint32_t tree : {withSuffix, exact, phraseLater, syntheticTree, tooShort}) {
    b.indexEdge(detached, "element", index++, tree);
  }
  // The weak edge to weakChild and the internal edge to c show that marking the children of a tree
  // does not look at the edge type, unlike the queriable and page-owned walks.
  b.edge(withSuffix, "property", "a", a).edge(withSuffix, "weak", "b", weakChild);
  b.edge(exact, "internal", "c", c).edge(phraseLater, "property", "d", d);
  b.edge(syntheticTree, "property", "e", e).edge(tooShort, "property", "g", g);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  // The flags are indexed by ordinal, so there must be one entry for each node, marked or not.
  ASSERT_EQ(loaded->model->flags.size(), loaded->model->nodeCount);
  EXPECT_EQ(withFlag(*loaded->model, nodeFlagDetachedDOMTreeNode), (std::set<uint32_t>{a, weakChild, c}));
  // Nothing here is a user root's or a page's: no other bit is set.
  EXPECT_EQ(withFlag(*loaded->model, nodeFlagQueriable | nodeFlagPageObject), std::set<uint32_t>{});
}

// The "(Detached DOM trees)" node must be a child of the root, and only the
// first such child counts.
TEST(Flags, DetachedDOMTreesNodeMustBeTheRootsFirstSuchChild) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  // This first node is left without children on purpose. The search must settle on it and find
  // nothing, instead of going on to the second one, whose tree would mark childOfSecond.
  const uint32_t firstDetached = b.node("synthetic", "(Detached DOM trees)");
  const uint32_t secondDetached = b.node("synthetic", "(Detached DOM trees)");
  const uint32_t treeOfSecond = b.node("native", "Detached DOM tree / 1 entries");
  const uint32_t childOfSecond = b.node("object", "a");
  // A tree hanging straight off the root has the right class name but no "(Detached DOM trees)"
  // parent, so its child is not marked either.
  const uint32_t directTree = b.node("native", "Detached DOM tree / 2 entries");
  const uint32_t childOfDirect = b.node("object", "b");
  const uint32_t holder = b.node("synthetic", "Holder");
  const uint32_t deepDetached = b.node("synthetic", "(Detached DOM trees)");
  const uint32_t deepTree = b.node("native", "Detached DOM tree / 3 entries");
  const uint32_t deepChild = b.node("object", "c");
  b.indexEdge(root, "element", 0, firstDetached).indexEdge(root, "element", 1, secondDetached);
  b.indexEdge(root, "element", 2, directTree).indexEdge(root, "element", 3, holder);
  b.indexEdge(secondDetached, "element", 0, treeOfSecond).edge(treeOfSecond, "property", "a", childOfSecond);
  b.edge(directTree, "property", "b", childOfDirect);
  // Here the whole chain is well formed but sits one level too deep, below holder; a search
  // through the entire graph, instead of the root's children, would mark deepChild.
  b.indexEdge(holder, "element", 0, deepDetached).indexEdge(deepDetached, "element", 0, deepTree);
  b.edge(deepTree, "property", "c", deepChild);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(withFlag(*loaded->model, nodeFlagDetachedDOMTreeNode), std::set<uint32_t>{});
}

// Queriable: the non-synthetic children of the root, over any root edge, and
// what they reach over edges that are not hidden, internal, weak or invisible.
TEST(Flags, QueriableNodes) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t window = b.node("object", "Window");
  // Like "(GC roots)", this is a synthetic child of the root: it is not a starting point, so
  // documentChild, held by nothing else, stays unmarked. The page-owned walk does start from such
  // a node.
  const uint32_t document = b.node("synthetic", "(Document DOM trees)");
  const uint32_t weakRootChild = b.node("object", "WeaklyHeld");
  const uint32_t p = b.node("object", "p");
  const uint32_t e = b.node("object", "e");
  const uint32_t ctx = b.node("object", "ctx");
  const uint32_t sc = b.node("object", "sc");
  const uint32_t h = b.node("object", "h");
  const uint32_t i = b.node("object", "i");
  const uint32_t w = b.node("object", "w");
  const uint32_t inv = b.node("object", "inv");
  const uint32_t q = b.node("object", "q");
  const uint32_t hiddenOnly = b.node("object", "hq");
  const uint32_t both = b.node("object", "m");
  const uint32_t gcChild = b.node("object", "g");
  const uint32_t documentChild = b.node("object", "dc");
  b.indexEdge(root, "element", 0, gcRoots).edge(root, "property", "window", window);
  // The weak edge to weakRootChild still makes it a starting point, because the edge types are
  // judged only on the way down from the root's children.
  b.indexEdge(root, "element", 1, document).edge(root, "weak", "wr", weakRootChild);
  b.edge(window, "property", "p", p).indexEdge(window, "element", 0, e).edge(window, "context", "ctx", ctx);
  b.edge(window, "shortcut", "sc", sc).indexEdge(window, "hidden", 1, h).edge(window, "internal", "i", i);
  b.edge(window, "weak", "w", w).edge(window, "7", "inv", inv);  // 7: the appended "invisible" type
  // q is reached by way of p and is marked. hiddenOnly hangs by an ordinary property edge, but its
  // holder h is reached only over a hidden edge, so the walk never gets to it.
  b.edge(p, "property", "q", q).edge(h, "property", "hq", hiddenOnly);
  // This node is held over a hidden edge and over a property edge from p. One allowed path is
  // enough, so a refused edge must not count as a visit that keeps the node from being marked
  // later.
  b.indexEdge(window, "hidden", 2, both).edge(p, "property", "m", both);
  b.edge(gcRoots, "property", "g", gcChild).edge(document, "property", "dc", documentChild);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(withFlag(*loaded->model, nodeFlagQueriable), std::set<uint32_t>{});  // the pipeline does not mark them
  // The marking is a separate step that has to be called after the load; without it the queriable
  // bit is absent from every node here, as the line above checks.
  loaded->model->markQueriableHeapObjects_();
  EXPECT_EQ(withFlag(*loaded->model, nodeFlagQueriable),
            (std::set<uint32_t>{window, weakRootChild, p, e, ctx, sc, q, both}));
}

// Page-owned: targets of the root's shortcut edges and the document DOM trees
// root (over an element edge), and what they reach over non-weak edges.
TEST(Flags, PageOwnedNodes) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t a = b.node("object", "a");
  const uint32_t c = b.node("object", "b");
  const uint32_t weakOnly = b.node("object", "c");
  const uint32_t d = b.node("object", "d");
  const uint32_t document = b.node("synthetic", "(Document DOM trees)");
  const uint32_t e = b.node("object", "e");
  const uint32_t weakFromDocument = b.node("object", "f");
  const uint32_t other = b.node("synthetic", "(Other)");
  const uint32_t g = b.node("object", "g");
  const uint32_t h = b.node("object", "h");
  const uint32_t i = b.node("object", "i");
  // This node has the document root's name and its element edge, but its type is object, so it is
  // no page root and neither it nor j is marked.
  const uint32_t fakeDocument = b.node("object", "(Document DOM trees)");
  const uint32_t j = b.node("object", "j");
  const uint32_t k = b.node("native", "k");
  const uint32_t l = b.node("object", "l");
  const uint32_t propertyDocument = b.node("synthetic", "(Document DOM trees)");
  const uint32_t m = b.node("object", "m");
  b.edge(root, "shortcut", "a", a).indexEdge(root, "element", 0, document);
  b.indexEdge(root, "element", 1, other).edge(root, "property", "h", h);
  // Two shortcut edges lead to k, so it is named twice as a starting point and must still be
  // handled once without trouble. It also shows that a native node can be page-owned.
  b.indexEdge(root, "element", 2, fakeDocument).edge(root, "shortcut", "k", k).edge(root, "shortcut", "k2", k);
  // The type and the name are right here, but the root holds the node by a property edge. Only an
  // element edge makes the document root a starting point, so m stays unmarked.
  b.edge(root, "property", "doc", propertyDocument);
  // The internal edge to d is followed, which the queriable walk would refuse; the weak one to
  // weakOnly is not. The object h, held by the root over a property edge, is not a page root,
  // though it would be queriable.
  b.edge(a, "property", "b", c).edge(c, "weak", "c", weakOnly).edge(a, "internal", "d", d);
  b.edge(document, "property", "e", e).edge(e, "weak", "f", weakFromDocument);
  b.edge(other, "property", "g", g).edge(h, "property", "i", i).edge(fakeDocument, "property", "j", j);
  b.edge(k, "shortcut", "l", l).edge(propertyDocument, "property", "m", m);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  EXPECT_EQ(withFlag(*loaded->model, nodeFlagPageObject), (std::set<uint32_t>{a, c, d, document, e, k, l}));

  std::unique_ptr<snapshot::UserObjectsMapAndFlag> users = loaded->model->userObjectsMapAndFlag();
  // The map is the model's whole flags, other bits included, so a caller has to test each entry
  // against the flag and not merely for being nonzero.
  EXPECT_EQ(users->map, loaded->model->flags);
  EXPECT_EQ(users->flag, nodeFlagPageObject);
}

TEST(Flags, NoPageRootsGiveAMapOfZeros) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t gcRoots = b.node("synthetic", "(GC roots)");
  const uint32_t x = b.node("object", "x");
  b.indexEdge(root, "element", 0, gcRoots).edge(gcRoots, "property", "x", x);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  std::unique_ptr<snapshot::UserObjectsMapAndFlag> users = loaded->model->userObjectsMapAndFlag();
  // x is reachable from the root, but only through "(GC roots)", which is not a page root. The
  // answer is still a map with one zero for each of the three nodes, and the flag keeps its value
  // of 4, so callers need no special case for a snapshot without a page.
  EXPECT_EQ(users->map, std::vector<uint32_t>(3, 0));
  EXPECT_EQ(users->flag, 4u);
}

TEST(Flags, BitsAreIndependent) {
  SnapshotBuilder b;
  const uint32_t root = b.node("synthetic", "");
  const uint32_t detached = b.node("synthetic", "(Detached DOM trees)");
  const uint32_t tree = b.node("native", "Detached DOM tree / 1 entries");
  const uint32_t window = b.node("object", "Window");
  const uint32_t node = b.node("native", "HTMLDivElement");
  // The div is given a reason for each bit: the root's shortcut edge makes it page-owned, the
  // detached tree holds it as a child, and it is queriable as a child of the root and through
  // window.
  b.indexEdge(root, "element", 0, detached).edge(root, "property", "window", window);
  b.edge(root, "shortcut", "div", node);
  b.indexEdge(detached, "element", 0, tree).indexEdge(tree, "element", 0, node);
  b.edge(window, "property", "div", node);
  auto loaded = loadOk(b);
  ASSERT_TRUE(loaded->ok());
  // This runs after the load has set the other two bits, so it has to add its own bit to an entry
  // and not overwrite it.
  loaded->model->markQueriableHeapObjects_();
  // The div has all three bits, and 7 less the page bit of 4 leaves 3 for the other two. The
  // window is held by a property edge, so it is queriable but not page-owned. The tree is reached
  // only through a synthetic node and gets nothing, as it is its child that is marked.
  EXPECT_EQ(loaded->model->flags, (std::vector<uint32_t>{0, 0, 0, nodeFlagQueriable, 7}));
}

}  // namespace
}  // namespace ovrelin
