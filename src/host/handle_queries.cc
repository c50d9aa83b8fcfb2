// Each query of the snapshot handle as JavaScript calls it, on the handle
// (the newer snapshot, for the queries of two), and what it answers:
//
//   classes(scope, withScopeKey, naming?, byLocation?)
//                                                { json, scope }: the class report, kept once written
//   detachedClasses(naming?)                     { json }: the classes of the nodes marked detached
//   allocationSites(scope, naming?, byLocation?) { json }: each class by allocation site
//   diff(older, resolvedScope, objects, naming?, byLocation?)
//                                                { json }: the class diff, and the object diff
//   relation(older)                              { unrelated, oldIds, sharedIds, mismatchingIds,
//                                                  sharedFraction, mismatchFraction }, as the leak report's
//   grownObjects(older, resolvedScope, naming?, byLocation?)
//                                                { json }: per class, its object that grew most since `older`
//   classChanges(older, resolvedScope, className, limit, naming?, byLocation?)
//                                                { json }: a class's new and deleted objects since `older`
//   hasPageOwnedNodes(), hasDetachedness()       a boolean
//   objects(className | null, order, limit, scope, naming?, byLocation?)
//                                                { json }: a class's largest objects, or any class's
//   retainers(id), paths(id, more, ignore), dominators(id)
//                                                { json }: what holds the object
//   edges(id, limit, offset)                     { json }: what the object holds
//   root()                                       { json }: the synthetic root
//   statistics()                                 { json }: the heap statistics
//   strings(scope, minCount, limit)              { json }: the duplicated strings
//   diagnose(earlier, only, limit, failOverBytes) { json }: the diagnoses, with the
//                                                collections' growth over the `earlier` handles
//
// scope: 'page', 'all' or 'auto'; resolvedScope: 'page' or 'all'; naming:
// 'tag' or 'markup' (absent: the model's names); byLocation: true to count
// the objects of one class name apart by their constructor's location
// (absent: false); order: 'retained' or 'shallow'. The objects of the
// answers carry their locations. A query that fails answers { error, code };
// one whose answer would pass what the memory budget leaves, or the longest
// string, fails before it builds it.
#include "handle_queries.h"

#include <memory>
#include <optional>
#include <string>

#include "diagnose/diagnosis.h"
#include "json/json_writer.h"
#include "queries/class_queries.h"
#include "queries/containment_queries.h"
#include "queries/duplicated_strings.h"
#include "queries/object_queries.h"
#include "queries/retention_queries.h"
#include "queries/snapshot_relation.h"

