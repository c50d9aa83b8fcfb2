// The diagnoses of a heap: the known ways memory goes wrong, each found by a
// detector of its own (./detectors.h) in linear passes over the loaded
// model, each finding the finding record of the leak findings
// (findings/finding.h) with its kind: the culprit and its location, the
// edge to cut and the bytes that cutting it frees, ranked by those bytes.
#ifndef OVRELIN_DIAGNOSE_DIAGNOSIS_H_
#define OVRELIN_DIAGNOSE_DIAGNOSIS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../api/answer_limits.h"
#include "../api/result.h"
#include "../findings/finding.h"
#include "../parser/rapidjson_saxparser.h"
#include "../queries/source_locations.h"
#include "../worker/js_heap_snapshot.h"

namespace ovrelin {
namespace diagnose {

// The detectors' names, in the order they run.
const std::vector<std::string>& detectorNames();

struct DiagnoseOptions {
  std::vector<std::string> only;          // the detectors to run; empty: all of them
  uint32_t limit = 25;                    // the findings listed, the largest first; 0: all
  std::optional<uint64_t> failOverBytes;  // a finding that frees more fails the verdict
};

struct DiagnoseReport {
  std::vector<std::string> detectors;  // those that ran
  uint32_t snapshots = 1;
  uint64_t findingCount = 0;  // before the limit
  std::vector<findings::Finding> findings;
  std::optional<uint64_t> failOverBytes;
  bool failed = false;
};

// The findings of `last`, and with `earlier` snapshots of one process (the
// oldest first) the collections that grow in every step. Every model must
// be analysed; an unknown detector's name fails as an invalid argument.
// The objects of the findings carry their locations from `locations` (the
// last snapshot's), when given; an answer past `limits` fails before it is
// built; `record`, the last snapshot's raw record when given, has the
// closures' scopes of current V8.
api::Result<DiagnoseReport> diagnose(snapshot::JSHeapSnapshot& last,
                                     const std::vector<snapshot::JSHeapSnapshot*>& earlier,
                                     const DiagnoseOptions& options,
                                     const queries::SourceLocations* locations = nullptr,
                                     const api::AnswerLimits& limits = {}, const parser::Snapshot* record = nullptr);

}  // namespace diagnose
}  // namespace ovrelin

#endif  // OVRELIN_DIAGNOSE_DIAGNOSIS_H_
