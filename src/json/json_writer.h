// The one JSON writer: RapidJSON's Writer over a string buffer (no
// whitespace, default escaping), and the JSON form of every result of the
// core. The aggregate and diff reports' own operations (api/aggregate.h,
// api/diff.h) write their records through it; write() writes each query's
// result as one JSON value, so that a host can nest results; toJson() makes
// the whole text of one.
#ifndef OVRELIN_JSON_JSON_WRITER_H_
#define OVRELIN_JSON_JSON_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "../api/result.h"

namespace ovrelin {
namespace diagnose {
struct DiagnoseReport;
}  // namespace diagnose

namespace findings {
struct Finding;
struct Holding;
struct LeakReport;
}  // namespace findings

namespace queries {
struct AllocationSiteReport;
struct ClassChanges;
struct ClassObjects;
struct ClassReport;
struct DetachedReport;
struct DominatorChain;
struct DuplicatedStrings;
struct EdgeInfo;
struct GrownObject;
struct HeapStatistics;
struct LargestObject;
struct ObjectEdges;
struct ObjectInfo;
struct ObjectRetainers;
struct Retainer;
struct RetainerPaths;
struct SnapshotDiffReport;
struct SnapshotRelation;
struct SourceLocation;
}  // namespace queries

namespace json {

// How texts read from the snapshot are written: as read, byte for byte
// (aggregate()'s and the diff engine's reports), or as valid UTF-8, what is
// not UTF-8 becoming U+FFFD as JavaScript reads it (the host surfaces).
enum class Strings { AsRead, ValidUtf8 };

class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  explicit JsonWriter(rapidjson::StringBuffer& buffer, Strings strings = Strings::AsRead)
      : rapidjson::Writer<rapidjson::StringBuffer>(buffer), strings_(strings) {}

  // `text` as a JSON string, as the writer's Strings say. Past the longest
  // string RapidJSON writes (4 GiB, which only a text made valid UTF-8 can
  // reach), the text is cut: such a report is longer than any string a host
  // can make of it, and the host refuses it.
  void writeString(const std::string& text);

