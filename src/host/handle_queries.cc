// Each query of the snapshot handle as JavaScript calls it, on the handle
// (the newer snapshot, for the queries of two), and what it answers:
//
//   classes(scope, withScopeKey, naming?)       { json, scope }: the class report
//   detachedClasses(naming?)                     { json }: the classes of the nodes marked detached
//   allocationSites(scope, naming?)              { json }: each class by allocation site
//   diff(older, resolvedScope, objects, naming?) { json }: the class diff, and the object diff
//   relation(older)                              { unrelated, oldIds, sharedIds, mismatchingIds }
//   newObjects(older, resolvedScope, naming?)    { json }: per class, its largest object new since `older`
//   classChanges(older, resolvedScope, className, limit, naming?)
//                                                { json }: a class's new and deleted objects since `older`
//   hasPageOwnedNodes(), hasDetachedness()       a boolean
//   objects(className | null, order, limit, scope, naming?)
//                                                { json }: a class's largest objects, or any class's
//   retainers(id), paths(id, more, ignore), dominators(id)
//                                                { json }: what holds the object
//   edges(id, limit, offset)                     { json }: what the object holds
//   root()                                       { json }: the synthetic root
//   statistics()                                 { json }: the heap statistics
//   strings(scope, minCount, limit)              { json }: the duplicated strings
//
// scope: 'page', 'all' or 'auto'; resolvedScope: 'page' or 'all'; naming:
// 'tag' or 'markup' (absent: the model's names); order: 'retained' or
// 'shallow'. A query that fails answers { error, code }.
#include "handle_queries.h"

#include <memory>
#include <optional>
#include <string>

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

api::Result<ClassesText> classes(api::AnalysedSnapshot& snapshot, Scope scope, bool withScopeKey, ClassNaming naming) {
  const queries::ClassReport report = queries::classes(snapshot, scope, naming);
  return ClassesText{json::toJson(report, withScopeKey, json::Strings::ValidUtf8), report.scope};
}

v8::Local<v8::Value> classesAnswer(const ClassesText& text) {
  v8::Local<v8::Object> answer = jsonObject(text.json);
  setProperty(answer, "scope", Nan::New(scopeName(text.scope)).ToLocalChecked());
  return answer;
}

api::Result<queries::SnapshotDiffReport> diff(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older, Scope scope,
                                              bool objects, ClassNaming naming) {
  return queries::diffSnapshots(*older, newer, scope, objects, naming);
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
  return answer;
}

api::Result<std::vector<queries::NewObjects>> newObjects(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older,
                                                         Scope scope, ClassNaming naming) {
  return queries::largestNewObjects(newer.model(), queries::objectDiff(*older, newer, scope, naming));
}

api::Result<queries::ClassChanges> classChanges(api::AnalysedSnapshot& newer, api::AnalysedSnapshot* older,
                                                Scope scope, const std::string& className, uint32_t limit,
                                                ClassNaming naming) {
  return queries::classChanges(older->model(), newer.model(), queries::objectDiff(*older, newer, scope, naming),
                               className, limit);
}

api::Result<bool> hasPageOwnedNodes(api::AnalysedSnapshot& snapshot) { return snapshot.hasPageOwnedNodes(); }

api::Result<bool> hasDetachedness(api::AnalysedSnapshot& snapshot) { return snapshot.hasDetachedness(); }

api::Result<JsonText> objects(api::AnalysedSnapshot& snapshot, const std::optional<std::string>& className,
                              queries::ObjectOrder order, uint32_t limit, Scope scope, ClassNaming naming) {
  if (!className) return asJson(queries::largestObjects(snapshot.model(), limit));
  const std::unique_ptr<snapshot::ClassKeys> keys = queries::classKeys(snapshot, naming);
  return asJson(queries::objectsOfClass(snapshot.model(), *className, snapshot.resolve(scope), order, limit, keys.get()));
}

api::Result<queries::ObjectRetainers> retainers(api::AnalysedSnapshot& snapshot, uint64_t id) {
  return queries::retainersOf(snapshot.model(), id);
}

