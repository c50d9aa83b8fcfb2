// What the host addon hands to JavaScript: its result objects, and the
// guard that turns what the runtime throws into a failure message.
#ifndef OVRELIN_HOST_JS_VALUES_H_
#define OVRELIN_HOST_JS_VALUES_H_

#include <nan.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "api/result.h"

namespace ovrelin {
namespace host {

// { error: message, code }, the code of the failure's kind.
v8::Local<v8::Object> failureObject(const api::Failure& failure);
// { json: text }, or { error, code } when the text is too long for a JavaScript string.
v8::Local<v8::Object> jsonObject(const std::string& json);
// object[name], or undefined when the object has no such property.
v8::Local<v8::Value> property(v8::Local<v8::Object> object, const char* name);
// The texts as an array of strings; one that cannot be a string is left out.
v8::Local<v8::Array> stringArray(const std::vector<std::string>& texts);
// Sets object[key] = value.
void setProperty(v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value);

// The pointer an External holds. V8 with external pointer tags (Node 26)
// reads it with the tag that Nan::New<v8::External> gave it.
inline void* externalValue(v8::Local<v8::External> external) {
#ifdef V8_EXTERNAL_POINTER_TAG_COUNT
  return external->Value(v8::kExternalPointerTypeTagDefault);
#else
  return external->Value();
#endif
}

// Runs `query`; std::bad_alloc and other runtime exceptions become a
// failure, so that no C++ exception reaches JavaScript.
template <typename Query>
auto guarded(Query query) -> decltype(query()) {
  try {
    return query();
  } catch (const std::bad_alloc&) {
    return api::Failure::of(FailureKind::OutOfMemory);
  } catch (const std::exception& error) {
    // A vector past its largest size, a thread the system would not start.
    return api::Failure(FailureKind::OutOfMemory, std::string("ovrelin: ") + error.what());
  }
}

}  // namespace host
}  // namespace ovrelin

#endif  // OVRELIN_HOST_JS_VALUES_H_
