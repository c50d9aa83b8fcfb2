/*
 * Builds a chain of iterators over a list of node indexes, hands its outermost link to the base
 * provider, and sorts windows of the base's iterationOrder. The public constructor has
 * makeSources_ build the chain, and the private one passes it to the base and then keeps it alive.
 * Sorting and id lookup move one or two node views along the order by writing nodeIndex, so no
 * view is made per node. nodePosition first calls createIterationOrder_, while sort takes the
 * order as it stands.
 */
#include "heap_snapshot_nodes_provider.h"

#include <algorithm>
#include <cstring>

#include "heap_snapshot.h"
#include "heap_snapshot_filered_iterator.h"
#include "heap_snapshot_index_range_iterator.h"
#include "heap_snapshot_node.h"
#include "heap_snapshot_node_index_provider.h"

namespace ovrelin {
namespace snapshot {

uint32_t HeapSnapshotNodesProviderCompareFunction::operator()(uint32_t, uint32_t) { return 4294967295u; }

// Each member is built on a pointer to the one before it. Members are destroyed in reverse order,
// so an iterator goes before what it reads; keep this order.
struct HeapSnapshotNodesProvider::Sources {
  std::unique_ptr<HeapSnapshotNodeIndexProvider> indexProvider;
  std::unique_ptr<HeapSnapshotIndexRangeIterator> rangeIterator;
  std::unique_ptr<HeapSnapshotFilteredIterator> filteredIterator;

  HeapSnapshotItemIterator* outermost() const {
    return filteredIterator ? static_cast<HeapSnapshotItemIterator*>(filteredIterator.get()) : rangeIterator.get();
  }
};

HeapSnapshotNodesProvider::HeapSnapshotNodesProvider(HeapSnapshot* snapshot, HeapSnapshotItemFilter* filter,
                                                     std::vector<uint32_t> nodeIndexes)
    : HeapSnapshotNodesProvider(snapshot, makeSources_(snapshot, filter, nodeIndexes)) {}

// The base is initialised before sources_, so the pointers are taken while the parameter still
// owns the chain. Moving the unique_ptr leaves the Sources object where it is, and the pointers
// stay valid.
HeapSnapshotNodesProvider::HeapSnapshotNodesProvider(HeapSnapshot* snapshot, std::unique_ptr<Sources> sources)
    : HeapSnapshotItemProvider(sources->outermost(), sources->indexProvider.get()),
      snapshot(snapshot),
      sources_(std::move(sources)) {}

// Defined here because destroying sources_ needs the complete Sources type.
HeapSnapshotNodesProvider::~HeapSnapshotNodesProvider() = default;

std::unique_ptr<HeapSnapshotNodesProvider::Sources> HeapSnapshotNodesProvider::makeSources_(
    HeapSnapshot* snapshot, HeapSnapshotItemFilter* filter, const std::vector<uint32_t>& nodeIndexes) {
  auto sources = std::make_unique<HeapSnapshotNodesProvider::Sources>();
  sources->indexProvider = std::make_unique<HeapSnapshotNodeIndexProvider>(snapshot);
  sources->rangeIterator = std::make_unique<HeapSnapshotIndexRangeIterator>(sources->indexProvider.get(), nodeIndexes);
  if (filter != nullptr) {
    sources->filteredIterator = std::make_unique<HeapSnapshotFilteredIterator>(sources->rangeIterator.get(), *filter);
  }
  return sources;
}

namespace {

// Compares two nodes by one field; negative, zero or positive.
int compareField(const std::string& field, HeapSnapshotNode& a, HeapSnapshotNode& b) {
  // Names compare by bytes, so "B" comes before "a".
  if (field == "name") return std::strcmp(a.name().c_str(), b.name().c_str());
  if (field == "selfSize") return a.selfSize() < b.selfSize() ? -1 : a.selfSize() > b.selfSize();
  if (field == "retainedSize") return a.retainedSize() < b.retainedSize() ? -1 : a.retainedSize() > b.retainedSize();
  if (field == "distance") return a.distance() < b.distance() ? -1 : a.distance() > b.distance();
  if (field == "id") return a.id() < b.id() ? -1 : a.id() > b.id();
  // An unknown field makes all nodes equal, which leaves the choice to the second field.
  return 0;
}

}  // namespace

// All four bounds are inclusive, and the window is clipped to the range. An empty order fails the
// size test and returns.
void HeapSnapshotNodesProvider::sort(ComparatorConfig* comparator, uint64_t leftBound, uint64_t rightBound,
                                     uint64_t windowLeft, uint64_t windowRight) {
  if (comparator == nullptr || leftBound > rightBound || rightBound >= iterationOrder.size()) return;
  std::unique_ptr<HeapSnapshotNode> a = snapshot->createNode(0);
  std::unique_ptr<HeapSnapshotNode> b = snapshot->createNode(0);
  // Nodes equal in both fields have no fixed order, since neither algorithm below is stable.
  auto less = [&](uint32_t left, uint32_t right) {
    a->nodeIndex = left;
    b->nodeIndex = right;
    int order = compareField(comparator->fieldName1, *a, *b);
    if (!comparator->ascending1) order = -order;
    if (order == 0) {
      order = compareField(comparator->fieldName2, *a, *b);
      if (!comparator->ascending2) order = -order;
    }
    return order < 0;
  };
  auto first = iterationOrder.begin() + static_cast<std::ptrdiff_t>(leftBound);
  auto last = iterationOrder.begin() + static_cast<std::ptrdiff_t>(rightBound) + 1;
  windowLeft = std::max(windowLeft, leftBound);
  windowRight = std::min(windowRight, rightBound);
  if (windowLeft > windowRight) return;
  auto windowFirst = iterationOrder.begin() + static_cast<std::ptrdiff_t>(windowLeft);
  auto windowLast = iterationOrder.begin() + static_cast<std::ptrdiff_t>(windowRight) + 1;
  // With range 0 to 99 and window 20 to 29, this puts the node of rank 20 at position 20 and none
  // that sorts after it before it. The partial sort then needs to look only at positions 20 to 99
  // to order the window; the rest stays unsorted.
  std::nth_element(first, windowFirst, last, less);
  std::partial_sort(windowFirst, windowLast, last, less);
}

uint32_t HeapSnapshotNodesProvider::nodePosition(uint32_t snapshotObjectId) {
  createIterationOrder_();
  std::unique_ptr<HeapSnapshotNode> node = snapshot->createNode(0);
  for (uint32_t nodeIndex : iterationOrder) {
    node->nodeIndex = nodeIndex;
    if (node->id() == snapshotObjectId) return 0;
  }
  return 4294967295u;
}

std::unique_ptr<HeapSnapshotNodesProviderCompareFunction> HeapSnapshotNodesProvider::buildCompareFunction_(
    ComparatorConfig*) {
  return nullptr;
}

}  // namespace snapshot
}  // namespace ovrelin
