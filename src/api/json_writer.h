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

// How texts read from the snapshot are written: as read, byte for byte
// (aggregate()'s and the diff engine's reports), or as valid UTF-8, what is
// not UTF-8 becoming U+FFFD as JavaScript reads it (the host programs).
enum class Strings { AsRead, ValidUtf8 };

// {"aggregate":[...]}, with the scope named when `withScope`:
// {"aggregate":[...],"scope":"page"}.
std::string toJson(const ClassReport& report, bool withScope, Strings strings = Strings::AsRead);

// {"detached":[...]}, records as in the aggregate report.
std::string toJson(const DetachedReport& report, Strings strings = Strings::AsRead);

// {"allocationSites":[{"constructor":..,"count":..,"shallowSize":..,"stack":[{"functionName":..,
// "scriptName":..,"line":..,"column":..}]}],"scope":"all"}
std::string toJson(const AllocationSiteReport& report, Strings strings = Strings::AsRead);

// {"diffResult":{"aggregate1":[...],"aggregate2":[...],"diff":[...]}}, and
// with the object diff "objectDiff":[...] after "diffResult", by size
// change, largest growth first; with `withScope`, the scope after them.
std::string toJson(const SnapshotDiffReport& report, Strings strings = Strings::AsRead, bool withScope = false);

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_JSON_WRITER_H_
