// The host addon, ovrelin_host.node: the snapshot handle that the ovrelin
// command and analyze() work on, in-process.
//
//   load(path, { maxStringLength, gzip: 'auto'|true|false, verbose, compat, progress })
//     -> { snapshot, warnings } | { error, warnings }
//
// `warnings`: the reader's and the model's diagnostic lines, which the host
// programs never write to the process's standard error.
//
// It throws (TypeError) only when called with the wrong types; a snapshot
// that cannot be read or analysed is an { error } with its message.
#include <nan.h>

#include <string>
#include <vector>

#include "api/analysed_snapshot.h"
#include "js_values.h"
#include "snapshot_handle.h"

namespace ovrelin {
namespace host {

namespace {

// options[name], or undefined when the object has no such property.
v8::Local<v8::Value> option(v8::Local<v8::Object> options, const char* name) {
  return Nan::Get(options, Nan::New(name).ToLocalChecked()).FromMaybe(v8::Local<v8::Value>(Nan::Undefined()));
}

// The load options, or the TypeError's message. An absent option takes its default.
api::Result<api::ReadOptions> readOptions(v8::Local<v8::Value> value) {
  if (!value->IsObject()) return api::Failure{"load(): options must be an object"};
  v8::Local<v8::Object> object = value.As<v8::Object>();
  Nan::TryCatch getters;
  const v8::Local<v8::Value> maxStringLength = option(object, "maxStringLength");
  const v8::Local<v8::Value> gzip = option(object, "gzip");
  const v8::Local<v8::Value> verbose = option(object, "verbose");
  const v8::Local<v8::Value> compat = option(object, "compat");
  const v8::Local<v8::Value> progress = option(object, "progress");
  if (getters.HasCaught()) return api::Failure{"load(): options could not be read"};
  if (!maxStringLength->IsUndefined() && !maxStringLength->IsUint32()) {
    return api::Failure{"load(): options.maxStringLength must be a whole number from 0 to 4294967295"};
  }
  const bool gzipAuto = gzip->IsString() && std::string(*Nan::Utf8String(gzip)) == "auto";
  if (!gzip->IsUndefined() && !gzip->IsBoolean() && !gzipAuto) {
    return api::Failure{"load(): options.gzip must be 'auto', true or false"};
  }
  if ((!verbose->IsUndefined() && !verbose->IsBoolean()) || (!compat->IsUndefined() && !compat->IsBoolean()) ||
      (!progress->IsUndefined() && !progress->IsBoolean())) {
    return api::Failure{"load(): options.verbose, options.compat and options.progress must be true or false"};
  }
  api::ReadOptions options;
  if (maxStringLength->IsUint32()) options.maxStringLength = Nan::To<uint32_t>(maxStringLength).FromJust();
  if (gzip->IsBoolean()) options.gzip = gzip->IsTrue() ? api::GzipChoice::Yes : api::GzipChoice::No;
  options.verbose = verbose->IsTrue();
  options.compat = compat->IsTrue();
  options.progress = progress->IsTrue();
  return options;
}

NAN_METHOD(Load) {
  if (!info[0]->IsString()) return Nan::ThrowTypeError("load(): the path must be a string");
  const Nan::Utf8String converted(info[0]);
  const std::string path(*converted, static_cast<size_t>(converted.length()));
  // A NUL byte would open a shorter path than the one given.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Nan::ThrowTypeError("load(): the path must be a file name");
  }
  const api::Result<api::ReadOptions> options = readOptions(info[1]);
  if (!options.ok()) return Nan::ThrowTypeError(options.message().c_str());

  std::vector<std::string> warnings;
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded =
      guarded([&] { return api::AnalysedSnapshot::load(path, options.value(), warnings); });
  if (!loaded.ok()) {
    v8::Local<v8::Object> failure = errorObject(loaded.message());
    setProperty(failure, "warnings", stringArray(warnings));
    return info.GetReturnValue().Set(failure);
  }
  v8::Local<v8::Object> handle;
  if (!SnapshotHandle::create(instanceOf(info), std::move(loaded.value())).ToLocal(&handle)) return;
  v8::Local<v8::Object> result = Nan::New<v8::Object>();
  setProperty(result, "snapshot", handle);
  setProperty(result, "warnings", stringArray(warnings));
  info.GetReturnValue().Set(result);
}

// Runs when this instance's environment (the main thread's or a Worker's)
// goes away: models that no one closed are released.
void releaseInstance(void* data) {
  auto* instance = static_cast<AddonInstance*>(data);
  for (SnapshotHandle* handle : instance->handles) handle->detach();
  instance->handleTemplate.Reset();
  instance->handleConstructor.Reset();
  delete instance;
}

void Initialize(v8::Local<v8::Object> exports) {
  auto* instance = new AddonInstance();
  node::AddEnvironmentCleanupHook(v8::Isolate::GetCurrent(), releaseInstance, instance);
  v8::Local<v8::External> data = Nan::New<v8::External>(instance);
  SnapshotHandle::defineClass(*instance, data);
  Nan::Set(exports, Nan::New("load").ToLocalChecked(),
           Nan::GetFunction(Nan::New<v8::FunctionTemplate>(Load, data)).ToLocalChecked())
      .FromMaybe(false);
}

}  // namespace

}  // namespace host
}  // namespace ovrelin

// Context-aware: each instance keeps its own state, so it loads in Workers.
NAN_MODULE_WORKER_ENABLED(ovrelin_host, ovrelin::host::Initialize)
