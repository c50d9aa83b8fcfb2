// The JavaScript surface: aggregate(path, maxStringLength, inputFormat, verbose).
#include <nan.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "api/api.h"

namespace {

// A number argument as an unsigned 32-bit value; anything else reads as 0.
uint32_t uint32Argument(const Nan::FunctionCallbackInfo<v8::Value>& info, int position) {
  if (!info[position]->IsNumber()) return 0;
  return Nan::To<uint32_t>(info[position]).FromMaybe(0);
}

void Aggregate(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  std::string path;
  {
    Nan::HandleScope scope;
    Nan::Utf8String converted(info[0]);
    // The conversion threw: the exception reaches the caller, nothing is opened.
    if (*converted == nullptr) return;
    path.assign(*converted, static_cast<size_t>(converted.length()));
  }
  const uint32_t maxStringLength = uint32Argument(info, 1);
  const uint32_t inputFormat = uint32Argument(info, 2);
  const bool verbose = info[3]->IsTrue();

  ovrelin::api::AggregateOutcome outcome;
  // A path with a NUL byte would open a shorter path than the one given.
  if (path.find('\0') != std::string::npos) path.clear();
  try {
    outcome = ovrelin::api::aggregateSnapshotFile(path, maxStringLength, inputFormat, verbose);
  } catch (const std::bad_alloc&) {
    outcome.failed = true;
    outcome.text = "ovrelin: not enough memory to analyse the snapshot";
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.text = std::string("ovrelin: ") + error.what();
  }

  v8::MaybeLocal<v8::String> text = v8::String::NewFromUtf8(
      isolate, outcome.text.data(), v8::NewStringType::kNormal, static_cast<int>(outcome.text.size()));
  if (text.IsEmpty() || outcome.text.size() > static_cast<size_t>(v8::String::kMaxLength)) {
    const char* tooLong = "ovrelin: the report is longer than the longest JavaScript string";
    info.GetReturnValue().Set(Nan::New(tooLong).ToLocalChecked());
    return;
  }
  info.GetReturnValue().Set(text.ToLocalChecked());
}

void Initialize(v8::Local<v8::Object> exports) {
  v8::Local<v8::Context> context = Nan::GetCurrentContext();
  v8::Local<v8::Function> function = Nan::GetFunction(Nan::New<v8::FunctionTemplate>(Aggregate)).ToLocalChecked();
  v8::Local<v8::String> name =
      v8::String::NewFromUtf8(v8::Isolate::GetCurrent(), "aggregate", v8::NewStringType::kNormal, -1)
          .ToLocalChecked();
  exports->Set(context, name, function).FromMaybe(false);
}

}  // namespace

// Context-aware: the module keeps no state, so it may load in Workers.
NAN_MODULE_WORKER_ENABLED(ovrelin, Initialize)
