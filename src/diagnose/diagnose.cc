/*
 * Turns one analysed snapshot, and earlier ones where given, into a ranked report. The arguments
 * are checked first, then the asked detectors run in table order over one shared HeapFacts and
 * append to one candidate list. Each candidate is weighed by the bytes its cut frees, the list is
 * sorted and cut to the limit, and just the survivors are described as findings. The verdict comes
 * last, from the findings' freed bytes.
 */
#include <algorithm>

#include "../queries/node_reader.h"
#include "detectors.h"
#include "diagnosis.h"

namespace ovrelin {
namespace diagnose {

namespace {

// A new detector needs a value here, a row in kDetectors and a case in run; without the row it
// neither runs nor counts as a known name.
enum class Detector { Strings, SlicedStrings, Listeners, Timers, Collections, Closures, Shapes };

// The name is both what `only` is matched against and what the report lists.
struct DetectorRow {
  Detector detector;
  const char* name;
};

// In the order they run, which is the order of ties.
constexpr DetectorRow kDetectors[] = {
    {Detector::Strings, "strings"}, {Detector::SlicedStrings, "sliced-strings"}, {Detector::Listeners, "listeners"},
    {Detector::Timers, "timers"},   {Detector::Collections, "collections"},      {Detector::Closures, "closures"},
    {Detector::Shapes, "shapes"},
};

// Only the collections detector compares snapshots, so it alone is handed `earlier`.
void run(Detector detector, HeapFacts& facts, const std::vector<snapshot::JSHeapSnapshot*>& earlier, uint32_t limit,
         std::vector<Candidate>& into) {
  switch (detector) {
    case Detector::Strings: return findDuplicatedStrings(facts, limit, into);
    case Detector::SlicedStrings: return findSlicedStrings(facts, limit, into);
    case Detector::Listeners: return findListeners(facts, limit, into);
    case Detector::Timers: return findTimers(facts, limit, into);
    case Detector::Collections: return findCollections(facts, earlier, limit, into);
    case Detector::Closures: return findClosures(facts, limit, into);
    case Detector::Shapes: return findShapes(facts, limit, into);
  }
}

}  // namespace

const std::vector<std::string>& detectorNames() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const DetectorRow& row : kDetectors) all.emplace_back(row.name);
    return all;
  }();
  return names;
}

void keepLargest(std::vector<Candidate>& candidates, uint32_t limit) {
  // partial_sort does not keep the order of equals, so equal estimates are ordered by the lower
  // node index.
  const auto larger = [](const Candidate& a, const Candidate& b) {
    if (a.estimate != b.estimate) return a.estimate > b.estimate;
    return a.culprit < b.culprit;
  };
  // With limit 25 and 7 candidates, 7 are kept; without the min the sort's middle would lie past
  // the end.
  const size_t kept = limit == 0 ? candidates.size() : std::min<size_t>(limit, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                    larger);
  candidates.resize(kept);
}

// Appends after what other detectors left in `into`; the elements of `found` are moved from
// afterwards.
void handOver(std::vector<Candidate>& found, uint32_t limit, std::vector<Candidate>& into) {
  keepLargest(found, limit);
  for (Candidate& candidate : found) into.push_back(std::move(candidate));
}

api::Result<DiagnoseReport> diagnose(snapshot::JSHeapSnapshot& last,
                                     const std::vector<snapshot::JSHeapSnapshot*>& earlier,
                                     const DiagnoseOptions& options, const queries::SourceLocations* locations,
                                     const api::AnswerLimits& limits, const parser::Snapshot* record) {
  // HeapFacts reads the dominator tree, which an unanalysed model may lack, so this comes before
  // it is used.
  if (!queries::isAnalysed(last)) return api::Failure::of(FailureKind::NotAnalysed);
  for (const snapshot::JSHeapSnapshot* model : earlier) {
    if (!queries::isAnalysed(*model)) return api::Failure::of(FailureKind::NotAnalysed);
  }
  // Names are checked before any detector runs, so one unknown name fails the whole call instead
  // of giving a shorter report.
  for (const std::string& name : options.only) {
    const auto& names = detectorNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return api::Failure("no detector " + name);
    }
  }
  DiagnoseReport report;
  report.snapshots = static_cast<uint32_t>(earlier.size() + 1);
  report.failOverBytes = options.failOverBytes;
  HeapFacts facts(last, locations, limits, record);
  std::vector<Candidate> candidates;
  // Walking the table and not `only` keeps the run order fixed, and a name asked for twice runs
  // once.
  for (const DetectorRow& row : kDetectors) {
    const bool asked =
        options.only.empty() || std::find(options.only.begin(), options.only.end(), row.name) != options.only.end();
    if (!asked) continue;
    report.detectors.emplace_back(row.name);
    // Each detector gets the full limit, since all the largest findings may come from one of them.
    run(row.detector, facts, earlier, options.limit, candidates);
  }
  // Counted before the cut below but after each detector's own limit, so it is not the number of
  // all such groups in the heap.
  report.findingCount = candidates.size();
  // Each weighed, then the listed ones described, ranked by what they free.
  std::vector<std::pair<uint64_t, size_t>> ranked;
  // The index goes with the weight, so that sorting moves small pairs and not whole candidates.
  for (size_t at = 0; at < candidates.size(); ++at) ranked.emplace_back(facts.weigh(candidates[at]), at);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Cut before describing, because a description looks up retainer paths and works out the freed
  // nodes again.
  if (options.limit != 0 && ranked.size() > options.limit) ranked.resize(options.limit);
  // A finding is a record and its path's steps, their texts not counted.
  if (std::optional<api::Failure> refused = limits.refusal(ranked.size())) return *refused;
  for (const auto& [freed, at] : ranked) report.findings.push_back(facts.describe(candidates[at]));
  for (findings::Finding& finding : report.findings) {
    // Strictly more: a finding that frees exactly the threshold passes. Those cut by the limit
    // free no more than the last one listed, so they could not change the verdict.
    finding.overThreshold = options.failOverBytes && finding.freedBytes > *options.failOverBytes;
    report.failed = report.failed || finding.overThreshold;
  }
  return report;
}

}  // namespace diagnose
}  // namespace ovrelin
