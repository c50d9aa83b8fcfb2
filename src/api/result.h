// The failure style of our own layers above the model and the readers: a value
// that holds either the result or the failure saying why there is none,
// with its kind from the failure table (failures.h).
#ifndef OVRELIN_API_RESULT_H_
#define OVRELIN_API_RESULT_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <variant>

#include "../failures.h"

namespace ovrelin {
namespace api {

// Why a call gave no result; a distinct type, so that Result<std::string>
// can tell a message from a value.
struct Failure {
  Failure(FailureKind kind, std::string message) : kind(kind), message(std::move(message)) {}
  // A check of the caller's arguments that failed, in its own words.
  explicit Failure(std::string message) : Failure(FailureKind::InvalidArgument, std::move(message)) {}

  // The failure of `kind`, its text from the table.
  static Failure of(FailureKind kind, std::initializer_list<std::string> arguments = {}) {
    return Failure(kind, failureText(kind, arguments));
  }

  const char* code() const { return failureCode(kind); }

  FailureKind kind;
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit on purpose
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  // Only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  // Only when !ok().
  const Failure& failure() const { return std::get<1>(state_); }
  const std::string& message() const { return failure().message; }
  FailureKind kind() const { return failure().kind; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_RESULT_H_
