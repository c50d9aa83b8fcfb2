// The host addon, ovrelin_host.node: the snapshot handle that the ovrelin
// command and analyze() work on, in-process.
//
//   load(path, { maxStringLength, gzip: 'auto'|true|false, verbose, compat, maxMemory, progress, threads,
//                indexIds })
//     -> { snapshot, warnings } | { error, code, warnings }
//   findLeaks(base, target, final | null,
//             { includeInternal, classes, failOverBytes, failOverCount })
//     -> { json } | { error, code }: the leak report of three (or two) snapshots
//
// `indexIds`: index the node ids at load, for a handle that many queries by
// id will follow (open()'s); otherwise each such query walks the nodes.
// `warnings`: the reader's and the model's diagnostic lines, which the host
// programs never write to the process's standard error.
//
// It throws (a TypeError with a code) only when called with values that
// lib/ would not pass; a snapshot that cannot be read or analysed is an
// { error, code }: its message and the code of its kind (src/failures.h).
#include <nan.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/analysed_snapshot.h"
#include "arguments.h"
#include "dispatch.h"
#include "findings/leak_finder.h"
#include "js_values.h"
#include "json/json_writer.h"
#include "snapshot_handle.h"

namespace ovrelin {
namespace host {

namespace {

// The most threads lib/options.js allows a load.
constexpr uint64_t kMostThreads = 256;

// load()'s options; an absent one keeps its default.
bool readLoadOptions(v8::Local<v8::Value> value, AddonInstance& instance, api::ReadOptions& options) {
  return OptionsReader(value, "load()", instance)
      .read<Uint32Argument>("maxStringLength", options.maxStringLength)
      .read<GzipArgument>("gzip", options.gzip)
      .read<FlagArgument>("verbose", options.verbose)
      .read<FlagArgument>("compat", options.compat)
      // Bytes: past 4 GiB, so a whole number up to 2^53 rather than a Uint32.
      .read<BytesArgument>("maxMemory", options.maxMemory)
      .read<FlagArgument>("progress", options.progress)
      .read<WholeNumberArgument<unsigned, kMostThreads>>("threads", options.threads)
      .read<FlagArgument>("indexIds", options.indexNodeIds)
      .ok();
}

NAN_METHOD(Load) {
  if (!info[0]->IsString()) return throwNotAllowed("load()", "the path", "a string");
  const Nan::Utf8String converted(info[0]);
  const std::string path(*converted, static_cast<size_t>(converted.length()));
  // A NUL byte would open a shorter path than the one given.
  if (path.empty() || path.find('\0') != std::string::npos) return throwNotAllowed("load()", "the path", "a file name");
  api::ReadOptions options;
  if (!readLoadOptions(info[1], instanceOf(info), options)) return;
  // The command and analyze() write to terminals.
  options.terminalSafeDiagnostics = true;
  options.longestAnswerText = v8::String::kMaxLength;

  std::vector<std::string> warnings;
  api::Result<std::unique_ptr<api::AnalysedSnapshot>> loaded =
      guarded([&] { return api::AnalysedSnapshot::load(path, options, warnings); });
  if (!loaded.ok()) {
    v8::Local<v8::Object> failure = failureObject(loaded.failure());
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

// The final snapshot of findLeaks(): a handle, or null (or undefined) for none.
struct FinalSnapshotArgument {
  using Value = api::AnalysedSnapshot*;
  static std::string expected() { return "a snapshot from load() or null"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance& instance) {
    if (value->IsNull() || value->IsUndefined()) return static_cast<api::AnalysedSnapshot*>(nullptr);
    return SnapshotArgument::read(value, instance);
  }
};

NAN_METHOD(FindLeaks) {
  std::tuple<api::AnalysedSnapshot*, api::AnalysedSnapshot*, api::AnalysedSnapshot*> snapshots;
  if (!readArguments<SnapshotArgument, SnapshotArgument, FinalSnapshotArgument>(info, "findLeaks", snapshots)) return;
  const auto [base, target, final] = snapshots;
  findings::LeakOptions options;
  if (!OptionsReader(info[3], "findLeaks()", instanceOf(info))
           .read<FlagArgument>("includeInternal", options.includeInternal)
           .read<NamesArgument>("classes", options.classes)
           // A threshold of null is none, as absent.
           .read<BytesArgument>("failOverBytes", options.failOverBytes)
           .read<BytesArgument>("failOverCount", options.failOverCount)
           .ok()) {
    return;
  }
  const api::Result<std::string> json = guarded([&]() -> api::Result<std::string> {
    // The findings carry the locations of the last snapshot, where they run.
    const api::AnalysedSnapshot& last = final != nullptr ? *final : *target;
    const api::Result<findings::LeakReport> report =
        findings::findLeaks(base->model(), target->model(), final != nullptr ? &final->model() : nullptr, options,
                            &last.locations(), last.answerLimits());
    if (!report.ok()) return report.failure();
    return json::toJson(report.value(), json::Strings::ValidUtf8);
  });
  info.GetReturnValue().Set(json.ok() ? jsonObject(json.value()) : failureObject(json.failure()));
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
