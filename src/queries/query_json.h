// The one JSON form of every query result. Each writeJson writes one JSON
// value, so that a host can nest results (a class's objects, each with its
// paths); toJson makes the whole text of one result.
#ifndef OVRELIN_QUERIES_QUERY_JSON_H_
#define OVRELIN_QUERIES_QUERY_JSON_H_

#include <string>
#include <vector>

#include "../api/aggregate.h"
#include "../api/json_writer.h"
#include "../api/result.h"
#include "leak_finder.h"
#include "query_types.h"

namespace ovrelin {
namespace queries {

// {"id":..,"className":..,"name":..,"type":..,"selfSize":..,"retainedSize":..,
//  "distance":n|null[,"detachedness":"unknown"|"attached"|"detached"]}
void writeJson(api::JsonWriter& writer, const ObjectInfo& object);
// {"type":..,"name":..|"index":..,"label":..}
void writeJson(api::JsonWriter& writer, const EdgeInfo& edge);
// {"holder":{..},"edge":{..}}
void writeJson(api::JsonWriter& writer, const Retainer& retainer);
// {"className":..,"count":..,"objects":[..]}
void writeJson(api::JsonWriter& writer, const ClassObjects& objects);
// {"objects":[{..the object's keys..,"dominatorId":..}]}
void writeJson(api::JsonWriter& writer, const std::vector<LargestObject>& objects);
// {"object":{..},"retainers":[..]}
void writeJson(api::JsonWriter& writer, const ObjectRetainers& retainers);
// {"object":{..},"strong":true,"paths":[[..]]}, or for an object that no root
// reaches strongly {"object":{..},"strong":false,"paths":[],"message":"no strong path","weakRetainers":[..]}
void writeJson(api::JsonWriter& writer, const RetainerPaths& paths);
// {"object":{..},"dominators":[..]}
void writeJson(api::JsonWriter& writer, const DominatorChain& chain);
// {"classes":[{"className":..,"newObjects":..,"sizeDelta":..,"largest":{..}}]}
void writeJson(api::JsonWriter& writer, const std::vector<NewObjects>& classes);
// {"scope":"all","totalSize":..,"objectCount":..,"native":..,"code":..,"strings":..,
//  "jsArrays":..,"system":..,"other":..}
void writeJson(api::JsonWriter& writer, const HeapStatistics& statistics);
// Leak finding.
// {"oldIds":..,"sharedIds":..,"mismatchingIds":..,"sharedFraction":..,"mismatchFraction":..,"unrelated":..}
void writeJson(api::JsonWriter& writer, const SnapshotRelation& relation);
// {"className":..,"count":..,"selfSize":..,"retainedSize":..,"overThreshold":..,
//  "memberIds":[..],"representative":{..the object's retainer paths..}}
void writeJson(api::JsonWriter& writer, const LeakGroup& group);
// {"relation":{..}[,"finalRelation":{..}],"newObjects":..,"leftOut":..,"suspects":..,
//  "groupCount":..,"stragglers":{"groups":..,"objects":..,"minGroupCount":..,"largeGroupBytes":..},
//  "thresholds":{"failOverBytes":n|null,"failOverCount":n|null},"failed":..,"groups":[..]}
void writeJson(api::JsonWriter& writer, const LeakReport& report);

// {"error":message}
void writeFailureJson(api::JsonWriter& writer, const std::string& message);

template <typename T>
void writeJson(api::JsonWriter& writer, const api::Result<T>& result) {
  if (result.ok()) {
    writeJson(writer, result.value());
  } else {
    writeFailureJson(writer, result.message());
  }
}

template <typename T>
std::string toJson(const T& result, api::Strings strings = api::Strings::AsRead) {
  rapidjson::StringBuffer buffer;
  api::JsonWriter writer(buffer, strings == api::Strings::ValidUtf8);
  writeJson(writer, result);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_QUERY_JSON_H_
