/*
 * Turns one class of the aggregate report into JSON: the constructor copies the model's figures
 * beside the class name, and serialize() writes them as one object.
 */
#include "aggregate.h"

#include "../utf8.h"
#include "../util.h"

namespace ovrelin {
namespace api {

AggregateInfo::AggregateInfo(std::string name, const snapshot::Aggregate& aggregate)
    : name(std::move(name)),
      count(aggregate.count),
      shallowSize(aggregate.selfSize),
      retainedSize(aggregate.retainedSize),
      aggregate(aggregate) {}

void writeString(JsonWriter& writer, const std::string& text) {
  // The check comes first so that a valid text is written without a converted copy.
  if (writer.validUtf8 && !isValidUtf8(text)) {
    const std::string valid = toValidUtf8(text);
    // The length is the converted text's: a U+FFFD takes three bytes and may replace one.
    writer.String(valid.data(), checked_static_cast<rapidjson::SizeType>(valid.size()));
    return;
  }
  writer.String(text.data(), checked_static_cast<rapidjson::SizeType>(text.size()));
}

void AggregateInfo::serialize(JsonWriter& writer) const {
  writer.StartObject();
  writer.Key("constructor");
  writeString(writer, name);
  writer.Key("count");
  writer.Uint(count);
  writer.Key("shallowSize");
  writer.Uint(shallowSize);
  writer.Key("retainedSize");
  writer.Uint(retainedSize);
  writer.EndObject();
}

}  // namespace api
}  // namespace ovrelin
