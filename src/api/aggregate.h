// One published class of the aggregate report.
#ifndef OVRELIN_API_AGGREGATE_H_
#define OVRELIN_API_AGGREGATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "../worker/heap_snapshot.h"

namespace ovrelin {
namespace api {

// The writer of every JSON report: no whitespace, default escaping. Texts
// written with writeString keep the bytes read from the snapshot
// (aggregate()'s report) unless `validUtf8` is set, as for the host
// programs' outputs: then what is not UTF-8 becomes U+FFFD.
class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  explicit JsonWriter(rapidjson::StringBuffer& buffer, bool validUtf8 = false)
      : rapidjson::Writer<rapidjson::StringBuffer>(buffer), validUtf8(validUtf8) {}

  const bool validUtf8;
};

struct AggregateInfo {
  AggregateInfo(std::string name, const snapshot::Aggregate& aggregate);

  // {"constructor":name,"count":..,"shallowSize":..,"retainedSize":..}
  void serialize(JsonWriter& writer) const;

  std::string name;
  uint32_t count;
  uint32_t shallowSize;
  uint32_t retainedSize;
  snapshot::Aggregate aggregate;  // an owned copy
};

// Class name to record; the table owns its records.
using AggregateInfoTable = std::unordered_map<std::string, std::unique_ptr<AggregateInfo>>;

// Writes `text` as a JSON string, as valid UTF-8 when the writer asks for
// it; a text longer than 32 bits of length ends the process.
void writeString(JsonWriter& writer, const std::string& text);

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_AGGREGATE_H_