  // {"id":..,"className":..,"name":..,"type":..,"selfSize":..,"retainedSize":..,
  //  "distance":n|null,"distanceFrom":"user"|"engine"|null[,"detachedness":"unknown"|"attached"|"detached"]}
  void write(const queries::ObjectInfo& object);
  // {"script":..,"line":..,"column":..}, line and column from 1.
  void write(const queries::SourceLocation& location);
  // {"type":..,"name":..|"index":..,"label":..}
  void write(const queries::EdgeInfo& edge);
  // {"holder":{..},"edge":{..}}
  void write(const queries::Retainer& retainer);
  // {"className":..,"count":..,"objects":[..]}
  void write(const queries::ClassObjects& objects);
  // {"className":..,"newCount":..,"deletedCount":..,"newObjects":[..],"deletedObjects":[..]}
  void write(const queries::ClassChanges& changes);
  // {"objects":[{..the object's keys..,"dominatorId":..}]}
  void write(const std::vector<queries::LargestObject>& objects);
  // {"object":{..},"retainers":[..]}
  void write(const queries::ObjectRetainers& retainers);
  // {"object":{..},"strong":true,"paths":[[..]]}, or for an object that no root
  // reaches strongly {"object":{..},"strong":false,"paths":[],"message":"no strong path","weakRetainers":[..]}
  // (with ignored objects "no strong path avoids the ignored objects"), then
  // "ignored":[ids] when the paths avoid some
  void write(const queries::RetainerPaths& paths);
  // {"object":{..},"edges":[{"type":..,"name":..|"index":..,"label":..,"target":{..[,"value":..]}}],"count":..}:
  // a primitive target's "value" is its string, number or boolean.
  void write(const queries::ObjectEdges& edges);
  // {"object":{..},"dominators":[..]}
  void write(const queries::DominatorChain& chain);
  // {"classes":[{"className":..,"newObjects":..,"growth":..,"new":..,"object":{..}}]}
  void write(const std::vector<queries::GrownObject>& classes);
  // {"scope":"all","totalSize":..,"objectCount":..,"native":..,"code":..,"strings":..,
  //  "jsArrays":..,"system":..,"other":..,"extraNativeBytes":..}
  void write(const queries::HeapStatistics& statistics);
  // {"strings":[{"value":..,"count":..,"size":..,"wasted":..}],"scope":"page"|"all"}
  void write(const queries::DuplicatedStrings& strings);
  // {"oldIds":..,"sharedIds":..,"mismatchingIds":..,"sharedFraction":..,"mismatchFraction":..,"unrelated":..}
  void write(const queries::SnapshotRelation& relation);
  // {"kind":..,"why":..,"owner":{..the object's keys..},"owners":..,"holderEdge":{..}|null,
  //  "cutEdge":{..the edge's keys..,"holder":{"id":..,"className":..,"name":..}},"cutEdges":..,
  //  "freedBytes":..,"count":..,"retainedSize":..,"classes":[{"className":..,"count":..,"selfSize":..,
  //  "retainedSize":..[,"location":{..}]}],"path":[..steps..],"growth":{"base":{"retainedSize":..,"entries":..}|null,
  //  "target":..,"final":..}[,"perSnapshot":[{"retainedSize":..,"entries":..}]],"overThreshold":..}
  void write(const findings::Finding& finding);
  // {"scope":"all","snapshots":..,"detectors":[..],"findingCount":..,"findings":[..],
  //  "thresholds":{"failOverBytes":n|null},"failed":..}
  void write(const diagnose::DiagnoseReport& report);
  // {"scope":"all","last":"final"|"target","suspects":{"count":..,"retainedSize":..},"findingCount":..,"findings":[..],
  //  "noise":{"count":..,"retainedSize":..,"findings":..,"rule":{"fewerObjectsThan":2,"underBytes":65536}},
  //  "unrelated":[{"older":"baseline","newer":"target",..the relation's keys..}],
  //  "thresholds":{"failOverBytes":n|null,"failOverCount":n|null},"failed":..}
  void write(const findings::LeakReport& report);
  // {"aggregate":[...]}, records as in the aggregate report, with the scope
  // named after them when `withScope`: {"aggregate":[...],"scope":"page"}.
  void write(const queries::ClassReport& report, bool withScope);
  // {"detached":[...]}
  void write(const queries::DetachedReport& report);
  // {"allocationSites":[{"constructor":..,"count":..,"shallowSize":..,"stack":[{"functionName":..,
  // "scriptName":..,"line":..,"column":..}]}],"scope":"all"}
  void write(const queries::AllocationSiteReport& report);
  // {"diffResult":{"aggregate1":[...],"aggregate2":[...],"diff":[...]}}, then with
  // the object diff "objectDiff":[...] by size change, largest growth first,
  // and "scope".
  void write(const queries::SnapshotDiffReport& report);
  // {"error":message}
  void write(const api::Failure& failure);

  template <typename T>
  void write(const api::Result<T>& result) {
    if (result.ok()) {
      write(result.value());
    } else {
      write(result.failure());
    }
  }

 private:
  void writeObjectKeys_(const queries::ObjectInfo& object);
  // {"id":..,"className":..,"name":..}: an object as a finding names it.
  void writeObjectName_(const queries::ObjectInfo& object);
  void writeEdgeKeys_(const queries::EdgeInfo& edge);
  void writeRelationKeys_(const queries::SnapshotRelation& relation);
  // {"retainedSize":..,"entries":..}, or null
  void writeHolding_(const findings::Holding* holding);
  void writeNumberOrNull_(const std::optional<uint64_t>& number);
  template <typename T>
  void writeArray_(const std::vector<T>& items);

  const Strings strings_;
};

// The whole text of `value`.
template <typename T>
std::string toJson(const T& value, Strings strings = Strings::AsRead) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer, strings);
  writer.write(value);
  return std::string(buffer.GetString(), buffer.GetSize());
}
std::string toJson(const queries::ClassReport& report, bool withScope, Strings strings = Strings::AsRead);

}  // namespace json
}  // namespace ovrelin

#endif  // OVRELIN_JSON_JSON_WRITER_H_
