/*
 * Turns the JavaScript values a caller passes into C++ values, one static read() per kind, and
 * turns failures into JavaScript exceptions. A read() reports a wrong value as a failure with an
 * empty message, because only its caller knows which argument or option was being read; that
 * caller adds the name and the kind's expected() text through throwNotAllowed(). List kinds run
 * the check of their element on each entry and stop at the first that fails. OptionsReader applies
 * the same kinds to the properties of an object, and its ok_ flag stops further reads once an
 * exception is pending.
 */
#include "arguments.h"

#include "js_values.h"

namespace ovrelin {
namespace host {

namespace {

// The text of a string value; only for values that are strings.
std::string textOf(v8::Local<v8::Value> value) {
  const Nan::Utf8String converted(value);
  // The explicit length keeps text after an embedded NUL, which a plain C string would cut off.
  return std::string(*converted, static_cast<size_t>(converted.length()));
}

}  // namespace

api::Result<Scope> ScopeArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (!value->IsString()) return notAllowed();
  const std::optional<Scope> scope = scopeNamed(textOf(value));
  if (!scope) return notAllowed();
  return *scope;
}

api::Result<Scope> ResolvedScopeArgument::read(v8::Local<v8::Value> value, AddonInstance& instance) {
  // Every word is parsed by the wider kind first, so 'auto' is refused here with the same failure
  // as an unknown word.
  const api::Result<Scope> scope = ScopeArgument::read(value, instance);
  if (!scope.ok() || scope.value() == Scope::Auto) return notAllowed();
  return scope;
}

api::Result<bool> FlagArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  // No coercion: 0, 1 and "true" are refused, not read as flags.
  if (!value->IsBoolean()) return notAllowed();
  return value->IsTrue();
}

api::Result<queries::ClassNaming::Dom> NamingArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (value->IsUndefined()) return queries::ClassNaming::Model;
  if (!value->IsString()) return notAllowed();
  const std::string text = textOf(value);
  if (text == "tag") return queries::ClassNaming::DomTag;
  if (text == "markup") return queries::ClassNaming::DomMarkup;
  return notAllowed();
}

api::Result<bool> LocationSplitArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (value->IsUndefined()) return false;
  if (!value->IsBoolean()) return notAllowed();
  return value->IsTrue();
}

api::Result<queries::ObjectOrder> OrderArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (!value->IsString()) return notAllowed();
  const std::string text = textOf(value);
  if (text == "retained") return queries::ObjectOrder::RetainedSize;
  if (text == "shallow") return queries::ObjectOrder::SelfSize;
  return notAllowed();
}

api::Result<exclusions::NamedFilter> FilterArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (!value->IsString()) return notAllowed();
  const std::optional<exclusions::NamedFilter> filter = exclusions::namedFilter(textOf(value));
  if (!filter) return notAllowed();
  return *filter;
}

api::Result<std::optional<std::string>> ClassNameArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  // Null succeeds with an empty optional, while undefined, as from a missing argument, falls
  // through to the refusal below.
  if (value->IsNull()) return std::optional<std::string>();
  if (!value->IsString()) return notAllowed();
  return std::optional<std::string>(textOf(value));
}

api::Result<api::GzipChoice> GzipArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (value->IsBoolean()) return value->IsTrue() ? api::GzipChoice::Yes : api::GzipChoice::No;
  if (value->IsString() && textOf(value) == "auto") return api::GzipChoice::Auto;
  return notAllowed();
}

api::Result<std::string> TextArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (!value->IsString()) return notAllowed();
  return textOf(value);
}

api::Result<std::vector<std::string>> NamesArgument::read(v8::Local<v8::Value> value, AddonInstance&) {
  if (!value->IsArray()) return notAllowed();
  const v8::Local<v8::Array> array = value.As<v8::Array>();
  std::vector<std::string> names;
  for (uint32_t at = 0; at < array->Length(); ++at) {
    v8::Local<v8::Value> name;
    // A hole in the array ordinarily reads as undefined, so it is refused like any other entry
    // that is not a string.
    if (!Nan::Get(array, at).ToLocal(&name) || !name->IsString()) return notAllowed();
    names.push_back(textOf(name));
  }
  return names;
}

