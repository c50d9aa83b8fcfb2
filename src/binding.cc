// The JavaScript surface: aggregate(path, maxStringLength, inputFormat, verbose).
// The host programs' surface is the other addon, src/host/.
#include <nan.h>

#include <exception>
#include <new>
#include <string>

#include "api/api.h"
#include "failures.h"

namespace {

// A number argument as an unsigned 32-bit value; anything else reads as 0.
uint32_t uint32Argument(const Nan::FunctionCallbackInfo<v8::Value>& info, int position) {
  if (!info[position]->IsNumber()) return 0;
  return Nan::To<uint32_t>(info[position]).FromMaybe(0);
}

// The path argument as UTF-8. A failure when the conversion threw: the
// exception then reaches the caller, and nothing is opened.
ovrelin::api::Result<std::string> pathArgument(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  Nan::HandleScope scope;
  Nan::Utf8String converted(info[0]);
  if (*converted == nullptr) return ovrelin::api::Failure{"the path is no string"};
  std::string path(*converted, static_cast<size_t>(converted.length()));
  // A path with a NUL byte would open a shorter path than the one given.
  if (path.find('\0') != std::string::npos) path.clear();
  return path;
}

// The report or the failure message of one call; what the runtime throws
// becomes a failure message.
std::string aggregateText(const std::string& path, uint32_t maxStringLength, uint32_t inputFormat, bool verbose) {
  try {
    ovrelin::api::Result<std::string> report =
        ovrelin::api::aggregateSnapshotFile(path, maxStringLength, inputFormat, verbose);
    return report.ok() ? std::move(report.value()) : report.message();
  } catch (const std::bad_alloc&) {
    return ovrelin::failureText(ovrelin::FailureKind::OutOfMemory);
  } catch (const std::exception& error) {
    return std::string("ovrelin: ") + error.what();
  }
}

void returnText(const Nan::FunctionCallbackInfo<v8::Value>& info, const std::string& text) {
  v8::MaybeLocal<v8::String> string = v8::String::NewFromUtf8(
      info.GetIsolate(), text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()));
  if (string.IsEmpty() || text.size() > static_cast<size_t>(v8::String::kMaxLength)) {
    info.GetReturnValue().Set(Nan::New(ovrelin::failureText(ovrelin::FailureKind::ReportTooLong)).ToLocalChecked());
    return;
  }
  info.GetReturnValue().Set(string.ToLocalChecked());
}

void Aggregate(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  const ovrelin::api::Result<std::string> path = pathArgument(info);
  if (!path.ok()) return;
  const uint32_t maxStringLength = uint32Argument(info, 1);
  const uint32_t inputFormat = uint32Argument(info, 2);
  const bool verbose = info[3]->IsTrue();
  returnText(info, aggregateText(path.value(), maxStringLength, inputFormat, verbose));
}

void setFunction(v8::Local<v8::Object> exports, const char* name, Nan::FunctionCallback callback) {
  v8::Local<v8::Context> context = Nan::GetCurrentContext();
  v8::Local<v8::Function> function = Nan::GetFunction(Nan::New<v8::FunctionTemplate>(callback)).ToLocalChecked();
  v8::Local<v8::String> key =
      v8::String::NewFromUtf8(v8::Isolate::GetCurrent(), name, v8::NewStringType::kNormal, -1).ToLocalChecked();
  exports->Set(context, key, function).FromMaybe(false);
}

void Initialize(v8::Local<v8::Object> exports) { setFunction(exports, "aggregate", Aggregate); }

}  // namespace

// Context-aware: the module keeps no state, so it may load in Workers.
NAN_MODULE_WORKER_ENABLED(ovrelin, Initialize)
