/*
 * Ties the life of an analysed snapshot to a JavaScript object. defineClass() must run first: it
 * builds the constructor of one addon instance, with the query rows and close() on its prototype.
 * create() then calls that constructor with a private token and moves the snapshot into the new
 * handle. Each handle enters itself in its instance's set, and close() gives back the memory that
 * create() reported to V8.
 */
#include "snapshot_handle.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "arguments.h"
#include "handle_queries.h"

namespace ovrelin {
namespace host {

namespace {

// Passed by create() to the constructor, so that JavaScript cannot make
// empty handles with `new`.
int constructionToken;

void setMethod(v8::Local<v8::FunctionTemplate> type, v8::Local<v8::External> data, const char* name,
               Nan::FunctionCallback callback) {
  // The signature makes V8 refuse receivers that are not handles.
  v8::Local<v8::FunctionTemplate> method =
      Nan::New<v8::FunctionTemplate>(callback, data, Nan::New<v8::Signature>(type));
  method->SetClassName(Nan::New(name).ToLocalChecked());
  Nan::SetPrototypeTemplate(type, name, method);
}

}  // namespace

SnapshotHandle::SnapshotHandle(AddonInstance& instance) : instance_(&instance) { instance_->handles.insert(this); }

// A handle may be collected after detach(); instance_ is null then, and the set it was in must not
// be touched.
SnapshotHandle::~SnapshotHandle() {
  close();
  if (instance_ != nullptr) instance_->handles.erase(this);
}

// May run again, as from the destructor after a JavaScript close(): by then the pointer is empty
// and the count 0, so V8 is not told twice.
void SnapshotHandle::close() {
  snapshot_.reset();
  if (externalBytes_ != 0 && instance_ != nullptr) Nan::AdjustExternalMemory(static_cast<int>(-externalBytes_));
  externalBytes_ = 0;
}

// The environment is going away: the collector needs no more news.
void SnapshotHandle::detach() {
  // Zeroed before close(), which would otherwise still call AdjustExternalMemory, since instance_
  // is not null yet.
  externalBytes_ = 0;
  close();
  // The handle does not erase itself from the set here, because releaseInstance() is iterating
  // over it.
  instance_ = nullptr;
}

void SnapshotHandle::defineClass(AddonInstance& instance, v8::Local<v8::External> data) {
  v8::Local<v8::FunctionTemplate> type = Nan::New<v8::FunctionTemplate>(New, data);
  type->SetClassName(Nan::New("Snapshot").ToLocalChecked());
  // ObjectWrap keeps its C++ pointer in this internal field; Wrap() needs it to exist.
  type->InstanceTemplate()->SetInternalFieldCount(1);
  for (const QueryRow& query : handleQueries()) setMethod(type, data, query.name, query.callback);
  setMethod(type, data, "close", Close);
  instance.handleTemplate.Reset(type);
  // Made last: a V8 template should not change once a function was instantiated from it.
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
  // Nan takes an int, hence the cap: a footprint of 3 GiB is reported as 2147483647, and close()
  // subtracts that same stored number.
  Nan::AdjustExternalMemory(static_cast<int>(handle->externalBytes_));
  return object;
}

NAN_METHOD(SnapshotHandle::New) {
  if (!info.IsConstructCall() || !info[0]->IsExternal() ||
      externalValue(info[0].As<v8::External>()) != &constructionToken) {
    return throwFailure(api::Failure("ovrelin: snapshots are made by load()"));
  }
  // Owned by the JavaScript object from here: deleted when it is collected.
  auto* handle = new SnapshotHandle(instanceOf(info));
  handle->Wrap(info.This());
  info.GetReturnValue().Set(info.This());
}

// The pointer is borrowed: close() deletes the snapshot behind it.
api::AnalysedSnapshot* SnapshotHandle::snapshotOf(v8::Local<v8::Object> handle) {
  return Nan::ObjectWrap::Unwrap<SnapshotHandle>(handle)->snapshot_.get();
}

api::AnalysedSnapshot* SnapshotHandle::receiverSnapshot(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  api::AnalysedSnapshot* snapshot = snapshotOf(info.Holder());
  if (snapshot == nullptr) throwFailure(api::Failure::of(FailureKind::SnapshotClosed, {"the snapshot"}));
  return snapshot;
}

NAN_METHOD(SnapshotHandle::Close) {
  // A second close() from JavaScript therefore throws, although the C++ close() can be repeated.
  if (receiverSnapshot(info) == nullptr) return;
  Nan::ObjectWrap::Unwrap<SnapshotHandle>(info.Holder())->close();
}

}  // namespace host
}  // namespace ovrelin
