// Leaks across three snapshots of one process, one finding per culprit.
//
// Suspects: the objects of FINAL whose ids TARGET has and BASE has not
// (without FINAL, the objects of TARGET not in BASE). Each is charged to its
// owner (ownership.h); a finding is one owner, or the owners of one class
// reached by one normalised path (owner_paths.h). Its size counts each byte
// once. The findings past the noise rule are reported, the largest first;
// for each listed one the cut (the deepest step that all its objects hang
// from, of the owner or of its internal parts, or else all of the owner's
// steps to them) is weighed by what cutting it frees (graph/cut_reachability.h)
// in each snapshot.
//
// The noise rule: a finding is noise when it holds fewer than 2 objects and
// under 64 KiB, or only the engine's own first-run growth: lazily compiled
// code and what it dominates (its constants, literal boilerplates,
// feedback), object shapes, the other hidden and "system / " objects,
// Blink's internal objects; or a module of Node.js's own loaded since BASE
// (a script named node:..., with what its first use made). Findings of the
// classes named by `classes` are never noise, and `includeInternal` keeps
// those of the engine's own.
#ifndef OVRELIN_FINDINGS_LEAK_FINDER_H_
#define OVRELIN_FINDINGS_LEAK_FINDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../api/answer_limits.h"
#include "../api/result.h"
#include "../queries/snapshot_relation.h"
#include "../queries/source_locations.h"
#include "../worker/js_heap_snapshot.h"
#include "finding.h"

namespace ovrelin {
namespace findings {

struct LeakOptions {
  // Report the findings of the engine's own growth too.
  bool includeInternal = false;
  // Look only at the objects of these classes; their findings are never noise. Empty: every class.
  std::vector<std::string> classes;
  // How many findings are described (0: all); each costs a path and a cut
  // weighed in each snapshot.
  uint32_t findingLimit = 20;
  // A finding fails the verdict when it retains more bytes, or has more objects, than these.
  std::optional<uint64_t> failOverBytes;
  std::optional<uint64_t> failOverCount;
};

// The noise rule's small findings: fewer objects than this, and fewer bytes.
constexpr uint64_t kNoiseObjects = 2;
constexpr uint64_t kNoiseBytes = 64 * 1024;

struct Totals {
  uint64_t count = 0;
  uint64_t retainedSize = 0;  // each byte once
};

struct LeakReport {
  queries::SnapshotRelation relation;                      // BASE against TARGET
  std::optional<queries::SnapshotRelation> finalRelation;  // TARGET against FINAL, when there is a FINAL
  Totals suspects;
  uint64_t findingCount = 0;      // past the noise rule; `findings` may list fewer
  std::vector<Finding> findings;  // the largest retained size first
  Totals noise;                   // the objects of the findings the noise rule leaves out
  uint64_t noiseFindings = 0;
  std::optional<uint64_t> failOverBytes;
  std::optional<uint64_t> failOverCount;
  bool failed = false;  // some finding is over a threshold
};

// Every model must be analysed. Linear in the nodes and edges of the last
// model, plus sorting the ids, plus per described finding a path and three
// cut passes. The objects carry the last snapshot's `lastLocations` when
// given; the report fails, before its findings are described, when it
// would pass `limits`.
api::Result<LeakReport> findLeaks(snapshot::JSHeapSnapshot& base, snapshot::JSHeapSnapshot& target,
                                  snapshot::JSHeapSnapshot* final, const LeakOptions& options,
                                  const queries::SourceLocations* lastLocations = nullptr,
                                  const api::AnswerLimits& limits = {});

}  // namespace findings
}  // namespace ovrelin

#endif  // OVRELIN_FINDINGS_LEAK_FINDER_H_
