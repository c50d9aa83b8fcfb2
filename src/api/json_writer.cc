/*
 * Writes each report type as a JSON document. Every toJson overload builds its text in a local
 * RapidJSON buffer through a JsonWriter, closes the outer object and copies the text out as a
 * string. The two plain class tables share classesDocument, while allocation sites and snapshot
 * diffs have their own layouts. Names read from the snapshot go through writeString, whereas fixed
 * keys and scope names are written directly. The strings argument decides, once per writer,
 * whether the writer is set up for valid UTF-8.
 */
#include "json_writer.h"

#include <algorithm>
#include <vector>

#include "api.h"

namespace ovrelin {
namespace api {

namespace {

// Copies the text, because the buffer is a local of the caller and ends with it.
std::string textOf(const rapidjson::StringBuffer& buffer) { return std::string(buffer.GetString(), buffer.GetSize()); }

using ObjectDiffEntry = snapshot::OwnedSnapshotDiff::value_type;

// Sorts pointers instead of entries, so diffs must outlive the returned vector. Changes of -40, +8
// and +96 come out as +96, +8, -40, and equal changes go by name.
std::vector<const ObjectDiffEntry*> bySizeChange(const snapshot::OwnedSnapshotDiff& diffs) {
  std::vector<const ObjectDiffEntry*> sorted;
  sorted.reserve(diffs.size());
  for (const ObjectDiffEntry& entry : diffs) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const ObjectDiffEntry* a, const ObjectDiffEntry* b) {
    if (a->second->sizeDelta != b->second->sizeDelta) return a->second->sizeDelta > b->second->sizeDelta;
    return a->first < b->first;
  });
  return sorted;
}

// Counts and sizes are unsigned, but the two deltas can be negative and need the signed Int call.
void writeObjectDiff(JsonWriter& writer, const snapshot::OwnedSnapshotDiff& diffs) {
  writer.StartArray();
  for (const ObjectDiffEntry* entry : bySizeChange(diffs)) {
    const snapshot::Diff& diff = *entry->second;
    writer.StartObject();
    writer.Key("constructor");
    writeString(writer, entry->first);
    writer.Key("newObjects");
    writer.Uint(diff.addedCount);
    writer.Key("deletedObjects");
    writer.Uint(diff.removedCount);
    writer.Key("countDelta");
    writer.Int(diff.countDelta);
    writer.Key("allocatedSize");
    writer.Uint(diff.addedSize);
    writer.Key("freedSize");
    writer.Uint(diff.removedSize);
    writer.Key("sizeDelta");
    writer.Int(diff.sizeDelta);
    writer.EndObject();
  }
  writer.EndArray();
}

// {"<key>":[records]}, and "scope" after them when one is given.
std::string classesDocument(const char* key, const AggregateInfoTable& classes, const char* scope, Strings strings) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer, strings == Strings::ValidUtf8);
  writer.StartObject();
  writer.Key(key);
  serializeAggregateInfos(writer, classes);
  // A null scope leaves the key out altogether instead of writing a null value.
  if (scope != nullptr) {
    writer.Key("scope");
    writer.String(scope);
  }
  writer.EndObject();
  return textOf(buffer);
}

void writeFrame(JsonWriter& writer, const queries::AllocationFrame& frame) {
  writer.StartObject();
  writer.Key("functionName");
  writeString(writer, frame.functionName);
  writer.Key("scriptName");
  writeString(writer, frame.scriptName);
  writer.Key("line");
  writer.Uint(frame.line);
  writer.Key("column");
  writer.Uint(frame.column);
  writer.EndObject();
}

}  // namespace

const char* classScopeName(ClassScope scope) {
  switch (scope) {
    case ClassScope::Page: return "page";
    case ClassScope::All: return "all";
    case ClassScope::Auto: return "auto";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "page";
}

// The scope is named only on request, so a caller that passes false gets the same text whatever
// report.scope holds.
std::string toJson(const ClassReport& report, bool withScope, Strings strings) {
  return classesDocument("aggregate", report.classes, withScope ? classScopeName(report.scope) : nullptr, strings);
}

std::string toJson(const DetachedReport& report, Strings strings) {
  return classesDocument("detached", report.classes, nullptr, strings);
}

// Groups are written in the order the report holds them, without sorting. The scope is always
// included here, unlike in the class report.
std::string toJson(const AllocationSiteReport& report, Strings strings) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer, strings == Strings::ValidUtf8);
  writer.StartObject();
  writer.Key("allocationSites");
  writer.StartArray();
  for (const AllocationSiteGroup& group : report.groups) {
    writer.StartObject();
    writer.Key("constructor");
    writeString(writer, group.className);
    writer.Key("count");
    writer.Uint(group.count);
    writer.Key("shallowSize");
    // The group's size is a 64-bit sum, so it needs Uint64; the count is 32 bits wide.
    writer.Uint64(group.shallowSize);
    writer.Key("stack");
    writer.StartArray();
    // A group without a trace has no frames and gets an empty array, so the "stack" key is present
    // in every record.
    for (const queries::AllocationFrame& frame : group.stack) writeFrame(writer, frame);
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("scope");
  writer.String(classScopeName(report.scope));
  writer.EndObject();
  return textOf(buffer);
}

std::string toJson(const SnapshotDiffReport& report, Strings strings, bool withScope) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer, strings == Strings::ValidUtf8);
  writer.StartObject();
  writer.Key("diffResult");
  // report.classes must be set, as it is used without a test; only report.objects may be null.
  report.classes->serialize(writer);
  if (report.objects) {
    writer.Key("objectDiff");
    writeObjectDiff(writer, *report.objects);
  }
  if (withScope) {
    writer.Key("scope");
    writer.String(classScopeName(report.scope));
  }
  writer.EndObject();
  return textOf(buffer);
}

}  // namespace api
}  // namespace ovrelin
