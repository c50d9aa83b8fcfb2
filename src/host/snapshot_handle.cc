#include "snapshot_handle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "js_values.h"
#include "json/json_writer.h"
#include "queries/class_queries.h"
#include "queries/object_queries.h"
#include "queries/retention_queries.h"
#include "queries/snapshot_relation.h"

namespace ovrelin {
namespace host {

namespace {

// Passed by create() to the constructor, so that JavaScript cannot make
// empty handles with `new`.
int constructionToken;

void setMethod(v8::Local<v8::FunctionTemplate> type, v8::Local<v8::External> data, const char* name,
               Nan::FunctionCallback callback) {
  // The signature makes V8 refuse receivers that are not handles.
  v8::Local<v8::FunctionTemplate> method = Nan::New<v8::FunctionTemplate>(callback, data, Nan::New<v8::Signature>(type));
  method->SetClassName(Nan::New(name).ToLocalChecked());
  Nan::SetPrototypeTemplate(type, name, method);
}

// A scope name from JavaScript, or the TypeError's message.
api::Result<Scope> scopeArgument(v8::Local<v8::Value> value, bool autoAllowed) {
  const char* expected = autoAllowed ? "the scope must be 'page', 'all' or 'auto'" : "the scope must be 'page' or 'all'";
  if (!value->IsString()) return api::Failure{expected};
  const api::Result<Scope> parsed = api::parseScope(*Nan::Utf8String(value));
  if (!parsed.ok() || (!autoAllowed && parsed.value() == Scope::Auto)) return api::Failure{expected};
  return parsed;
}

// How DOM classes are named: 'tag', 'markup', or absent for the model's
// names (aggregate()'s); and whether objects are apart by their
// constructor's location (`byLocation`: true, or absent for no); or the
// TypeError's message.
api::Result<queries::ClassNaming> namingArgument(v8::Local<v8::Value> value,
                                                 v8::Local<v8::Value> byLocation = Nan::Undefined()) {
  if (!byLocation->IsUndefined() && !byLocation->IsBoolean()) {
    return api::Failure{"the split by location must be true or false"};
  }
  const bool split = byLocation->IsTrue();
  if (value->IsUndefined()) return queries::ClassNaming(queries::ClassNaming::Model, split);
  const char* expected = "the DOM class naming must be 'tag' or 'markup'";
  if (!value->IsString()) return api::Failure{expected};
  const std::string text = *Nan::Utf8String(value);
  if (text == "tag") return queries::ClassNaming(queries::ClassNaming::DomTag, split);
  if (text == "markup") return queries::ClassNaming(queries::ClassNaming::DomMarkup, split);
  return api::Failure{expected};
}

api::Result<bool> booleanArgument(v8::Local<v8::Value> value, const char* name) {
  if (!value->IsBoolean()) return api::Failure{std::string(name) + " must be true or false"};
  return value->IsTrue();
}

api::Result<uint32_t> wholeNumberArgument(v8::Local<v8::Value> value, const char* expected) {
  if (!value->IsUint32()) return api::Failure{expected};
  return Nan::To<uint32_t>(value).FromJust();
}

// A node id: some producers write ids past 32 bits, up to 2^53.
api::Result<uint64_t> idArgument(v8::Local<v8::Value> value) {
  const char* expected = "the id must be a whole number from 0 to 9007199254740992";
  if (!value->IsNumber()) return api::Failure{expected};
  const double number = Nan::To<double>(value).FromJust();
  if (!(number >= 0 && number <= static_cast<double>(parser::kLargestWideNumber)) || number != std::floor(number)) {
    return api::Failure{expected};
  }
  return static_cast<uint64_t>(number);
}

struct ObjectsRequest {
  queries::ObjectOrder order = queries::ObjectOrder::RetainedSize;
  uint32_t limit = 0;
  Scope scope = Scope::Auto;
  queries::ClassNaming naming = queries::ClassNaming::Model;
};

// { sort: 'retained'|'shallow', limit, scope: 'page'|'all'|'auto', naming: 'tag'|'markup', byLocation },
// each optional, or the TypeError's message.
api::Result<ObjectsRequest> objectsRequest(v8::Local<v8::Value> value) {
  ObjectsRequest request;
  if (value->IsUndefined()) return request;
  if (!value->IsObject()) return api::Failure{"objects(): options must be an object"};
  v8::Local<v8::Object> object = value.As<v8::Object>();
  Nan::TryCatch getters;
  const v8::Local<v8::Value> sort = property(object, "sort");
  const v8::Local<v8::Value> limit = property(object, "limit");
  const v8::Local<v8::Value> scope = property(object, "scope");
  const v8::Local<v8::Value> naming = property(object, "naming");
  const v8::Local<v8::Value> byLocation = property(object, "byLocation");
  if (getters.HasCaught()) return api::Failure{"objects(): options could not be read"};
  if (!sort->IsUndefined()) {
    const std::string text = sort->IsString() ? *Nan::Utf8String(sort) : "";
    if (text != "retained" && text != "shallow") return api::Failure{"objects(): sort must be 'retained' or 'shallow'"};
    if (text == "shallow") request.order = queries::ObjectOrder::SelfSize;
  }
  if (!limit->IsUndefined()) {
    const api::Result<uint32_t> parsed =
        wholeNumberArgument(limit, "objects(): limit must be a whole number from 0 to 4294967295");
    if (!parsed.ok()) return api::Failure{parsed.message()};
    request.limit = parsed.value();
  }
  if (!scope->IsUndefined()) {
    const api::Result<Scope> parsed = scopeArgument(scope, true);
    if (!parsed.ok()) return api::Failure{parsed.message()};
    request.scope = parsed.value();
  }
  const api::Result<queries::ClassNaming> parsedNaming = namingArgument(naming, byLocation);
  if (!parsedNaming.ok()) return api::Failure{"objects(): " + parsedNaming.message()};
  request.naming = parsedNaming.value();
  return request;
}

// The JSON of a result, in valid UTF-8.
template <typename Value>
std::string validJson(const Value& value) {
  return json::toJson(value, json::Strings::ValidUtf8);
}

// Sets the JSON of a query's result, { json }, or its failure, { error }.
template <typename Query>
void answer(const Nan::FunctionCallbackInfo<v8::Value>& info, Query query) {
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    const auto result = query();
    if (!result.ok()) return api::Failure{result.message()};
    return validJson(result.value());
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : errorObject(json.message()));
}

}  // namespace

SnapshotHandle::SnapshotHandle(AddonInstance& instance) : instance_(&instance) { instance_->handles.insert(this); }

SnapshotHandle::~SnapshotHandle() {
  close();
  if (instance_ != nullptr) instance_->handles.erase(this);
}

void SnapshotHandle::close() {
  snapshot_.reset();
  if (externalBytes_ != 0 && instance_ != nullptr) Nan::AdjustExternalMemory(static_cast<int>(-externalBytes_));
  externalBytes_ = 0;
}

// The environment is going away: the collector needs no more news.
void SnapshotHandle::detach() {
  externalBytes_ = 0;
  close();
  instance_ = nullptr;
}

void SnapshotHandle::defineClass(AddonInstance& instance, v8::Local<v8::External> data) {
  v8::Local<v8::FunctionTemplate> type = Nan::New<v8::FunctionTemplate>(New, data);
  type->SetClassName(Nan::New("Snapshot").ToLocalChecked());
  type->InstanceTemplate()->SetInternalFieldCount(1);
  setMethod(type, data, "classes", Classes);
  setMethod(type, data, "detachedClasses", DetachedClasses);
  setMethod(type, data, "diff", Diff);
  setMethod(type, data, "relation", Relation);
  setMethod(type, data, "allocationSites", AllocationSites);
  setMethod(type, data, "hasPageOwnedNodes", HasPageOwnedNodes);
  setMethod(type, data, "hasDetachedness", HasDetachedness);
  setMethod(type, data, "close", Close);
  setMethod(type, data, "objects", Objects);
  setMethod(type, data, "retainers", Retainers);
  setMethod(type, data, "paths", Paths);
  setMethod(type, data, "dominators", Dominators);
  setMethod(type, data, "statistics", Statistics);
  setMethod(type, data, "grownObjects", GrownObjects);
  instance.handleTemplate.Reset(type);
  instance.handleConstructor.Reset(Nan::GetFunction(type).ToLocalChecked());
}

v8::MaybeLocal<v8::Object> SnapshotHandle::create(AddonInstance& instance,
                                                  std::unique_ptr<api::AnalysedSnapshot> snapshot) {
  v8::Local<v8::Value> token = Nan::New<v8::External>(&constructionToken);
  v8::Local<v8::Object> object;
  if (!Nan::NewInstance(Nan::New(instance.handleConstructor), 1, &token).ToLocal(&object)) return {};
  SnapshotHandle* handle = Nan::ObjectWrap::Unwrap<SnapshotHandle>(object);
  // So that a handle dropped without close() is collected soon enough.
  handle->externalBytes_ = static_cast<int64_t>(std::min<size_t>(snapshot->footprint(), INT32_MAX));
  handle->snapshot_ = std::move(snapshot);
  Nan::AdjustExternalMemory(static_cast<int>(handle->externalBytes_));
  return object;
}

NAN_METHOD(SnapshotHandle::New) {
  if (!info.IsConstructCall() || !info[0]->IsExternal() ||
      externalValue(info[0].As<v8::External>()) != &constructionToken) {
    return Nan::ThrowTypeError("ovrelin: snapshots are made by load()");
  }
  // Owned by the JavaScript object from here: deleted when it is collected.
  auto* handle = new SnapshotHandle(instanceOf(info));
  handle->Wrap(info.This());
  info.GetReturnValue().Set(info.This());
}

api::Result<SnapshotHandle*> SnapshotHandle::openReceiver(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  auto* handle = Nan::ObjectWrap::Unwrap<SnapshotHandle>(info.Holder());
  if (!handle->snapshot_) return api::Failure{"ovrelin: the snapshot is closed"};
  return handle;
}

api::AnalysedSnapshot* SnapshotHandle::snapshotOf(AddonInstance& instance, v8::Local<v8::Value> value,
                                                  const char* role) {
  if (!value->IsObject() || !Nan::New(instance.handleTemplate)->HasInstance(value)) {
    Nan::ThrowTypeError((std::string(role) + " must be a snapshot from load()").c_str());
    return nullptr;
  }
  auto* handle = Nan::ObjectWrap::Unwrap<SnapshotHandle>(value.As<v8::Object>());
  if (!handle->snapshot_) Nan::ThrowError((std::string("ovrelin: ") + role + " is closed").c_str());
  return handle->snapshot_.get();
}

api::AnalysedSnapshot* SnapshotHandle::olderSnapshot(AddonInstance& instance, v8::Local<v8::Value> value) {
  return snapshotOf(instance, value, "the older snapshot");
}

// classes(scope: 'page'|'all'|'auto', withScopeKey: boolean, naming?: 'tag'|'markup', byLocation?: boolean)
//   -> { json, scope } | { error }
NAN_METHOD(SnapshotHandle::Classes) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<Scope> scope = scopeArgument(info[0], true);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<bool> withScope = booleanArgument(info[1], "withScopeKey");
  if (!withScope.ok()) return Nan::ThrowTypeError(withScope.message().c_str());
  const api::Result<queries::ClassNaming> naming = namingArgument(info[2], info[3]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  struct Text {
    std::string json;
    Scope scope;
  };
  const api::Result<Text> text = guarded([&]() -> api::Result<Text> {
    const queries::ClassReport report = queries::classes(*handle.value()->snapshot_, scope.value(), naming.value());
    return Text{json::toJson(report, withScope.value(), json::Strings::ValidUtf8), report.scope};
  });
  if (!text.ok()) return info.GetReturnValue().Set(errorObject(text.message()));
  v8::Local<v8::Object> result = jsonObject(text.value().json);
  setProperty(result, "scope", Nan::New(scopeName(text.value().scope)).ToLocalChecked());
  info.GetReturnValue().Set(result);
}

// detachedClasses(naming?: 'tag'|'markup') -> { json } | { error }
NAN_METHOD(SnapshotHandle::DetachedClasses) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<queries::ClassNaming> naming = namingArgument(info[0]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  answer(info, [&] { return queries::detachedClasses(*handle.value()->snapshot_, naming.value()); });
}

// allocationSites(scope: 'page'|'all'|'auto', naming?: 'tag'|'markup', byLocation?: boolean) -> { json } | { error }
NAN_METHOD(SnapshotHandle::AllocationSites) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<Scope> scope = scopeArgument(info[0], true);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<queries::ClassNaming> naming = namingArgument(info[1], info[2]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  answer(info, [&] { return queries::allocationSites(*handle.value()->snapshot_, scope.value(), naming.value()); });
}

// diff(older: Snapshot, scope: 'page'|'all', objects: boolean, naming?: 'tag'|'markup', byLocation?: boolean),
//   on the newer
//   -> { json } (with "scope") | { error }
NAN_METHOD(SnapshotHandle::Diff) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  api::AnalysedSnapshot* older = olderSnapshot(instanceOf(info), info[0]);
  if (older == nullptr) return;
  const api::Result<Scope> scope = scopeArgument(info[1], false);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<bool> objects = booleanArgument(info[2], "objects");
  if (!objects.ok()) return Nan::ThrowTypeError(objects.message().c_str());
  const api::Result<queries::ClassNaming> naming = namingArgument(info[3], info[4]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    return json::toJson(queries::diffSnapshots(*older, *handle.value()->snapshot_, scope.value(), objects.value(),
                                               naming.value()),
                        json::Strings::ValidUtf8);
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : errorObject(json.message()));
}

