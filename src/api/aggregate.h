// One published class of the aggregate report.
#ifndef OVRELIN_API_AGGREGATE_H_
#define OVRELIN_API_AGGREGATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace json {
class JsonWriter;
}  // namespace json

namespace api {

struct AggregateInfo {
  AggregateInfo(std::string name, const snapshot::Aggregate& aggregate);

  // {"constructor":name,"count":..,"shallowSize":..,"retainedSize":..}
  void serialize(json::JsonWriter& writer) const;

  std::string name;
  uint32_t count;
  uint64_t shallowSize;
  uint64_t retainedSize;
  snapshot::Aggregate aggregate;  // an owned copy
};

// Class name to record; the table owns its records.
using AggregateInfoTable = std::unordered_map<std::string, std::unique_ptr<AggregateInfo>>;

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_AGGREGATE_H_
