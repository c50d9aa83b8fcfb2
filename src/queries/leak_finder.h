// Leak suspects across three snapshots of one process: the objects that
// appeared after a baseline and are still alive after the action was undone,
// grouped by their class and the shape of their retainer path (holder
// classes and edge names, indexes and ids abstracted, a repeated step read
// once).
#ifndef OVRELIN_QUERIES_LEAK_FINDER_H_
#define OVRELIN_QUERIES_LEAK_FINDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../api/result.h"
#include "../worker/js_heap_snapshot.h"
#include "query_types.h"
#include "snapshot_relation.h"
#include "source_locations.h"

namespace ovrelin {
namespace queries {

struct LeakOptions {
  // Keep the engine's own kinds (hidden, array, code, object shape and
  // synthetic nodes, the "system / " natives), which are left out otherwise.
  bool includeInternal = false;
  // Look only at the objects of these classes; a class named here is kept
  // even when its kind is left out by default. Empty: every class.
  std::vector<std::string> classes;
  // Stragglers: a group of fewer objects than minGroupCount is left out of
  // the groups, unless it retains at least largeGroupBytes.
  uint32_t minGroupCount = 2;
  uint64_t largeGroupBytes = 1024 * 1024;
  // How many groups get a full entry (0: all), and how many member ids each
  // lists (0: all). Each listed group costs one retainer-path query.
  uint32_t groupLimit = 50;
  uint32_t memberLimit = 100;
  // A group fails the verdict when it retains more bytes, or has more objects, than these.
  std::optional<uint64_t> failOverBytes;
  std::optional<uint64_t> failOverCount;
};

struct LeakGroup {
  std::string className;
  uint32_t count = 0;
  uint64_t selfSize = 0;
  uint64_t retainedSize = 0;  // each byte once: members under another member are not added again
  // The member retaining the most, with its path from the root in full.
  RetainerPaths representative;
  std::vector<uint32_t> memberIds;  // the members retaining the most first, at most memberLimit
  bool overThreshold = false;
};

struct LeakReport {
  SnapshotRelation relation;                      // BASE against TARGET
  std::optional<SnapshotRelation> finalRelation;  // TARGET against FINAL, when there is a FINAL
  uint64_t newObjects = 0;  // objects of the last snapshot whose ids are new since BASE (and in TARGET)
  uint64_t leftOut = 0;     // of those, the engine's own kinds and the classes not asked for
  uint64_t suspects = 0;    // the others, grouped
  uint32_t groupCount = 0;  // groups reported, past the straggler rule; `groups` may list fewer
  uint32_t stragglerGroups = 0;
  uint64_t stragglerObjects = 0;
  uint32_t minGroupCount = 0;  // the straggler rule in effect, from the options
  uint64_t largeGroupBytes = 0;
  std::vector<LeakGroup> groups;  // the largest retained size first
  std::optional<uint64_t> failOverBytes;
  std::optional<uint64_t> failOverCount;
  bool failed = false;  // some reported group is over a threshold
};

// The suspects of FINAL whose ids TARGET has and BASE has not; without
// FINAL, the objects of TARGET not in BASE. Every model must be analysed.
// Linear in the nodes and edges of the last model, plus sorting the ids of
// BASE and TARGET, plus one retainer-path query per listed group. The
// objects carry the locations of the last snapshot, when given.
api::Result<LeakReport> findLeaks(snapshot::JSHeapSnapshot& base, snapshot::JSHeapSnapshot& target,
                                  snapshot::JSHeapSnapshot* final, const LeakOptions& options,
                                  const SourceLocations* lastLocations = nullptr);

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_LEAK_FINDER_H_
