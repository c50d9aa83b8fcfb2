// The one dispatch of the host addon's functions: each argument read as its
// kind (./arguments.h), then for a query of the snapshot handle the
// receiver checked, the query run guarded and its result written.
#ifndef OVRELIN_HOST_DISPATCH_H_
#define OVRELIN_HOST_DISPATCH_H_

#include <nan.h>

#include <string>
#include <tuple>
#include <utility>

#include "arguments.h"
#include "js_values.h"
#include "snapshot_handle.h"

namespace ovrelin {
namespace host {

namespace internal {

template <typename Kind>
bool readArgument(const Nan::FunctionCallbackInfo<v8::Value>& info, const char* function, int position,
                  typename Kind::Value& into) {
  api::Result<typename Kind::Value> read = Kind::read(info[position], instanceOf(info));
  if (!read.ok()) {
    if (read.kind() == FailureKind::InvalidArgument) {
      throwNotAllowed(std::string(function) + "()", "argument " + std::to_string(position + 1), Kind::expected());
    } else {
      throwFailure(read.failure());
    }
    return false;
  }
  into = std::move(read.value());
  return true;
}

// A query without arguments uses none of its parameters.
template <typename... Kinds, size_t... Positions>
bool readArguments([[maybe_unused]] const Nan::FunctionCallbackInfo<v8::Value>& info,
                   [[maybe_unused]] const char* function, [[maybe_unused]] std::tuple<typename Kinds::Value...>& values,
                   std::index_sequence<Positions...>) {
  // In order, stopping at the first that is not of its kind.
  return (readArgument<Kinds>(info, function, static_cast<int>(Positions), std::get<Positions>(values)) && ...);
}

}  // namespace internal

// The arguments of a call to `function`, each of its kind; false, with an
// exception pending, at the first that is not.
template <typename... Kinds>
bool readArguments(const Nan::FunctionCallbackInfo<v8::Value>& info, const char* function,
                   std::tuple<typename Kinds::Value...>& values) {
  return internal::readArguments<Kinds...>(info, function, values, std::index_sequence_for<Kinds...>());
}

// A query of the snapshot handle, a row of the table in ./handle_queries.cc:
// its name, the kinds of its arguments, the query (`kQuery(snapshot,
// arguments...)`, an api::Result) and the writer that makes its answer of
// a result (`kWrite(value)`); a failure is answered { error, code }.
struct QueryRow {
  const char* name;
  Nan::FunctionCallback callback;
};

template <const char* kName, auto kQuery, auto kWrite, typename... Kinds>
void answerQuery(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  api::AnalysedSnapshot* snapshot = SnapshotHandle::receiverSnapshot(info);
  if (snapshot == nullptr) return;
  std::tuple<typename Kinds::Value...> values;
  if (!readArguments<Kinds...>(info, kName, values)) return;
  const auto result =
      guarded([&] { return std::apply([&](auto&... arguments) { return kQuery(*snapshot, arguments...); }, values); });
  if (!result.ok()) return info.GetReturnValue().Set(failureObject(result.failure()));
  info.GetReturnValue().Set(kWrite(result.value()));
}

// The row of a query: `kName` names a char array of static storage.
template <const char* kName, auto kQuery, auto kWrite, typename... Kinds>
constexpr QueryRow query() {
  return {kName, &answerQuery<kName, kQuery, kWrite, Kinds...>};
}

}  // namespace host
}  // namespace ovrelin

#endif  // OVRELIN_HOST_DISPATCH_H_