// relation(older: Snapshot), on the newer -> { unrelated, oldIds, sharedIds, mismatchingIds }
NAN_METHOD(SnapshotHandle::Relation) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  api::AnalysedSnapshot* older = olderSnapshot(instanceOf(info), info[0]);
  if (older == nullptr) return;
  const api::Result<queries::SnapshotRelation> relation = guarded([&]() -> api::Result<queries::SnapshotRelation> {
    return queries::relateSnapshots(older->model(), handle.value()->snapshot_->model());
  });
  if (!relation.ok()) return info.GetReturnValue().Set(errorObject(relation.message()));
  v8::Local<v8::Object> result = Nan::New<v8::Object>();
  setProperty(result, "unrelated", Nan::New(relation.value().unrelated));
  setProperty(result, "oldIds", Nan::New(static_cast<double>(relation.value().oldIds)));
  setProperty(result, "sharedIds", Nan::New(static_cast<double>(relation.value().sharedIds)));
  setProperty(result, "mismatchingIds", Nan::New(static_cast<double>(relation.value().mismatchingIds)));
  info.GetReturnValue().Set(result);
}

NAN_METHOD(SnapshotHandle::HasPageOwnedNodes) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  info.GetReturnValue().Set(handle.value()->snapshot_->hasPageOwnedNodes());
}