api::Result<queries::RetainerPaths> paths(api::AnalysedSnapshot& snapshot, uint64_t id, uint32_t more,
                                          const std::vector<uint64_t>& ignore) {
  return queries::retainerPaths(snapshot.model(), id, more, ignore);
}

api::Result<queries::DominatorChain> dominators(api::AnalysedSnapshot& snapshot, uint64_t id) {
  return queries::dominatorChain(snapshot.model(), id);
}

api::Result<queries::ObjectEdges> edges(api::AnalysedSnapshot& snapshot, uint64_t id, uint32_t limit,
                                        uint32_t offset) {
  return queries::outgoingEdges(snapshot.model(), id, limit, offset);
}

api::Result<queries::ObjectInfo> root(api::AnalysedSnapshot& snapshot) { return queries::rootObject(snapshot.model()); }

api::Result<queries::HeapStatistics> statistics(api::AnalysedSnapshot& snapshot) {
  return queries::heapStatistics(snapshot.model(), snapshot.record().extraNativeBytes);
}

api::Result<queries::DuplicatedStrings> strings(api::AnalysedSnapshot& snapshot, Scope scope, uint32_t minCount,
                                                uint32_t limit) {
  return queries::duplicatedStrings(snapshot.model(), snapshot.resolve(scope), minCount, limit);
}

constexpr char kClasses[] = "classes";
constexpr char kDetachedClasses[] = "detachedClasses";
constexpr char kAllocationSites[] = "allocationSites";
constexpr char kDiff[] = "diff";
constexpr char kRelation[] = "relation";
constexpr char kNewObjects[] = "newObjects";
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

}  // namespace

const std::vector<QueryRow>& handleQueries() {
  // Name, query, writer, then the kinds of the arguments.
  static const std::vector<QueryRow> rows{
      query<kClasses, classes, classesAnswer, ScopeArgument, FlagArgument, NamingArgument>(),
      query<kDetachedClasses, queries::detachedClasses, jsonAnswer<queries::DetachedReport>, NamingArgument>(),
      query<kAllocationSites, queries::allocationSites, jsonAnswer<queries::AllocationSiteReport>, ScopeArgument,
            NamingArgument>(),
      query<kDiff, diff, jsonAnswer<queries::SnapshotDiffReport>, SnapshotArgument, ResolvedScopeArgument,
            FlagArgument, NamingArgument>(),
      query<kRelation, relation, relationAnswer, SnapshotArgument>(),
      query<kNewObjects, newObjects, jsonAnswer<std::vector<queries::NewObjects>>, SnapshotArgument,
            ResolvedScopeArgument, NamingArgument>(),
      query<kClassChanges, classChanges, jsonAnswer<queries::ClassChanges>, SnapshotArgument, ResolvedScopeArgument,
            TextArgument, Uint32Argument, NamingArgument>(),
      query<kHasPageOwnedNodes, hasPageOwnedNodes, booleanAnswer>(),
      query<kHasDetachedness, hasDetachedness, booleanAnswer>(),
      query<kObjects, objects, textAnswer, ClassNameArgument, OrderArgument, Uint32Argument, ScopeArgument,
            NamingArgument>(),
      query<kRetainers, retainers, jsonAnswer<queries::ObjectRetainers>, IdArgument>(),
      query<kPaths, paths, jsonAnswer<queries::RetainerPaths>, IdArgument, Uint32Argument, IdListArgument>(),
      query<kDominators, dominators, jsonAnswer<queries::DominatorChain>, IdArgument>(),
      query<kEdges, edges, jsonAnswer<queries::ObjectEdges>, IdArgument, Uint32Argument, Uint32Argument>(),
      query<kRoot, root, jsonAnswer<queries::ObjectInfo>>(),
      query<kStatistics, statistics, jsonAnswer<queries::HeapStatistics>>(),
      query<kStrings, strings, jsonAnswer<queries::DuplicatedStrings>, ScopeArgument, Uint32Argument,
            Uint32Argument>(),
  };
  return rows;
}

}  // namespace host
}  // namespace ovrelin
