/*
 * Turns the results of queries, diagnoses and leak searches into JSON, streamed value by value
 * into a rapidjson writer. Each write() overload emits one complete value, while the helpers whose
 * names end in Keys_ emit only members, into an object that the caller has opened and will close.
 * That is how an edge or a relation gets further keys beside the shared ones. Text carried in the
 * results goes through writeString(), which applies the writer's string mode; fixed names go
 * straight to String(). The order of the calls is the order of the output, so each Key() must be
 * followed by exactly one value.
 */
#include "json_writer.h"

#include <algorithm>
#include <limits>

#include "../api/api.h"
#include "../diagnose/diagnosis.h"
#include "../findings/leak_finder.h"
#include "../queries/class_queries.h"
#include "../queries/duplicated_strings.h"
#include "../utf8.h"

namespace ovrelin {
namespace json {

using queries::Detachedness;
using queries::DistanceFrom;

namespace {

// Detachedness::Absent would also come out as "unknown"; writeObjectKeys_() leaves the key out
// before it gets here.
const char* detachednessName(Detachedness detachedness) {
  switch (detachedness) {
    case Detachedness::Attached: return "attached";
    case Detachedness::Detached: return "detached";
    default: return "unknown";
  }
}

// DistanceFrom::None would read as "engine", so the caller has to deal with it first, as
// writeObjectKeys_() does.
const char* distanceFromName(DistanceFrom from) { return from == DistanceFrom::UserRoots ? "user" : "engine"; }

using ObjectDiffEntry = snapshot::OwnedSnapshotDiff::value_type;

// Sorts pointers rather than entries, to leave the diffs where they are. The pointers lead into
// `diffs`, which must outlive the result and stay unchanged meanwhile.
std::vector<const ObjectDiffEntry*> bySizeChange(const snapshot::OwnedSnapshotDiff& diffs) {
  std::vector<const ObjectDiffEntry*> sorted;
  sorted.reserve(diffs.size());
  for (const ObjectDiffEntry& entry : diffs) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const ObjectDiffEntry* a, const ObjectDiffEntry* b) {
    // By signed change, largest growth first: +500, +20, -300. Equal changes go by name, so that
    // ties do not depend on the order of the container.
    if (a->second->sizeDelta != b->second->sizeDelta) return a->second->sizeDelta > b->second->sizeDelta;
    return a->first < b->first;
  });
  return sorted;
}

}  // namespace

void JsonWriter::writeString(const std::string& text) {
  // With rapidjson's default 32-bit SizeType, a length of 2^32 + 5 would wrap to 5 in the casts
  // below; the cap keeps the longest prefix that can be counted.
  constexpr size_t kLongest = std::numeric_limits<rapidjson::SizeType>::max();
  // Only text that fails the check is copied and repaired; valid text, or any text in another
  // mode, is written from where it lies.
  if (strings_ == Strings::ValidUtf8 && !isValidUtf8(text)) {
    const std::string valid = toValidUtf8(text);
    String(valid.data(), static_cast<rapidjson::SizeType>(std::min(valid.size(), kLongest)));
    return;
  }
  String(text.data(), static_cast<rapidjson::SizeType>(std::min(text.size(), kLongest)));
}

// Expects an open object and leaves it open, so that callers can add their own keys: `dominatorId`
// for a largest object, `value` for the target of an edge.
void JsonWriter::writeObjectKeys_(const queries::ObjectInfo& object) {
  Key("id");
  Uint64(object.id);
  Key("className");
  writeString(object.className);
  Key("name");
  writeString(object.name);
  Key("type");
  writeString(object.type);
  Key("selfSize");
  Uint64(object.selfSize);
  Key("retainedSize");
  Uint64(object.retainedSize);
  // A distance means nothing without the roots it counts from.
  if (object.distanceFrom == DistanceFrom::None) {
    Key("distance");
    Null();
    Key("distanceFrom");
    Null();
  } else {
    Key("distance");
    Uint(object.distance);
    Key("distanceFrom");
    String(distanceFromName(object.distanceFrom));
  }
  // This key and `location` are left out when there is nothing to tell, whereas `distance` and
  // `distanceFrom` stay, as null.
  if (object.detachedness != Detachedness::Absent) {
    Key("detachedness");
    String(detachednessName(object.detachedness));
  }
  if (object.location) {
    Key("location");
    write(*object.location);
  }
}

void JsonWriter::write(const queries::SourceLocation& location) {
  StartObject();
  Key("script");
  writeString(location.script);
  Key("line");
  Uint64(location.line);
  Key("column");
  Uint64(location.column);
  EndObject();
}

