// The JSON texts of every report, in one place: the aggregate report of
// aggregate(), the diff report, and the host programs' query results.
// No whitespace; RapidJSON's default escaping (api::JsonWriter).
#ifndef OVRELIN_API_JSON_WRITER_H_
#define OVRELIN_API_JSON_WRITER_H_

#include <string>

#include "reports.h"

namespace ovrelin {
namespace api {

const char* classScopeName(ClassScope scope);

// {"aggregate":[...]}, with the scope named when `withScope`:
// {"aggregate":[...],"scope":"page"}.
std::string toJson(const ClassReport& report, bool withScope);

// {"detached":[...]}, records as in the aggregate report.
std::string toJson(const DetachedReport& report);

// {"diffResult":{"aggregate1":[...],"aggregate2":[...],"diff":[...]}}, and
// with the object diff "objectDiff":[...] after "diffResult", by size
// change, largest growth first.
std::string toJson(const SnapshotDiffReport& report);

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_JSON_WRITER_H_
