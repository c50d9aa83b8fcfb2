/*
 * Copies one class's figures out of an aggregate when constructed, then writes four of them as a
 * JSON object from that copy.
 */
#include "aggregate.h"

#include "../json/json_writer.h"

namespace ovrelin {
namespace api {

// In the initializers `name` is the parameter, left moved-from afterwards.
AggregateInfo::AggregateInfo(std::string name, const snapshot::Aggregate& aggregate)
    : name(std::move(name)),
      count(aggregate.count),
      shallowSize(aggregate.selfSize),
      retainedSize(aggregate.retainedSize),
      aggregate(aggregate) {}

void AggregateInfo::serialize(json::JsonWriter& writer) const {
  writer.StartObject();
  writer.Key("constructor");
  writer.writeString(name);
  writer.Key("count");
  writer.Uint(count);
  writer.Key("shallowSize");
  // 64-bit, since a sum can pass 4 GiB.
  writer.Uint64(shallowSize);
  writer.Key("retainedSize");
  writer.Uint64(retainedSize);
  writer.EndObject();
}

}  // namespace api
}  // namespace ovrelin