api::Result<std::vector<uint64_t>> IdListArgument::read(v8::Local<v8::Value> value, AddonInstance& instance) {
  if (value->IsUndefined()) return std::vector<uint64_t>();
  if (!value->IsArray()) return notAllowed();
  const v8::Local<v8::Array> array = value.As<v8::Array>();
  std::vector<uint64_t> ids;
  ids.reserve(array->Length());
  for (uint32_t at = 0; at < array->Length(); ++at) {
    v8::Local<v8::Value> id;
    if (!Nan::Get(array, at).ToLocal(&id)) return notAllowed();
    // For [5, 1.5], 5 is kept, then 1.5 truncates to 1, differs from itself and fails the whole
    // list; no partial list is returned.
    api::Result<uint64_t> read = IdArgument::read(id, instance);
    if (!read.ok()) return read.failure();
    ids.push_back(read.value());
  }
  return ids;
}

api::Result<api::AnalysedSnapshot*> SnapshotArgument::read(v8::Local<v8::Value> value, AddonInstance& instance) {
  // The template belongs to this addon instance, so an object not made from it is refused before
  // the cast and the unwrapping below.
  if (!value->IsObject() || !Nan::New(instance.handleTemplate)->HasInstance(value)) return notAllowed();
  api::AnalysedSnapshot* snapshot = SnapshotHandle::snapshotOf(value.As<v8::Object>());
  // A handle of the right type without a snapshot gets its own kind of failure, so that
  // readArgument() throws this message and not the one about the expected type.
  if (snapshot == nullptr) return api::Failure::of(FailureKind::SnapshotClosed, {"the snapshot"});
  return snapshot;
}

api::Result<std::vector<api::AnalysedSnapshot*>> SnapshotsArgument::read(v8::Local<v8::Value> value,
                                                                         AddonInstance& instance) {
  if (!value->IsArray()) return notAllowed();
  const v8::Local<v8::Array> array = value.As<v8::Array>();
  std::vector<api::AnalysedSnapshot*> snapshots;
  for (uint32_t at = 0; at < array->Length(); ++at) {
    v8::Local<v8::Value> handle;
    if (!Nan::Get(array, at).ToLocal(&handle)) return notAllowed();
    api::Result<api::AnalysedSnapshot*> snapshot = SnapshotArgument::read(handle, instance);
    // The element's failure passes on unchanged, so one closed handle makes the whole array
    // SnapshotClosed.
    if (!snapshot.ok()) return snapshot.failure();
    snapshots.push_back(snapshot.value());
  }
  return snapshots;
}

void throwFailure(const api::Failure& failure) {
  const bool misuse = failure.kind == FailureKind::InvalidArgument;
  v8::Local<v8::Value> error = misuse ? Nan::TypeError(failure.message.c_str()) : Nan::Error(failure.message.c_str());
  // The code is set before the throw, so whoever catches the error can already read it.
  setProperty(error.As<v8::Object>(), "code", Nan::New(failure.code()).ToLocalChecked());
  Nan::ThrowError(error);
}

void throwNotAllowed(const std::string& function, const std::string& what, const std::string& expected) {
  // For example, "classes()", "argument 1" and "true or false" give "classes(): argument 1 must be
  // true or false".
  throwFailure(api::Failure(FailureKind::InvalidArgument, function + ": " + what + " must be " + expected));
}

OptionsReader::OptionsReader(v8::Local<v8::Value> options, const char* function, AddonInstance& instance)
    : function_(function), instance_(instance) {
  if (options->IsUndefined()) {
    // An empty object lets later reads run as usual, find nothing and leave the defaults.
    object_ = Nan::New<v8::Object>();
  } else if (options->IsObject()) {
    object_ = options.As<v8::Object>();
  } else {
    // Null ends up here too. object_ stays an empty handle, which read() never touches because it
    // tests ok_ first.
    fail_("options", "an object");
  }
}

v8::Local<v8::Value> OptionsReader::option_(const char* name) {
  v8::Local<v8::Value> value;
  // A getter that throws leaves its exception pending.
  if (!Nan::Get(object_, Nan::New(name).ToLocalChecked()).ToLocal(&value)) {
    // Only the flag is set, as the getter's own exception is the one to surface; read() tests ok_
    // again after this call for that reason.
    ok_ = false;
    return Nan::Undefined();
  }
  return value;
}

void OptionsReader::fail_(const std::string& what, const std::string& expected) {
  ok_ = false;
  throwNotAllowed(function_, what, expected);
}

}  // namespace host
}  // namespace ovrelin