// Writes a bare array, with the write() overload chosen by the element type. The write() overloads
// that take a whole vector differ: they wrap their array in an object with a key.
template <typename T>
void JsonWriter::writeArray_(const std::vector<T>& items) {
  StartArray();
  for (const T& item : items) write(item);
  EndArray();
}

void JsonWriter::write(const queries::ObjectInfo& object) {
  StartObject();
  writeObjectKeys_(object);
  EndObject();
}

void JsonWriter::write(const queries::EdgeInfo& edge) {
  StartObject();
  writeEdgeKeys_(edge);
  EndObject();
}

void JsonWriter::writeEdgeKeys_(const queries::EdgeInfo& edge) {
  Key("type");
  writeString(edge.type);
  // An edge has either `index`, a number, or `name`, a string, never both: index 3 gives "index":
  // 3, the name 3 gives "name": "3". A reader of the output can tell the two apart by the key.
  if (edge.hasIndex) {
    Key("index");
    Uint(edge.index);
  } else {
    Key("name");
    writeString(edge.name);
  }
  Key("label");
  writeString(edge.label);
}

void JsonWriter::write(const queries::ObjectEdges& edges) {
  using Kind = queries::PrimitiveValue::Kind;
  StartObject();
  Key("object");
  write(edges.object);
  Key("edges");
  StartArray();
  for (const queries::OutgoingEdge& edge : edges.edges) {
    StartObject();
    writeEdgeKeys_(edge.edge);
    Key("target");
    // The target is opened by hand instead of through write(), because its primitive value goes
    // inside the same object, after the shared keys.
    StartObject();
    writeObjectKeys_(edge.target);
    // Each kind other than None needs a line below that writes its value. A key left without one
    // would make the next string or bracket take its place and break the document.
    if (edge.value.kind != Kind::None) Key("value");
    if (edge.value.kind == Kind::String) writeString(edge.value.text);
    if (edge.value.kind == Kind::Number) Double(edge.value.number);
    if (edge.value.kind == Kind::Boolean) Bool(edge.value.boolean);
    EndObject();
    EndObject();
  }
  EndArray();
  // Taken from the result, not from the length of the array just written.
  Key("count");
  Uint(edges.count);
  EndObject();
}

void JsonWriter::write(const queries::Retainer& retainer) {
  StartObject();
  Key("holder");
  write(retainer.holder);
  Key("edge");
  write(retainer.edge);
  EndObject();
}

void JsonWriter::write(const queries::ClassObjects& objects) {
  StartObject();
  Key("className");
  writeString(objects.className);
  Key("count");
  Uint(objects.count);
  Key("objects");
  writeArray_(objects.objects);
  EndObject();
}

void JsonWriter::write(const std::vector<queries::LargestObject>& objects) {
  StartObject();
  Key("objects");
  StartArray();
  for (const queries::LargestObject& entry : objects) {
    StartObject();
    // The keys alone, not write(entry.object), so that `dominatorId` stands beside `id` rather
    // than one level further out.
    writeObjectKeys_(entry.object);
    Key("dominatorId");
    Uint64(entry.dominatorId);
    EndObject();
  }
  EndArray();
  EndObject();
}

void JsonWriter::write(const queries::ClassChanges& changes) {
  StartObject();
  Key("className");
  writeString(changes.className);
  Key("newCount");
  Uint(changes.newCount);
  Key("deletedCount");
  Uint(changes.deletedCount);
  Key("newObjects");
  writeArray_(changes.newObjects);
  Key("deletedObjects");
  writeArray_(changes.deletedObjects);
  EndObject();
}

void JsonWriter::write(const queries::ObjectRetainers& retainers) {
  StartObject();
  Key("object");
  write(retainers.object);
  Key("retainers");
  writeArray_(retainers.retainers);
  EndObject();
}

void JsonWriter::write(const queries::RetainerPaths& paths) {
  StartObject();
  Key("object");
  write(paths.object);
  Key("strong");
  Bool(paths.strong);
  Key("paths");
  StartArray();
  // A path is itself a list, so `paths` is an array of arrays: two paths of three and one steps
  // give [[a, b, c], [d]].
  for (const queries::RetainerPath& path : paths.paths) writeArray_(path);
  EndArray();
  // `message` and `weakRetainers` exist only when `strong` is false; a consumer has to test
  // `strong` before it reads them.
  if (!paths.strong) {
    Key("message");
    // The wording depends on whether objects were ignored, since a strong path may still run
    // through one of those.
    String(paths.ignored.empty() ? "no strong path" : "no strong path avoids the ignored objects");
    Key("weakRetainers");
    writeArray_(paths.weakRetainers);
  }
  // Independent of `strong`: the ignored ids are repeated whenever there are some, also beside
  // paths that were found.
  if (!paths.ignored.empty()) {
    Key("ignored");
    StartArray();
    for (const uint64_t id : paths.ignored) Uint64(id);
    EndArray();
  }
  EndObject();
}