NAN_METHOD(SnapshotHandle::HasDetachedness) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  info.GetReturnValue().Set(handle.value()->snapshot_->hasDetachedness());
}

NAN_METHOD(SnapshotHandle::Close) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  handle.value()->close();
}

// objects(className: string | null, { sort, limit, scope }) -> { json } | { error }:
// the objects of a class, or with null the largest objects of any class.
NAN_METHOD(SnapshotHandle::Objects) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  if (!info[0]->IsString() && !info[0]->IsNull()) {
    return Nan::ThrowTypeError("objects(): the class must be a string or null");
  }
  const api::Result<ObjectsRequest> request = objectsRequest(info[1]);
  if (!request.ok()) return Nan::ThrowTypeError(request.message().c_str());
  api::AnalysedSnapshot& snapshot = *handle.value()->snapshot_;
  const ObjectsRequest& asked = request.value();
  if (info[0]->IsNull()) {
    return answer(info, [&] { return queries::largestObjects(snapshot.model(), asked.limit, &snapshot.locations()); });
  }
  const Nan::Utf8String converted(info[0]);
  const std::string className(*converted, static_cast<size_t>(converted.length()));
  const Scope scope = snapshot.resolve(asked.scope);
  answer(info, [&] {
    const std::unique_ptr<snapshot::ClassKeys> keys = queries::classKeys(snapshot, asked.naming);
    return queries::objectsOfClass(snapshot.model(), className, scope, asked.order, asked.limit, keys.get(),
                                   &snapshot.locations());
  });
}