namespace ovrelin {
namespace host {

namespace {

using queries::ClassNaming;
// How DOM classes are named; with byLocation, the objects of one name apart by location.
using DomNaming = ClassNaming::Dom;

// The writers.

template <typename Value>
v8::Local<v8::Value> jsonAnswer(const Value& value) {
  return jsonObject(json::toJson(value, json::Strings::ValidUtf8));
}

// A result written before the answer, for queries whose results differ in type.
struct JsonText {
  std::string text;
};

template <typename Value>
api::Result<JsonText> asJson(const api::Result<Value>& result) {
  if (!result.ok()) return result.failure();
  return JsonText{json::toJson(result.value(), json::Strings::ValidUtf8)};
}

v8::Local<v8::Value> textAnswer(const JsonText& json) { return jsonObject(json.text); }

v8::Local<v8::Value> booleanAnswer(const bool& value) { return Nan::New(value); }

// The queries.

struct ClassesText {
  std::string json;
  Scope scope;
};

// Kept by its options: the same options give the same table.
api::Result<ClassesText> classes(api::AnalysedSnapshot& snapshot, Scope scope, bool withScopeKey, DomNaming dom,
                                 bool byLocation) {
  const Scope resolved = snapshot.resolve(scope);
  const std::string key = std::string("classes ") + scopeName(resolved) + (withScopeKey ? " with scope " : " ") +
                          std::to_string(static_cast<int>(dom)) + (byLocation ? " by location" : "");
  if (const api::CachedAnswer* kept = snapshot.answers().find(key)) {
    // The budget may leave less than when it was kept.
    if (auto refused = snapshot.answerLimits().refusal(kept->records, kept->textBytes)) return *refused;
    return ClassesText{kept->text, resolved};
  }
  const queries::ClassReport report = queries::classes(snapshot, resolved, ClassNaming(dom, byLocation));
  const queries::AnswerSize size = queries::classTablesSize({&report.classes});
  if (auto refused = snapshot.answerLimits().refusal(size.records, size.textBytes)) return *refused;
  ClassesText text{json::toJson(report, withScopeKey, json::Strings::ValidUtf8), report.scope};
  snapshot.answers().keep(key, {text.json, size.records, size.textBytes}, snapshot.answerLimits().room);
  return text;
}

v8::Local<v8::Value> classesAnswer(const ClassesText& text) {
  v8::Local<v8::Object> answer = jsonObject(text.json);
  setProperty(answer, "scope", Nan::New(scopeName(text.scope)).ToLocalChecked());
  return answer;
}

api::Result<queries::AllocationSiteReport> allocationSites(api::AnalysedSnapshot& snapshot, Scope scope, DomNaming dom,
                                                           bool byLocation) {
  return queries::allocationSites(snapshot, scope, ClassNaming(dom, byLocation));
}

api::Result<queries::SnapshotDiffReport> diff(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older, Scope scope,
                                              bool objects, DomNaming dom, bool byLocation) {
  queries::SnapshotDiffReport report =
      queries::diffSnapshots(*older, newer, scope, objects, ClassNaming(dom, byLocation));
  const uint64_t objectClasses = report.objects ? report.objects->size() : 0;
  const api::DiffResult& classes = *report.classes;
  if (auto refused = queries::classTablesRefusal(newer, {&classes.aggregate1, &classes.aggregate2},
                                                 classes.diff.size() + objectClasses)) {
    return *refused;
  }
  return report;
}

api::Result<queries::SnapshotRelation> relation(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older) {
  return queries::relateSnapshots(older->model(), newer.model());
}

v8::Local<v8::Value> relationAnswer(const queries::SnapshotRelation& relation) {
  v8::Local<v8::Object> answer = Nan::New<v8::Object>();
  setProperty(answer, "unrelated", Nan::New(relation.unrelated));
  setProperty(answer, "oldIds", Nan::New(static_cast<double>(relation.oldIds)));
  setProperty(answer, "sharedIds", Nan::New(static_cast<double>(relation.sharedIds)));
  setProperty(answer, "mismatchingIds", Nan::New(static_cast<double>(relation.mismatchingIds)));
  setProperty(answer, "sharedFraction", Nan::New(relation.sharedFraction()));
  setProperty(answer, "mismatchFraction", Nan::New(relation.mismatchFraction()));
  return answer;
}

api::Result<std::vector<queries::GrownObject>> grownObjects(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older,
                                                            Scope scope, DomNaming dom, bool byLocation) {
  return queries::grownObjects(*older, newer, scope, ClassNaming(dom, byLocation));
}

api::Result<queries::ClassChanges> classChanges(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older, Scope scope,
                                                const std::string& className, uint32_t limit, DomNaming dom,
                                                bool byLocation) {
  return queries::classChanges(older->model(), newer.model(),
                               queries::objectDiff(*older, newer, scope, ClassNaming(dom, byLocation)), className,
                               limit, &older->locations(), &newer.locations(), newer.answerLimits());
}

api::Result<bool> hasPageOwnedNodes(api::AnalysedSnapshot& snapshot) { return snapshot.hasPageOwnedNodes(); }

api::Result<bool> hasDetachedness(api::AnalysedSnapshot& snapshot) { return snapshot.hasDetachedness(); }

api::Result<JsonText> objects(api::AnalysedSnapshot& snapshot, const std::optional<std::string>& className,
                              queries::ObjectOrder order, uint32_t limit, Scope scope, DomNaming dom, bool byLocation) {
  const queries::SourceLocations& locations = snapshot.locations();
  if (!className) return asJson(queries::largestObjects(snapshot.model(), limit, &locations, snapshot.answerLimits()));
  const std::unique_ptr<snapshot::ClassKeys> keys = queries::classKeys(snapshot, ClassNaming(dom, byLocation));
  return asJson(queries::objectsOfClass(snapshot.model(), *className, snapshot.resolve(scope), order, limit, keys.get(),
                                        &locations, snapshot.answerLimits()));
}

api::Result<queries::ObjectRetainers> retainers(api::AnalysedSnapshot& snapshot, uint64_t id) {
  return queries::retainersOf(snapshot.model(), snapshot.nodeIds(), id, &snapshot.locations(), snapshot.answerLimits());
}

api::Result<queries::RetainerPaths> paths(api::AnalysedSnapshot& snapshot, uint64_t id, uint32_t more,
                                          const std::vector<uint64_t>& ignore) {
  return queries::retainerPaths(snapshot.model(), snapshot.nodeIds(), id, more, &snapshot.locations(),
                                snapshot.answerLimits(), ignore);
}

api::Result<queries::DominatorChain> dominators(api::AnalysedSnapshot& snapshot, uint64_t id) {
  return queries::dominatorChain(snapshot.model(), snapshot.nodeIds(), id, &snapshot.locations(),
                                 snapshot.answerLimits());
}

api::Result<queries::ObjectEdges> edges(api::AnalysedSnapshot& snapshot, uint64_t id, uint32_t limit, uint32_t offset) {
  return queries::outgoingEdges(snapshot.model(), snapshot.nodeIds(), id, limit, offset, &snapshot.locations(),
                                snapshot.answerLimits());
}

api::Result<queries::ObjectInfo> root(api::AnalysedSnapshot& snapshot) {
  return queries::rootObject(snapshot.model(), &snapshot.locations());
}

api::Result<queries::HeapStatistics> statistics(api::AnalysedSnapshot& snapshot) {
  return queries::heapStatistics(snapshot.model(), snapshot.record().extraNativeBytes);
}

api::Result<queries::DuplicatedStrings> strings(api::AnalysedSnapshot& snapshot, Scope scope, uint32_t minCount,
                                                uint32_t limit) {
  return queries::duplicatedStrings(snapshot.model(), snapshot.resolve(scope), minCount, limit,
                                    snapshot.answerLimits());
}

api::Result<diagnose::DiagnoseReport> diagnoses(api::AnalysedSnapshot& snapshot,
                                                const std::vector<api::AnalysedSnapshot*>& earlier,
                                                const std::vector<std::string>& only, uint32_t limit,
                                                const std::optional<uint64_t>& failOverBytes) {
  std::vector<snapshot::JSHeapSnapshot*> models;
  for (api::AnalysedSnapshot* each : earlier) models.push_back(&each->model());
  diagnose::DiagnoseOptions options;
  options.only = only;
  options.limit = limit;
  options.failOverBytes = failOverBytes;
  return diagnose::diagnose(snapshot.model(), models, options, &snapshot.locations(), snapshot.answerLimits(),
                            &snapshot.record());
}

constexpr char kClasses[] = "classes";
constexpr char kDetachedClasses[] = "detachedClasses";
constexpr char kAllocationSites[] = "allocationSites";
constexpr char kDiff[] = "diff";
constexpr char kRelation[] = "relation";
constexpr char kGrownObjects[] = "grownObjects";
constexpr char kClassChanges[] = "classChanges";
constexpr char kHasPageOwnedNodes[] = "hasPageOwnedNodes";
constexpr char kHasDetachedness[] = "hasDetachedness";
constexpr char kObjects[] = "objects";
constexpr char kRetainers[] = "retainers";
constexpr char kPaths[] = "paths";
constexpr char kDominators[] = "dominators";
constexpr char kEdges[] = "edges";
constexpr char kRoot[] = "root";
constexpr char kStatistics[] = "statistics";
constexpr char kStrings[] = "strings";
constexpr char kDiagnose[] = "diagnose";

}  // namespace

const std::vector<QueryRow>& handleQueries() {
  // Name, query, writer, then the kinds of the arguments.
  static const std::vector<QueryRow> rows{
      query<kClasses, classes, classesAnswer, ScopeArgument, FlagArgument, NamingArgument, LocationSplitArgument>(),
      query<kDetachedClasses, queries::detachedClasses, jsonAnswer<queries::DetachedReport>, NamingArgument>(),
      query<kAllocationSites, allocationSites, jsonAnswer<queries::AllocationSiteReport>, ScopeArgument, NamingArgument,
            LocationSplitArgument>(),
      query<kDiff, diff, jsonAnswer<queries::SnapshotDiffReport>, SnapshotArgument, ResolvedScopeArgument, FlagArgument,
            NamingArgument, LocationSplitArgument>(),
      query<kRelation, relation, relationAnswer, SnapshotArgument>(),
      query<kGrownObjects, grownObjects, jsonAnswer<std::vector<queries::GrownObject>>, SnapshotArgument,
            ResolvedScopeArgument, NamingArgument, LocationSplitArgument>(),
      query<kClassChanges, classChanges, jsonAnswer<queries::ClassChanges>, SnapshotArgument, ResolvedScopeArgument,
            TextArgument, Uint32Argument, NamingArgument, LocationSplitArgument>(),
      query<kHasPageOwnedNodes, hasPageOwnedNodes, booleanAnswer>(),
      query<kHasDetachedness, hasDetachedness, booleanAnswer>(),
      query<kObjects, objects, textAnswer, ClassNameArgument, OrderArgument, Uint32Argument, ScopeArgument,
            NamingArgument, LocationSplitArgument>(),
      query<kRetainers, retainers, jsonAnswer<queries::ObjectRetainers>, IdArgument>(),
      query<kPaths, paths, jsonAnswer<queries::RetainerPaths>, IdArgument, Uint32Argument, IdListArgument>(),
      query<kDominators, dominators, jsonAnswer<queries::DominatorChain>, IdArgument>(),
      query<kEdges, edges, jsonAnswer<queries::ObjectEdges>, IdArgument, Uint32Argument, Uint32Argument>(),
      query<kRoot, root, jsonAnswer<queries::ObjectInfo>>(),
      query<kStatistics, statistics, jsonAnswer<queries::HeapStatistics>>(),
      query<kStrings, strings, jsonAnswer<queries::DuplicatedStrings>, ScopeArgument, Uint32Argument, Uint32Argument>(),
      query<kDiagnose, diagnoses, jsonAnswer<diagnose::DiagnoseReport>, SnapshotsArgument, NamesArgument,
            Uint32Argument, OptionalBytesArgument>(),
  };
  return rows;
}

}  // namespace host
}  // namespace ovrelin