void JsonWriter::write(const queries::DominatorChain& chain) {
  StartObject();
  Key("object");
  write(chain.object);
  Key("dominators");
  writeArray_(chain.dominators);
  EndObject();
}

void JsonWriter::write(const std::vector<queries::GrownObject>& classes) {
  StartObject();
  Key("classes");
  StartArray();
  for (const queries::GrownObject& entry : classes) {
    StartObject();
    Key("className");
    writeString(entry.className);
    Key("newObjects");
    // A number here, while the `newObjects` of a ClassChanges is an array of objects.
    Uint(entry.newObjects);
    Key("growth");
    Int64(entry.growth);
    Key("new");
    Bool(entry.isNew);
    Key("object");
    write(entry.object);
    EndObject();
  }
  EndArray();
  EndObject();
}

void JsonWriter::write(const queries::HeapStatistics& statistics) {
  StartObject();
  Key("scope");
  String("all");
  Key("totalSize");
  Uint64(statistics.totalSize);
  Key("objectCount");
  Uint(statistics.objectCount);
  Key("native");
  Uint64(statistics.nativeSize);
  Key("code");
  Uint64(statistics.codeSize);
  Key("strings");
  Uint64(statistics.stringsSize);
  Key("jsArrays");
  Uint64(statistics.jsArraysSize);
  Key("system");
  Uint64(statistics.systemSize);
  Key("other");
  // Signed, unlike the sizes around it: Uint64 would turn -1 into 18446744073709551615.
  Int64(statistics.otherSize);
  Key("extraNativeBytes");
  Uint64(statistics.extraNativeBytes);
  EndObject();
}

void JsonWriter::write(const queries::DuplicatedStrings& strings) {
  StartObject();
  Key("strings");
  StartArray();
  for (const queries::DuplicatedString& entry : strings.strings) {
    StartObject();
    Key("value");
    writeString(entry.value);
    Key("count");
    Uint(entry.count);
    Key("size");
    Uint64(entry.size);
    Key("wasted");
    Uint64(entry.wasted);
    EndObject();
  }
  EndArray();
  Key("scope");
  String(scopeName(strings.scope));
  EndObject();
}

void JsonWriter::write(const queries::SnapshotRelation& relation) {
  StartObject();
  writeRelationKeys_(relation);
  EndObject();
}

// Members only, because they are used twice: alone in an object by write(), and after `older` and
// `newer` in the `unrelated` list of a leak report. The two fractions are computed by the relation
// as they are written.
void JsonWriter::writeRelationKeys_(const queries::SnapshotRelation& relation) {
  Key("oldIds");
  Uint64(relation.oldIds);
  Key("sharedIds");
  Uint64(relation.sharedIds);
  Key("mismatchingIds");
  Uint64(relation.mismatchingIds);
  Key("sharedFraction");
  Double(relation.sharedFraction());
  Key("mismatchFraction");
  Double(relation.mismatchFraction());
  Key("unrelated");
  Bool(relation.unrelated);
}

// The short form of an object, for places where it only has to be identified; the sizes, distance
// and location of the full form are left out.
void JsonWriter::writeObjectName_(const queries::ObjectInfo& object) {
  StartObject();
  Key("id");
  Uint64(object.id);
  Key("className");
  writeString(object.className);
  Key("name");
  writeString(object.name);
  EndObject();
}

// A null pointer becomes a JSON null, so the key that the caller has written still gets its value.
void JsonWriter::writeHolding_(const findings::Holding* holding) {
  if (!holding) {
    Null();
    return;
  }
  StartObject();
  Key("retainedSize");
  Uint64(holding->retainedSize);
  Key("entries");
  Uint64(holding->entries);
  EndObject();
}

