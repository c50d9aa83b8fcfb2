// Results of model steps and parses. Both are heap records that the receiver
// owns; adopt them into a std::unique_ptr on the line that receives them.
#ifndef OVRELIN_COMMON_H_
#define OVRELIN_COMMON_H_

#include <memory>
#include <string>
#include <utility>

namespace ovrelin {

struct MaybeError {
  bool failed = false;
  std::string message;  // empty on success

  // Caller owns the result.
  static MaybeError* Failure(const std::string& message) {
    MaybeError* result = new MaybeError();
    result->failed = true;
    result->message = message;
    return result;
  }
  // Caller owns the result.
  static MaybeError* Success() { return new MaybeError(); }
};

template <typename T>
struct Maybe {
  bool failed = false;
  std::string message;       // empty on success
  std::unique_ptr<T> value;  // null when failed; owned when succeeded

  // Caller owns the result.
  static Maybe* Failure(const std::string& message) {
    Maybe* result = new Maybe();
    result->failed = true;
    result->message = message;
    return result;
  }
  // Caller owns the result, which takes ownership of `value`.
  static Maybe* Success(T* value) {
    Maybe* result = new Maybe();
    result->value.reset(value);
    return result;
  }
};

}  // namespace ovrelin

#endif  // OVRELIN_COMMON_H_
