#include "heap_snapshot_item.h"

namespace ovrelin {
namespace snapshot {

bool HeapSnapshotItemFilter::operator()(HeapSnapshotItem*) { return true; }

}  // namespace snapshot
}  // namespace ovrelin