// One finding of either a leak report or a diagnosis. Its basic keys are the same for both, with
// null where an optional part is missing; `perSnapshot` and the `location` of a class are the
// parts that can be absent altogether.
void JsonWriter::write(const findings::Finding& finding) {
  StartObject();
  Key("kind");
  writeString(finding.kind);
  Key("why");
  writeString(finding.why);
  Key("owner");
  write(finding.owner);
  Key("owners");
  Uint(finding.owners);
  Key("holderEdge");
  if (finding.holderEdge) {
    write(*finding.holderEdge);
  } else {
    Null();
  }
  Key("cutEdge");
  StartObject();
  writeEdgeKeys_(finding.cutEdge);
  // `holder` goes into the same object as the keys of the edge, so a cut edge reads as an edge
  // with one more member.
  Key("holder");
  writeObjectName_(finding.cutHolder);
  EndObject();
  Key("cutEdges");
  Uint(finding.cutEdges);
  Key("freedBytes");
  Uint64(finding.freedBytes);
  Key("count");
  Uint64(finding.count);
  Key("retainedSize");
  Uint64(finding.retainedSize);
  Key("classes");
  StartArray();
  for (const findings::HeldClass& held : finding.classes) {
    StartObject();
    Key("className");
    writeString(held.className);
    Key("count");
    Uint64(held.count);
    Key("selfSize");
    Uint64(held.selfSize);
    Key("retainedSize");
    Uint64(held.retainedSize);
    // Where its largest object was made, where the snapshot records it.
    if (held.largest.location) {
      Key("location");
      write(*held.largest.location);
    }
    EndObject();
  }
  EndArray();
  Key("path");
  writeArray_(finding.path);
  Key("growth");
  StartObject();
  Key("base");
  // `&*` turns a filled optional into a pointer to its content, and an empty one becomes nullptr.
  // All three keys are therefore present, with null for a snapshot that has no holding.
  writeHolding_(finding.growth.base ? &*finding.growth.base : nullptr);
  Key("target");
  writeHolding_(finding.growth.target ? &*finding.growth.target : nullptr);
  Key("final");
  writeHolding_(finding.growth.final ? &*finding.growth.final : nullptr);
  EndObject();
  // Only a diagnosis of several snapshots has these.
  if (!finding.perSnapshot.empty()) {
    Key("perSnapshot");
    StartArray();
    for (const findings::Holding& holding : finding.perSnapshot) writeHolding_(&holding);
    EndArray();
  }
  Key("overThreshold");
  Bool(finding.overThreshold);
  EndObject();
}

void JsonWriter::write(const diagnose::DiagnoseReport& report) {
  StartObject();
  Key("scope");
  String("all");
  Key("snapshots");
  Uint(report.snapshots);
  Key("detectors");
  StartArray();
  for (const std::string& name : report.detectors) writeString(name);
  EndArray();
  Key("findingCount");
  // The count is the report's own figure; the array below holds whatever findings the report
  // carries.
  Uint64(report.findingCount);
  Key("findings");
  writeArray_(report.findings);
  Key("thresholds");
  StartObject();
  Key("failOverBytes");
  writeNumberOrNull_(report.failOverBytes);
  EndObject();
  Key("failed");
  Bool(report.failed);
  EndObject();
}

void JsonWriter::write(const findings::LeakReport& report) {
  // Writes two members into the open object, so `noise` can go on with `findings` and `rule` after
  // them, while `suspects` ends there.
  auto writeTotals = [this](const findings::Totals& totals) {
    Key("count");
    Uint64(totals.count);
    Key("retainedSize");
    Uint64(totals.retainedSize);
  };
  StartObject();
  Key("scope");
  String("all");
  Key("last");
  // A report of two snapshots has no finalRelation, and its last snapshot is then the target.
  String(report.finalRelation ? "final" : "target");
  Key("suspects");
  StartObject();
  writeTotals(report.suspects);
  EndObject();
  Key("findingCount");
  Uint64(report.findingCount);
  Key("findings");
  writeArray_(report.findings);
  Key("noise");
  StartObject();
  writeTotals(report.noise);
  // Inside `noise` this is a number; the `findings` of the report itself is an array.
  Key("findings");
  Uint64(report.noiseFindings);
  Key("rule");
  StartObject();
  Key("fewerObjectsThan");
  // The limits come from the constants of the leak finder, so the rule shown follows them when
  // they change.
  Uint64(findings::kNoiseObjects);
  Key("underBytes");
  Uint64(findings::kNoiseBytes);
  EndObject();
  EndObject();
  Key("unrelated");
  StartArray();
  auto writeUnrelated = [this](const queries::SnapshotRelation& relation, const char* older, const char* newer) {
    // A related pair adds no row, so `unrelated` is an empty array when no pair is flagged.
    if (!relation.unrelated) return;
    StartObject();
    Key("older");
    String(older);
    Key("newer");
    String(newer);
    writeRelationKeys_(relation);
    EndObject();
  };
  // Neighbours in time are compared: baseline with target, then target with final when there is
  // one. The list thus has two rows at most, and none for baseline with final.
  writeUnrelated(report.relation, "baseline", "target");
  if (report.finalRelation) writeUnrelated(*report.finalRelation, "target", "final");
  EndArray();
  Key("thresholds");
  StartObject();
  Key("failOverBytes");
  writeNumberOrNull_(report.failOverBytes);
  Key("failOverCount");
  writeNumberOrNull_(report.failOverCount);
  EndObject();
  Key("failed");
  Bool(report.failed);
  EndObject();
}

