/*
 * Builds the plain objects and arrays that the addon returns, filled through setProperty(), with a
 * report that cannot become a V8 string answered by a failureObject() instead.
 */
#include "js_values.h"

namespace ovrelin {
namespace host {

void setProperty(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value) {
  Nan::Set(object, Nan::New(key).ToLocalChecked(), value).FromMaybe(false);
}

v8::Local<v8::Value> property(v8::Local<v8::Object> object, const char* name) {
  return Nan::Get(object, Nan::New(name).ToLocalChecked()).FromMaybe(v8::Local<v8::Value>(Nan::Undefined()));
}

v8::Local<v8::Object> failureObject(const api::Failure& failure) {
  v8::Local<v8::Object> result = Nan::New<v8::Object>();
  v8::Local<v8::String> text;
  // Nan::New gives an empty handle when V8 cannot make the string; the short fixed text keeps
  // `error` a string even then.
  if (!Nan::New(failure.message).ToLocal(&text))
    text = Nan::New("ovrelin: the message cannot be shown").ToLocalChecked();
  setProperty(result, "error", text);
  setProperty(result, "code", Nan::New(failure.code()).ToLocalChecked());
  return result;
}

v8::Local<v8::Object> jsonObject(const std::string& json) {
  v8::Local<v8::String> text;
  // The limit counts UTF-16 units and size() counts bytes, but a unit takes at least one byte, so
  // a text within the limit in bytes also fits in units.
  if (json.size() > static_cast<size_t>(v8::String::kMaxLength) || !Nan::New(json).ToLocal(&text)) {
    return failureObject(api::Failure::of(FailureKind::ReportTooLong));
  }
  v8::Local<v8::Object> result = Nan::New<v8::Object>();
  setProperty(result, "json", text);
  return result;
}

v8::Local<v8::Array> stringArray(const std::vector<std::string>& texts) {
  v8::Local<v8::Array> array = Nan::New<v8::Array>();
  uint32_t at = 0;
  for (const std::string& text : texts) {
    v8::Local<v8::String> value;
    // `at` advances only when a string is stored, so the array has no holes: of three texts whose
    // second fails, the others land at 0 and 1.
    if (Nan::New(text).ToLocal(&value)) Nan::Set(array, at++, value).FromMaybe(false);
  }
  return array;
}

}  // namespace host
}  // namespace ovrelin
