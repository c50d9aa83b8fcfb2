// Whether two snapshots come from one process. V8 numbers a process's
// objects once and keeps the numbers across its snapshots, so matching
// objects by id between snapshots means something only within a process.
#ifndef OVRELIN_QUERIES_SNAPSHOT_RELATION_H_
#define OVRELIN_QUERIES_SNAPSHOT_RELATION_H_

#include <cstdint>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace queries {

struct SnapshotRelation {
  uint64_t oldIds = 0;          // distinct node ids of OLD
  uint64_t sharedIds = 0;       // of those, the ids NEW has too
  uint64_t mismatchingIds = 0;  // shared ids whose nodes differ in type or class
  bool unrelated = false;

  // Of OLD's ids, the part NEW has too; 1 when OLD has none.
  double sharedFraction() const { return oldIds == 0 ? 1.0 : static_cast<double>(sharedIds) / oldIds; }
  // Of the shared ids, the part that name another kind of node; 0 when none is shared.
  double mismatchFraction() const { return sharedIds == 0 ? 0.0 : static_cast<double>(mismatchingIds) / sharedIds; }
};

// Unrelated: more than 1 % of the shared ids mismatch, or fewer than 10 %
// of OLD's ids are in NEW. Both models must be initialised. DOM elements are
// compared by tag, so an attribute that changed is no mismatch.
SnapshotRelation relateSnapshots(const snapshot::HeapSnapshot& oldModel, const snapshot::HeapSnapshot& newModel);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_SNAPSHOT_RELATION_H_
