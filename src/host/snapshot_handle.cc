#include "snapshot_handle.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "api/json_writer.h"
#include "queries/snapshot_relation.h"
#include "js_values.h"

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
api::Result<api::ClassScope> scopeArgument(v8::Local<v8::Value> value, bool autoAllowed) {
  const char* expected = autoAllowed ? "the scope must be 'page', 'all' or 'auto'" : "the scope must be 'page' or 'all'";
  if (!value->IsString()) return api::Failure{expected};
  const api::Result<api::ClassScope> parsed = api::parseClassScope(*Nan::Utf8String(value));
  if (!parsed.ok() || (!autoAllowed && parsed.value() == api::ClassScope::Auto)) return api::Failure{expected};
  return parsed;
}

// How DOM classes are named: 'tag', 'markup', or absent for the model's
// names (aggregate()'s); or the TypeError's message.
api::Result<api::ClassNaming> namingArgument(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return api::ClassNaming::Model;
  const char* expected = "the DOM class naming must be 'tag' or 'markup'";
  if (!value->IsString()) return api::Failure{expected};
  const std::string text = *Nan::Utf8String(value);
  if (text == "tag") return api::ClassNaming::DomTag;
  if (text == "markup") return api::ClassNaming::DomMarkup;
  return api::Failure{expected};
}

api::Result<bool> booleanArgument(v8::Local<v8::Value> value, const char* name) {
  if (!value->IsBoolean()) return api::Failure{std::string(name) + " must be true or false"};
  return value->IsTrue();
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
      info[0].As<v8::External>()->Value() != &constructionToken) {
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

// classes(scope: 'page'|'all'|'auto', withScopeKey: boolean, naming?: 'tag'|'markup')
//   -> { json, scope } | { error }
NAN_METHOD(SnapshotHandle::Classes) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<api::ClassScope> scope = scopeArgument(info[0], true);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<bool> withScope = booleanArgument(info[1], "withScopeKey");
  if (!withScope.ok()) return Nan::ThrowTypeError(withScope.message().c_str());
  const api::Result<api::ClassNaming> naming = namingArgument(info[2]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  struct Text {
    std::string json;
    api::ClassScope scope;
  };
  const api::Result<Text> text = guarded([&]() -> api::Result<Text> {
    const api::ClassReport report = handle.value()->snapshot_->classes(scope.value(), naming.value());
    return Text{api::toJson(report, withScope.value(), api::Strings::ValidUtf8), report.scope};
  });
  if (!text.ok()) return info.GetReturnValue().Set(errorObject(text.message()));
  v8::Local<v8::Object> result = jsonObject(text.value().json);
  setProperty(result, "scope", Nan::New(api::classScopeName(text.value().scope)).ToLocalChecked());
  info.GetReturnValue().Set(result);
}

// detachedClasses(naming?: 'tag'|'markup') -> { json } | { error }
NAN_METHOD(SnapshotHandle::DetachedClasses) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<api::ClassNaming> naming = namingArgument(info[0]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    const api::Result<api::DetachedReport> report = handle.value()->snapshot_->detachedClasses(naming.value());
    if (!report.ok()) return api::Failure{report.message()};
    return api::toJson(report.value(), api::Strings::ValidUtf8);
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : errorObject(json.message()));
}

// allocationSites(scope: 'page'|'all'|'auto', naming?: 'tag'|'markup') -> { json } | { error }
NAN_METHOD(SnapshotHandle::AllocationSites) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  const api::Result<api::ClassScope> scope = scopeArgument(info[0], true);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<api::ClassNaming> naming = namingArgument(info[1]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    const api::Result<api::AllocationSiteReport> report =
        handle.value()->snapshot_->allocationSites(scope.value(), naming.value());
    if (!report.ok()) return api::Failure{report.message()};
    return api::toJson(report.value(), api::Strings::ValidUtf8);
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : errorObject(json.message()));
}

api::Result<SnapshotHandle*> SnapshotHandle::olderArgument(const Nan::FunctionCallbackInfo<v8::Value>& info,
                                                           bool& typeError) {
  AddonInstance& instance = instanceOf(info);
  typeError = true;
  if (!info[0]->IsObject() || !Nan::New(instance.handleTemplate)->HasInstance(info[0])) {
    return api::Failure{"the older snapshot must be a snapshot from load()"};
  }
  auto* older = Nan::ObjectWrap::Unwrap<SnapshotHandle>(info[0].As<v8::Object>());
  typeError = false;
  if (!older->snapshot_) return api::Failure{"ovrelin: the older snapshot is closed"};
  return older;
}

// diff(older: Snapshot, scope: 'page'|'all', objects: boolean, naming?: 'tag'|'markup'), on the newer
//   -> { json } (with "scope") | { error }
NAN_METHOD(SnapshotHandle::Diff) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  bool typeError = false;
  const api::Result<SnapshotHandle*> olderHandle = olderArgument(info, typeError);
  if (!olderHandle.ok()) {
    return typeError ? Nan::ThrowTypeError(olderHandle.message().c_str()) : Nan::ThrowError(olderHandle.message().c_str());
  }
  SnapshotHandle* older = olderHandle.value();
  const api::Result<api::ClassScope> scope = scopeArgument(info[1], false);
  if (!scope.ok()) return Nan::ThrowTypeError(scope.message().c_str());
  const api::Result<bool> objects = booleanArgument(info[2], "objects");
  if (!objects.ok()) return Nan::ThrowTypeError(objects.message().c_str());
  const api::Result<api::ClassNaming> naming = namingArgument(info[3]);
  if (!naming.ok()) return Nan::ThrowTypeError(naming.message().c_str());
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    return api::toJson(api::diffSnapshots(*older->snapshot_, *handle.value()->snapshot_, scope.value(), objects.value(),
                                          naming.value()),
                       api::Strings::ValidUtf8, true);
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : errorObject(json.message()));
}

// relation(older: Snapshot), on the newer -> { unrelated, oldIds, sharedIds, mismatchingIds }
NAN_METHOD(SnapshotHandle::Relation) {
  const api::Result<SnapshotHandle*> handle = openReceiver(info);
  if (!handle.ok()) return Nan::ThrowError(handle.message().c_str());
  bool typeError = false;
  const api::Result<SnapshotHandle*> older = olderArgument(info, typeError);
  if (!older.ok()) return typeError ? Nan::ThrowTypeError(older.message().c_str()) : Nan::ThrowError(older.message().c_str());
  const api::Result<queries::SnapshotRelation> relation = guarded([&]() -> api::Result<queries::SnapshotRelation> {
    return queries::relateSnapshots(older.value()->snapshot_->model(), handle.value()->snapshot_->model());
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

}  // namespace host
}  // namespace ovrelin
