// The failure style of our own layers above the specified core: a value
// that holds either the result or the message saying why there is none.
#ifndef OVRELIN_API_RESULT_H_
#define OVRELIN_API_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace ovrelin {
namespace api {

// Why a call gave no result; a distinct type, so that Result<std::string>
// can tell a message from a value.
struct Failure {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  // Only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  // Only when !ok().
  const std::string& message() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace api
}  // namespace ovrelin

#endif  // OVRELIN_API_RESULT_H_