template <typename Query>
void SnapshotHandle::answerAboutObject(const Nan::FunctionCallbackInfo<v8::Value>& info, Query query) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<uint64_t> id = idArgument(info[0]);
  if (!id.ok()) return Nan::ThrowTypeError(id.message().c_str());
  const api::AnalysedSnapshot& snapshot = *handle.value()->snapshot_;
  answer(info, [&] { return query(handle.value()->snapshot_->model(), id.value(), &snapshot.locations()); });
}

// retainers(id) -> { json } | { error }
NAN_METHOD(SnapshotHandle::Retainers) { answerAboutObject(info, queries::retainersOf); }

// paths(id, more) -> { json } | { error }: the shortest path and up to `more` others.
NAN_METHOD(SnapshotHandle::Paths) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<uint64_t> id = idArgument(info[0]);
  if (!id.ok()) return Nan::ThrowTypeError(id.message().c_str());
  const api::Result<uint32_t> more = info[1]->IsUndefined()
      ? api::Result<uint32_t>(0u)
      : wholeNumberArgument(info[1], "the number of more paths must be a whole number from 0 to 4294967295");
  if (!more.ok()) return Nan::ThrowTypeError(more.message().c_str());
  api::AnalysedSnapshot& snapshot = *handle.value()->snapshot_;
  answer(info,
         [&] { return queries::retainerPaths(snapshot.model(), id.value(), more.value(), &snapshot.locations()); });
}

