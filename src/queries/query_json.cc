/*
 * Streams query results, field by field, into a caller's JSON writer. The writeJson overloads are
 * stateless and call one another for nested parts: a leak report writes its groups, a group its
 * representative's retainer paths, a path its steps, and a step its holder and edge. The writer's
 * position is the one thing they share, so each leaves it just past the object it opened. Keys
 * come out in the order of the calls, and a value must directly follow its key. Helpers in the
 * unnamed namespaces write parts of a value or plain arrays.
 */
#include "query_json.h"

namespace ovrelin {
namespace queries {

namespace {

// Absent would fall into the default together with Unknown, so the caller tests for Absent first
// and leaves the key out.
const char* detachednessName(Detachedness detachedness) {
  switch (detachedness) {
    case Detachedness::Attached: return "attached";
    case Detachedness::Detached: return "detached";
    default: return "unknown";
  }
}

// Writes keys without the enclosing braces, so that the caller can add its own to the same object,
// as the list of largest objects does with dominatorId. Call it between StartObject and EndObject.
void writeObjectKeys(api::JsonWriter& writer, const ObjectInfo& object) {
  writer.Key("id");
  writer.Uint(object.id);
  writer.Key("className");
  api::writeString(writer, object.className);
  writer.Key("name");
  api::writeString(writer, object.name);
  writer.Key("type");
  api::writeString(writer, object.type);
  writer.Key("selfSize");
  writer.Uint(object.selfSize);
  writer.Key("retainedSize");
  writer.Uint(object.retainedSize);
  writer.Key("distance");
  // Without a distance the field holds the model's noDistance marker, which a reader could take
  // for a real number; null keeps the two apart.
  if (object.hasDistance) {
    writer.Int(object.distance);
  } else {
    writer.Null();
  }
  if (object.detachedness != Detachedness::Absent) {
    writer.Key("detachedness");
    writer.String(detachednessName(object.detachedness));
  }
}

// Overload resolution picks the writeJson for the element type, so T needs one of its own. An
// empty vector gives [].
template <typename T>
void writeArray(api::JsonWriter& writer, const std::vector<T>& items) {
  writer.StartArray();
  for (const T& item : items) writeJson(writer, item);
  writer.EndArray();
}

}  // namespace

void writeJson(api::JsonWriter& writer, const ObjectInfo& object) {
  writer.StartObject();
  writeObjectKeys(writer, object);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const EdgeInfo& edge) {
  writer.StartObject();
  writer.Key("type");
  api::writeString(writer, edge.type);
  // The flag decides, not the number, because 0 is a valid index: the first array element gives
  // "index":0 and no "name".
  if (edge.hasIndex) {
    writer.Key("index");
    writer.Uint(edge.index);
  } else {
    writer.Key("name");
    api::writeString(writer, edge.name);
  }
  writer.Key("label");
  api::writeString(writer, edge.label);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const Retainer& retainer) {
  writer.StartObject();
  writer.Key("holder");
  writeJson(writer, retainer.holder);
  writer.Key("edge");
  writeJson(writer, retainer.edge);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const ClassObjects& objects) {
  writer.StartObject();
  writer.Key("className");
  api::writeString(writer, objects.className);
  // Taken from the field, not from the length of the list: a class of 500 objects queried with a
  // limit of 10 gives 500 here and 10 entries below.
  writer.Key("count");
  writer.Uint(objects.count);
  writer.Key("objects");
  writeArray(writer, objects.objects);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const std::vector<LargestObject>& objects) {
  writer.StartObject();
  writer.Key("objects");
  writer.StartArray();
  for (const LargestObject& entry : objects) {
    writer.StartObject();
    writeObjectKeys(writer, entry.object);
    writer.Key("dominatorId");
    writer.Uint(entry.dominatorId);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const ObjectRetainers& retainers) {
  writer.StartObject();
  writer.Key("object");
  writeJson(writer, retainers.object);
  writer.Key("retainers");
  writeArray(writer, retainers.retainers);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const RetainerPaths& paths) {
  writer.StartObject();
  writer.Key("object");
  writeJson(writer, paths.object);
  writer.Key("strong");
  writer.Bool(paths.strong);
  writer.Key("paths");
  writer.StartArray();
  // A path is itself a vector of retainers, with no writeJson of its own, so it goes through
  // writeArray. For the root object the query gives one path without steps, written as [[]]; an
  // object with no strong path gives [].
  for (const RetainerPath& path : paths.paths) writeArray(writer, path);
  writer.EndArray();
  // These two keys appear only here, so a reader should test "strong" before looking for them. An
  // empty list of weak retainers is still written.
  if (!paths.strong) {
    writer.Key("message");
    writer.String("no strong path");
    writer.Key("weakRetainers");
    writeArray(writer, paths.weakRetainers);
  }
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const DominatorChain& chain) {
  writer.StartObject();
  writer.Key("object");
  writeJson(writer, chain.object);
  writer.Key("dominators");
  writeArray(writer, chain.dominators);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const std::vector<NewObjects>& classes) {
  writer.StartObject();
  writer.Key("classes");
  writer.StartArray();
  for (const NewObjects& entry : classes) {
    writer.StartObject();
    writer.Key("className");
    api::writeString(writer, entry.className);
    writer.Key("newObjects");
    writer.Uint(entry.newCount);
    writer.Key("sizeDelta");
    // Signed, since a class can gain objects and still shrink: 100 bytes of new objects against
    // 300 bytes freed give -200.
    writer.Int(entry.sizeDelta);
    writer.Key("largest");
    writeJson(writer, entry.largest);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const HeapStatistics& statistics) {
  writer.StartObject();
  writer.Key("scope");
  // A constant, as the struct carries no scope of its own.
  writer.String("all");
  writer.Key("totalSize");
  writer.Uint(statistics.totalSize);
  writer.Key("objectCount");
  writer.Uint(statistics.objectCount);
  writer.Key("native");
  writer.Uint(statistics.nativeSize);
  writer.Key("code");
  writer.Uint(statistics.codeSize);
  writer.Key("strings");
  writer.Uint(statistics.stringsSize);
  writer.Key("jsArrays");
  writer.Uint(statistics.jsArraysSize);
  writer.Key("system");
  writer.Uint(statistics.systemSize);
  writer.Key("other");
  // Signed, unlike the other sizes: with a total of 100 and parts that add up to 110 through
  // double counting, this is -10.
  writer.Int64(statistics.otherSize);
  writer.EndObject();
}

// Leak finding.
namespace {

// Tests whether a value is present, not whether it is nonzero: a threshold of 0 is written as 0,
// and only an unset one as null.
void writeOptional(api::JsonWriter& writer, const std::optional<uint64_t>& value) {
  if (value) {
    writer.Uint64(*value);
  } else {
    writer.Null();
  }
}

}  // namespace

void writeJson(api::JsonWriter& writer, const SnapshotRelation& relation) {
  writer.StartObject();
  writer.Key("oldIds");
  writer.Uint64(relation.oldIds);
  writer.Key("sharedIds");
  writer.Uint64(relation.sharedIds);
  writer.Key("mismatchingIds");
  writer.Uint64(relation.mismatchingIds);
  writer.Key("sharedFraction");
  writer.Double(relation.sharedFraction());
  writer.Key("mismatchFraction");
  writer.Double(relation.mismatchFraction());
  // Stored by relateSnapshots, not derived here: it is true when the mismatch fraction is above
  // 0.01 or the shared fraction below 0.10. A change to those limits needs no change here.
  writer.Key("unrelated");
  writer.Bool(relation.unrelated);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const LeakGroup& group) {
  writer.StartObject();
  writer.Key("className");
  api::writeString(writer, group.className);
  writer.Key("count");
  writer.Uint(group.count);
  writer.Key("selfSize");
  writer.Uint64(group.selfSize);
  writer.Key("retainedSize");
  writer.Uint64(group.retainedSize);
  writer.Key("overThreshold");
  writer.Bool(group.overThreshold);
  writer.Key("memberIds");
  writer.StartArray();
  // Ids are plain numbers without a writeJson overload, so writeArray can't take them.
  for (uint32_t id : group.memberIds) writer.Uint(id);
  writer.EndArray();
  writer.Key("representative");
  writeJson(writer, group.representative);
  writer.EndObject();
}

void writeJson(api::JsonWriter& writer, const LeakReport& report) {
  writer.StartObject();
  writer.Key("relation");
  writeJson(writer, report.relation);
  // Left out altogether when unset, whereas the thresholds below keep their keys and become null.
  if (report.finalRelation) {
    writer.Key("finalRelation");
    writeJson(writer, *report.finalRelation);
  }
  writer.Key("newObjects");
  writer.Uint64(report.newObjects);
  writer.Key("leftOut");
  writer.Uint64(report.leftOut);
  writer.Key("suspects");
  writer.Uint64(report.suspects);
  writer.Key("groupCount");
  writer.Uint(report.groupCount);
  writer.Key("stragglers");
  // Gathers flat fields of the report under one key, the counts together with the two limits
  // reported beside them.
  writer.StartObject();
  writer.Key("groups");
  writer.Uint(report.stragglerGroups);
  writer.Key("objects");
  writer.Uint64(report.stragglerObjects);
  writer.Key("minGroupCount");
  writer.Uint(report.minGroupCount);
  writer.Key("largeGroupBytes");
  writer.Uint64(report.largeGroupBytes);
  writer.EndObject();
  writer.Key("thresholds");
  writer.StartObject();
  writer.Key("failOverBytes");
  writeOptional(writer, report.failOverBytes);
  writer.Key("failOverCount");
  writeOptional(writer, report.failOverCount);
  writer.EndObject();
  writer.Key("failed");
  writer.Bool(report.failed);
  writer.Key("groups");
  writeArray(writer, report.groups);
  writer.EndObject();
}

// The header's writeJson for a Result calls this in place of the value's overload when the query
// failed. No result above has a top-level "error" key, so its presence tells a failure from an
// answer.
void writeFailureJson(api::JsonWriter& writer, const std::string& message) {
  writer.StartObject();
  writer.Key("error");
  api::writeString(writer, message);
  writer.EndObject();
}

}  // namespace queries
}  // namespace ovrelin
