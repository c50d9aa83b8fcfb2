// The JavaScript surface: aggregate(path, maxStringLength, inputFormat, verbose).
//
// Built a second time with OVRELIN_HOST_BINDING for the JavaScript layer,
// which also gets analyzeSnapshot(path, maxStringLength, inputFormat,
// verbose, compat, scope): the class report with the host programs'
// choices, {"aggregate":[...],"scope":"page"|"all"}, or the failure message.
#include <nan.h>

#include <exception>
#include <new>
#include <string>

#include "api/analysed_snapshot.h"
#include "api/api.h"

namespace {

// A number argument as an unsigned 32-bit value; anything else reads as 0.
uint32_t uint32Argument(const Nan::FunctionCallbackInfo<v8::Value>& info, int position) {
  if (!info[position]->IsNumber()) return 0;
  return Nan::To<uint32_t>(info[position]).FromMaybe(0);
}

// The path argument as UTF-8. False when the conversion threw: the
// exception then reaches the caller, and nothing is opened.
bool pathArgument(const Nan::FunctionCallbackInfo<v8::Value>& info, std::string& path) {
  Nan::HandleScope scope;
  Nan::Utf8String converted(info[0]);
  if (*converted == nullptr) return false;
  path.assign(*converted, static_cast<size_t>(converted.length()));
  // A path with a NUL byte would open a shorter path than the one given.
  if (path.find('\0') != std::string::npos) path.clear();
  return true;
}

// Runs `analysis`, turning what the runtime throws into a failure text.
template <typename Analysis>
ovrelin::api::AggregateOutcome guarded(Analysis analysis) {
  ovrelin::api::AggregateOutcome outcome;
  try {
    outcome = analysis();
  } catch (const std::bad_alloc&) {
    outcome.failed = true;
    outcome.text = "ovrelin: not enough memory to analyse the snapshot";
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.text = std::string("ovrelin: ") + error.what();
  }
  return outcome;
}

void returnText(const Nan::FunctionCallbackInfo<v8::Value>& info, const std::string& text) {
  v8::MaybeLocal<v8::String> string = v8::String::NewFromUtf8(info.GetIsolate(), text.data(),
                                                              v8::NewStringType::kNormal, static_cast<int>(text.size()));
  if (string.IsEmpty() || text.size() > static_cast<size_t>(v8::String::kMaxLength)) {
    const char* tooLong = "ovrelin: the report is longer than the longest JavaScript string";
    info.GetReturnValue().Set(Nan::New(tooLong).ToLocalChecked());
    return;
  }
  info.GetReturnValue().Set(string.ToLocalChecked());
}

void Aggregate(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  std::string path;
  if (!pathArgument(info, path)) return;
  const uint32_t maxStringLength = uint32Argument(info, 1);
  const uint32_t inputFormat = uint32Argument(info, 2);
  const bool verbose = info[3]->IsTrue();
  returnText(info, guarded([&] {
               return ovrelin::api::aggregateSnapshotFile(path, maxStringLength, inputFormat, verbose);
             }).text);
}

#ifdef OVRELIN_HOST_BINDING
void AnalyzeSnapshot(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  std::string path;
  if (!pathArgument(info, path)) return;
  ovrelin::api::ReadOptions options;
  options.maxStringLength = uint32Argument(info, 1);
  options.gzip = uint32Argument(info, 2) == ovrelin::api::kGzipInputFormat;
  options.verbose = info[3]->IsTrue();
  options.compat = info[4]->IsTrue();
  ovrelin::api::ClassScope scope = ovrelin::api::ClassScope::Auto;
  if (info[5]->IsString()) ovrelin::api::parseClassScope(*Nan::Utf8String(info[5]), scope);
  returnText(info, guarded([&] {
               ovrelin::api::AggregateOutcome outcome;
               std::unique_ptr<ovrelin::api::AnalysedSnapshot> analysed =
                   ovrelin::api::AnalysedSnapshot::load(path, options, outcome.text);
               if (!analysed) {
                 outcome.failed = true;
                 return outcome;
               }
               outcome.text = ovrelin::api::serializeScopedReport(*analysed, analysed->applyScope(scope));
               return outcome;
             }).text);
}
#endif

void setFunction(v8::Local<v8::Object> exports, const char* name, Nan::FunctionCallback callback) {
  v8::Local<v8::Context> context = Nan::GetCurrentContext();
  v8::Local<v8::Function> function = Nan::GetFunction(Nan::New<v8::FunctionTemplate>(callback)).ToLocalChecked();
  v8::Local<v8::String> key =
      v8::String::NewFromUtf8(v8::Isolate::GetCurrent(), name, v8::NewStringType::kNormal, -1).ToLocalChecked();
  exports->Set(context, key, function).FromMaybe(false);
}

void Initialize(v8::Local<v8::Object> exports) {
  setFunction(exports, "aggregate", Aggregate);
#ifdef OVRELIN_HOST_BINDING
  setFunction(exports, "analyzeSnapshot", AnalyzeSnapshot);
#endif
}

}  // namespace

// Context-aware: the module keeps no state, so it may load in Workers.
NAN_MODULE_WORKER_ENABLED(ovrelin, Initialize)
