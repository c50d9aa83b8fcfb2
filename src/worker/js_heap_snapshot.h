// The model of a V8 JavaScript heap: its views, roots, distances filter,
// node flags and statistics.
#ifndef OVRELIN_WORKER_JS_HEAP_SNAPSHOT_H_
#define OVRELIN_WORKER_JS_HEAP_SNAPSHOT_H_

#include "heap_snapshot.h"

namespace ovrelin {
namespace snapshot {

// Edges the distance walk does not follow: a native context's
// "sloppy_function_map" and every third entry of "(map descriptors)".
class JSHeapSnapshotCalculateDistanceNodeEdgeFilter : public HeapSnapshotNodeEdgeFilter {
 public:
  bool operator()(HeapSnapshotNode* node, HeapSnapshotEdge* edge) override;
  // The hidden "system / NativeContext" nodes and the "(map descriptors)"
  // arrays: the only ones whose edges it may refuse.
  bool markNodesItMayRefuse(HeapSnapshot& model, std::vector<uint64_t>& nodes) override;
};

class JSHeapSnapshot : public HeapSnapshot {
 public:
  using HeapSnapshot::HeapSnapshot;
  ~JSHeapSnapshot() override;

  std::unique_ptr<HeapSnapshotNode> createNode(uint32_t nodeIndex) override;
  std::unique_ptr<HeapSnapshotEdge> createEdge(uint32_t edgeIndex) override;
  std::unique_ptr<HeapSnapshotRetainerEdge> createRetainingEdge(uint32_t retainerIndex) override;
  std::unique_ptr<HeapSnapshotEdgeFilter> containmentEdgesFilter() override;
  std::unique_ptr<HeapSnapshotEdgeFilter> retainingEdgesFilter() override;
  std::unique_ptr<HeapSnapshotNodeFilter> classNodesFilter() override;
  MaybeError* calculateDistances() override;
  void forEachRoot(HeapSnapshotNodeAction& action, bool userRootsOnly) override;
  void calculateFlags() override;
  void calculateStatistics() override;
  std::unique_ptr<UserObjectsMapAndFlag> userObjectsMapAndFlag() override;
  UserObjectsView userObjectsView_() override;

  // A root child that is not synthetic, or the document DOM trees root.
  bool isUserRoot(HeapSnapshotNode* node);

  // Helpers that no public operation shows on its own; public so that the
  // tests can check them. No output reads the queriable marks, and the walk
  // costs a pass over most of the heap, so calculateFlags() does not make them.
  void markQueriableHeapObjects_();
  uint64_t calculateArraySize_(HeapSnapshotNode* node);

  // The statistics of the host surfaces: the nodes split by type alone, the
  // engine's own ("hidden") as system. calculateStatistics() counts as
  // system every node that only roots other than the user roots reach, and
  // Chromium's snapshots have no user root: there it would be everything.
  Statistics statisticsByType();

 protected:
  void calculateFlags(const graph::HeapGraph& graph) override;
  MaybeError* calculateDistances(const graph::HeapGraph& graph) override;

 private:
  void markDetachedDOMTreeNodes_();
  void markPageOwnedNodes_(const graph::HeapGraph& graph);
  // What counts as system: the nodes past the user roots' distances, or the "hidden" nodes.
  enum class SystemRule { ByDistance, ByType };
  Statistics sumStatistics_(SystemRule systemRule);
  // Adds the sums of the nodes in [beginOrdinal, endOrdinal) to `result`;
  // `stringType` by type code and `arrayName` by string index say which are
  // named "string" and "Array".
  void addStatistics_(uint32_t beginOrdinal, uint32_t endOrdinal, SystemRule systemRule,
                      const std::vector<uint8_t>& stringType, const std::vector<uint8_t>& arrayName,
                      Statistics& result);
};

}  // namespace snapshot
}  // namespace ovrelin

#endif  // OVRELIN_WORKER_JS_HEAP_SNAPSHOT_H_