// dominators(id) -> { json } | { error }
NAN_METHOD(SnapshotHandle::Dominators) { answerAboutObject(info, queries::dominatorChain); }

// statistics() -> { json } | { error }
NAN_METHOD(SnapshotHandle::Statistics) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  api::AnalysedSnapshot& snapshot = *handle.value()->snapshot_;
  answer(info, [&] { return queries::heapStatistics(snapshot.model(), snapshot.record().extraNativeBytes); });
}

// grownObjects(older: Snapshot, scope: 'page'|'all', naming?: 'tag'|'markup', byLocation?: boolean), on the
//   newer -> { json } | { error }: per class, the object whose retained size grew most since `older` (matched
//   by node id; new ones by all of it).
NAN_METHOD(SnapshotHandle::GrownObjects) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  api::AnalysedSnapshot* older = olderSnapshot(instanceOf(info), info[0]);
  if (older == nullptr) return;
  const api::Result<Scope> scope = scopeArgument(info[1], false);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<queries::ClassNaming> naming = namingArgument(info[2], info[3]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  api::AnalysedSnapshot& newer = *handle.value()->snapshot_;
  answer(info, [&] { return queries::grownObjects(*older, newer, scope.value(), naming.value()); });
}

}  // namespace host
}  // namespace ovrelin
