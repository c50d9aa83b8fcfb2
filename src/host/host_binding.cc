// The host addon, ovrelin_host.node: the snapshot handle that the ovrelin
// command and analyze() work on, in-process.
//
//   load(path, { maxStringLength, gzip: 'auto'|true|false, verbose, compat, maxMemory, progress, threads })
//     -> { snapshot, warnings } | { error, warnings }
//   findLeaks(base, target, final | null,
//             { includeInternal, classes, minCount, failOverBytes, failOverCount })
//     -> { json } | { error }: the leak report of three (or two) snapshots
//
// `warnings`: the reader's and the model's diagnostic lines, which the host
// programs never write to the process's standard error.
//
// It throws (TypeError) only when called with the wrong types; a snapshot
// that cannot be read or analysed is an { error } with its message.
#include <nan.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/analysed_snapshot.h"
#include "js_values.h"
#include "json/json_writer.h"
#include "queries/leak_finder.h"
#include "snapshot_handle.h"

namespace ovrelin {
namespace host {

namespace {

// A whole number up to 2^53 - 1, as JavaScript holds one exactly.
bool isWholeNumber(v8::Local<v8::Value> value) {
  if (!value->IsNumber()) return false;
  const double number = Nan::To<double>(value).FromJust();
  return number >= 0 && number <= 9007199254740991.0 && number == static_cast<double>(static_cast<uint64_t>(number));
}

// The load options, or the TypeError's message. An absent option takes its default.
api::Result<api::ReadOptions> readOptions(v8::Local<v8::Value> value) {
  if (!value->IsObject()) return api::Failure{"load(): options must be an object"};
  v8::Local<v8::Object> object = value.As<v8::Object>();
  Nan::TryCatch getters;
  const v8::Local<v8::Value> maxStringLength = property(object, "maxStringLength");
  const v8::Local<v8::Value> gzip = property(object, "gzip");
  const v8::Local<v8::Value> verbose = property(object, "verbose");
  const v8::Local<v8::Value> compat = property(object, "compat");
  const v8::Local<v8::Value> maxMemory = property(object, "maxMemory");
  const v8::Local<v8::Value> progress = property(object, "progress");
  const v8::Local<v8::Value> threads = property(object, "threads");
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
  // Bytes: past 4 GiB, so a whole number up to 2^53 rather than a Uint32.
  if (!maxMemory->IsUndefined() && !isWholeNumber(maxMemory)) {
    return api::Failure{"load(): options.maxMemory must be a whole number of bytes from 0 to 2^53 - 1"};
  }
  if (!threads->IsUndefined() && !threads->IsUint32()) {
    return api::Failure{"load(): options.threads must be a whole number from 0 to 4294967295"};
  }
  api::ReadOptions options;
  if (threads->IsUint32()) options.threads = Nan::To<uint32_t>(threads).FromJust();
  if (maxStringLength->IsUint32()) options.maxStringLength = Nan::To<uint32_t>(maxStringLength).FromJust();
  if (gzip->IsBoolean()) options.gzip = gzip->IsTrue() ? api::GzipChoice::Yes : api::GzipChoice::No;
  options.verbose = verbose->IsTrue();
  options.compat = compat->IsTrue();
  if (!maxMemory->IsUndefined()) options.maxMemory = static_cast<uint64_t>(Nan::To<double>(maxMemory).FromJust());
  // The command and analyze() write to terminals.
  options.terminalSafeDiagnostics = true;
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

// The findLeaks options, or the TypeError's message; absent, undefined or
// null takes the default.
api::Result<queries::LeakOptions> leakOptions(v8::Local<v8::Value> value) {
  queries::LeakOptions options;
  if (value->IsUndefined()) return options;
  if (!value->IsObject()) return api::Failure{"findLeaks(): options must be an object"};
  v8::Local<v8::Object> object = value.As<v8::Object>();
  Nan::TryCatch getters;
  const v8::Local<v8::Value> includeInternal = property(object, "includeInternal");
  const v8::Local<v8::Value> classes = property(object, "classes");
  const v8::Local<v8::Value> minCount = property(object, "minCount");
  const v8::Local<v8::Value> failOverBytes = property(object, "failOverBytes");
  const v8::Local<v8::Value> failOverCount = property(object, "failOverCount");
  if (getters.HasCaught()) return api::Failure{"findLeaks(): options could not be read"};
  const auto absent = [](v8::Local<v8::Value> given) { return given->IsUndefined() || given->IsNull(); };
  if (!absent(includeInternal) && !includeInternal->IsBoolean()) {
    return api::Failure{"findLeaks(): options.includeInternal must be true or false"};
  }
  options.includeInternal = includeInternal->IsTrue();
  if (!absent(classes)) {
    if (!classes->IsArray()) return api::Failure{"findLeaks(): options.classes must be an array of class names"};
    v8::Local<v8::Array> names = classes.As<v8::Array>();
    for (uint32_t at = 0; at < names->Length(); ++at) {
      const v8::Local<v8::Value> name = Nan::Get(names, at).FromMaybe(v8::Local<v8::Value>(Nan::Undefined()));
      if (getters.HasCaught() || !name->IsString()) {
        return api::Failure{"findLeaks(): options.classes must be an array of class names"};
      }
      const Nan::Utf8String converted(name);
      options.classes.emplace_back(*converted, static_cast<size_t>(converted.length()));
    }
  }
  if (!absent(minCount)) {
    if (!minCount->IsUint32()) return api::Failure{"findLeaks(): options.minCount must be a whole number from 0 to 4294967295"};
    options.minGroupCount = Nan::To<uint32_t>(minCount).FromJust();
  }
  for (const auto& [given, threshold, name] : {std::tuple{failOverBytes, &options.failOverBytes, "failOverBytes"},
                                               std::tuple{failOverCount, &options.failOverCount, "failOverCount"}}) {
    if (absent(given)) continue;
    if (!isWholeNumber(given)) {
      return api::Failure{std::string("findLeaks(): options.") + name + " must be a whole number or null"};
    }
    *threshold = static_cast<uint64_t>(Nan::To<double>(given).FromJust());
  }
  return options;
}

NAN_METHOD(FindLeaks) {
  AddonInstance& instance = instanceOf(info);
  api::AnalysedSnapshot* base = SnapshotHandle::snapshotOf(instance, info[0], "the baseline snapshot");
  if (base == nullptr) return;
  api::AnalysedSnapshot* target = SnapshotHandle::snapshotOf(instance, info[1], "the target snapshot");
  if (target == nullptr) return;
  api::AnalysedSnapshot* final = nullptr;
  if (!info[2]->IsNull() && !info[2]->IsUndefined()) {
    final = SnapshotHandle::snapshotOf(instance, info[2], "the final snapshot");
    if (final == nullptr) return;
  }
  const api::Result<queries::LeakOptions> options = leakOptions(info[3]);
  if (!options.ok()) return Nan::ThrowTypeError(options.message().c_str());
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    const api::AnalysedSnapshot& last = final != nullptr ? *final : *target;
    const api::Result<queries::LeakReport> report =
        queries::findLeaks(base->model(), target->model(), final != nullptr ? &final->model() : nullptr,
                           options.value(), &last.locations());
    if (!report.ok()) return api::Failure{report.message()};
    return json::toJson(report.value(), json::Strings::ValidUtf8);
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : errorObject(json.message()));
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
  Nan::Set(exports, Nan::New("findLeaks").ToLocalChecked(),
           Nan::GetFunction(Nan::New<v8::FunctionTemplate>(FindLeaks, data)).ToLocalChecked())
      .FromMaybe(false);
}

}  // namespace

}  // namespace host
}  // namespace ovrelin

// Context-aware: each instance keeps its own state, so it loads in Workers.
NAN_MODULE_WORKER_ENABLED(ovrelin_host, ovrelin::host::Initialize)