void JsonWriter::writeNumberOrNull_(const std::optional<uint64_t>& number) {
  // Tests whether a number is there, not its value: a threshold of 0 is written as 0, and only a
  // missing one as null.
  if (number) {
    Uint64(*number);
  } else {
    Null();
  }
}

// Carries the message alone; failureObject() of the host addon also gives the code.
void JsonWriter::write(const api::Failure& failure) {
  StartObject();
  Key("error");
  writeString(failure.message);
  EndObject();
}

void JsonWriter::write(const queries::ClassReport& report, bool withScope) {
  StartObject();
  Key("aggregate");
  // The serializer gets this writer itself and has to write the one value that `aggregate` still
  // needs.
  api::serializeAggregateInfos(*this, report.classes);
  // Without the flag the object ends after `aggregate`, so callers that expect that shape alone
  // pass false.
  if (withScope) {
    Key("scope");
    String(scopeName(report.scope));
  }
  EndObject();
}

void JsonWriter::write(const queries::DetachedReport& report) {
  StartObject();
  Key("detached");
  api::serializeAggregateInfos(*this, report.classes);
  EndObject();
}

void JsonWriter::write(const queries::AllocationSiteReport& report) {
  StartObject();
  Key("allocationSites");
  StartArray();
  for (const queries::AllocationSiteGroup& group : report.groups) {
    StartObject();
    Key("constructor");
    writeString(group.className);
    Key("count");
    Uint(group.count);
    Key("shallowSize");
    Uint64(group.shallowSize);
    // Left out when the group has no location, while `stack` is written regardless, as [] when it
    // has no frames.
    if (group.location) {
      Key("location");
      write(*group.location);
    }
    Key("stack");
    StartArray();
    for (const queries::AllocationFrame& frame : group.stack) {
      StartObject();
      Key("functionName");
      writeString(frame.functionName);
      Key("scriptName");
      writeString(frame.scriptName);
      Key("line");
      Uint(frame.line);
      Key("column");
      Uint(frame.column);
      EndObject();
    }
    EndArray();
    EndObject();
  }
  EndArray();
  Key("scope");
  String(scopeName(report.scope));
  EndObject();
}

void JsonWriter::write(const queries::SnapshotDiffReport& report) {
  StartObject();
  Key("diffResult");
  // Writes into this same writer, as the value of `diffResult`.
  report.classes->serialize(*this);
  // `objectDiff` appears only when the report holds per-object differences; a missing key means
  // they are not part of the report, an empty array that there were none.
  if (report.objects) {
    Key("objectDiff");
    StartArray();
    // Sorted here, at writing: the report keeps its own order, and the pointers are used up before
    // it can change.
    for (const ObjectDiffEntry* entry : bySizeChange(*report.objects)) {
      const snapshot::Diff& diff = *entry->second;
      StartObject();
      Key("constructor");
      writeString(entry->first);
      Key("newObjects");
      Uint(diff.addedCount);
      Key("deletedObjects");
      Uint(diff.removedCount);
      Key("countDelta");
      // The two deltas are signed, as a class can shrink; the counts and sizes around them are
      // not.
      Int(diff.countDelta);
      Key("allocatedSize");
      Uint64(diff.addedSize);
      Key("freedSize");
      Uint64(diff.removedSize);
      Key("sizeDelta");
      Int64(diff.sizeDelta);
      EndObject();
    }
    EndArray();
  }
  Key("scope");
  String(scopeName(report.scope));
  EndObject();
}

// Has its own function because this write() takes `withScope` as well. The writer fills `buffer`,
// which is local, so the text is copied into the returned string by its length.
std::string toJson(const queries::ClassReport& report, bool withScope, Strings strings) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer, strings);
  writer.write(report, withScope);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace json
}  // namespace ovrelin
