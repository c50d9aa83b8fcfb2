// The kinds of values that the host addon's functions take, as arguments
// or as options. lib/ validates every value first, against its option
// table (lib/options.js); these are the contract's terse checks, with the
// table's bounds, so that a wrong value from a caller that skipped lib/
// is a TypeError and never undefined behaviour.
//
// Each kind has its C++ `Value`, `expected()` (what a value must be, for
// the message) and `read(value, instance)`: the value, or a failure of
// kind InvalidArgument (the value is not one of the kind's) or
// SnapshotClosed.
#ifndef OVRELIN_HOST_ARGUMENTS_H_
#define OVRELIN_HOST_ARGUMENTS_H_

#include <nan.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/analysed_snapshot.h"
#include "api/result.h"
#include "exclusions/named_filters.h"
#include "parser/rapidjson_saxparser.h"
#include "queries/class_queries.h"
#include "queries/query_types.h"
#include "scope.h"
#include "snapshot_handle.h"

namespace ovrelin {
namespace host {

// The failure of a value that is not one of a kind's.
inline api::Failure notAllowed() { return api::Failure(FailureKind::InvalidArgument, ""); }

// 'page', 'all' or 'auto'.
struct ScopeArgument {
  using Value = Scope;
  static std::string expected() { return "'page', 'all' or 'auto'"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// 'page' or 'all': a scope that both snapshots of a diff resolved alike.
struct ResolvedScopeArgument {
  using Value = Scope;
  static std::string expected() { return "'page' or 'all'"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

struct FlagArgument {
  using Value = bool;
  static std::string expected() { return "true or false"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// How DOM classes are named: 'tag', 'markup', or undefined for the model's
// own names (aggregate()'s).
struct NamingArgument {
  using Value = queries::ClassNaming::Dom;
  static std::string expected() { return "'tag', 'markup' or undefined"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// Whether the objects of one class name count apart by their constructor's
// location: true, false, or undefined for false.
struct LocationSplitArgument {
  using Value = bool;
  static std::string expected() { return "true, false or undefined"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// 'retained' or 'shallow'.
struct OrderArgument {
  using Value = queries::ObjectOrder;
  static std::string expected() { return "'retained' or 'shallow'"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// A class name, or null for any class.
struct ClassNameArgument {
  using Value = std::optional<std::string>;
  static std::string expected() { return "a string or null"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// A step of an object's edges as `why` prints it, or null for none: any text, as a class name is.
using StepArgument = ClassNameArgument;

// A named filter: 'detached', 'handlers', 'contexts' or 'console'.
struct FilterArgument {
  using Value = exclusions::NamedFilter;
  static std::string expected() { return "'detached', 'handlers', 'contexts' or 'console'"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// A string.
struct TextArgument {
  using Value = std::string;
  static std::string expected() { return "a string"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// A whole number from 0 to `kMost`, which JavaScript holds exactly.
template <typename T, uint64_t kMost = std::numeric_limits<T>::max()>
struct WholeNumberArgument {
  static_assert(kMost <= 9007199254740992u, "a JavaScript number holds every whole number up to 2^53 exactly");
  using Value = T;
  static std::string expected() { return "a whole number from 0 to " + std::to_string(kMost); }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&) {
    if (!value->IsNumber()) return notAllowed();
    const double number = value.As<v8::Number>()->Value();
    if (!(number >= 0 && number <= static_cast<double>(kMost)) ||
        number != static_cast<double>(static_cast<T>(number))) {
      return notAllowed();
    }
    return static_cast<T>(number);
  }
};

using Uint32Argument = WholeNumberArgument<uint32_t>;

// A number of bytes: a whole number up to 2^53 - 1.
using BytesArgument = WholeNumberArgument<uint64_t, 9007199254740991u>;

// A node id: some producers write ids past 32 bits, and the lenient reader
// keeps them up to 2^53.
using IdArgument = WholeNumberArgument<uint64_t, parser::kLargestWideNumber>;

// 'auto', true or false.
struct GzipArgument {
  using Value = api::GzipChoice;
  static std::string expected() { return "'auto', true or false"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// An array of strings.
struct NamesArgument {
  using Value = std::vector<std::string>;
  static std::string expected() { return "an array of strings"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance&);
};

// An array of node ids; undefined is none.
struct IdListArgument {
  using Value = std::vector<uint64_t>;
  static std::string expected() { return "an array of node ids (whole numbers from 0 to 2^53) or undefined"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance& instance);
};

// A snapshot handle of this instance, open.
struct SnapshotArgument {
  using Value = api::AnalysedSnapshot*;
  static std::string expected() { return "a snapshot from load()"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance& instance);
};

// An array of snapshot handles of this instance, each open.
struct SnapshotsArgument {
  using Value = std::vector<api::AnalysedSnapshot*>;
  static std::string expected() { return "an array of snapshots from load()"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance& instance);
};

// A number of bytes, or null (or undefined) for none.
struct OptionalBytesArgument {
  using Value = std::optional<uint64_t>;
  static std::string expected() { return "a whole number from 0 to 9007199254740991 or null"; }
  static api::Result<Value> read(v8::Local<v8::Value> value, AddonInstance& instance) {
    if (value->IsNull() || value->IsUndefined()) return Value();
    api::Result<uint64_t> bytes = BytesArgument::read(value, instance);
    if (!bytes.ok()) return bytes.failure();
    return Value(bytes.value());
  }
};

// Throws the TypeError (code ERR_INVALID_ARG_VALUE) of `what` (an argument
// or an option of `function`) that is not `expected`.
void throwNotAllowed(const std::string& function, const std::string& what, const std::string& expected);
// Throws the Error of `failure`, with its code.
void throwFailure(const api::Failure& failure);

// Reads an options object: each option of its kind, by name; an absent
// one (undefined or null) keeps the value it had. The first option that is
// not of its kind throws, and no more are read.
class OptionsReader {
 public:
  // Throws when `options` is no object (undefined reads as no options).
  OptionsReader(v8::Local<v8::Value> options, const char* function, AddonInstance& instance);

  template <typename Kind, typename Into>
  OptionsReader& read(const char* name, Into& into) {
    if (!ok_) return *this;
    const v8::Local<v8::Value> value = option_(name);
    if (!ok_ || value->IsUndefined() || value->IsNull()) return *this;
    api::Result<typename Kind::Value> read = Kind::read(value, instance_);
    if (!read.ok()) {
      fail_(std::string("options.") + name, Kind::expected());
    } else {
      into = static_cast<Into>(std::move(read.value()));
    }
    return *this;
  }

  // Whether every option read was of its kind; when not, a JavaScript
  // exception is pending.
  bool ok() const { return ok_; }

 private:
  v8::Local<v8::Value> option_(const char* name);
  void fail_(const std::string& what, const std::string& expected);

  const char* function_;
  AddonInstance& instance_;
  v8::Local<v8::Object> object_;
  bool ok_ = true;
};

}  // namespace host
}  // namespace ovrelin

#endif  // OVRELIN_HOST_ARGUMENTS_H_
