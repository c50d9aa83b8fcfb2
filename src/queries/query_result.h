// The result of a query: a value, or the message saying why there is none.
#ifndef OVRELIN_QUERIES_QUERY_RESULT_H_
#define OVRELIN_QUERIES_QUERY_RESULT_H_

#include <optional>
#include <string>
#include <utility>

namespace ovrelin {
namespace queries {

template <typename T>
class QueryResult {
 public:
  static QueryResult success(T value) {
    QueryResult result;
    result.value_ = std::move(value);
    return result;
  }
  static QueryResult failure(std::string message) {
    QueryResult result;
    result.message_ = std::move(message);
    return result;
  }

  bool ok() const { return value_.has_value(); }
  // Only when ok().
  const T& value() const { return *value_; }
  // Empty when ok().
  const std::string& message() const { return message_; }

 private:
  QueryResult() = default;

  std::optional<T> value_;
  std::string message_;
};

}  // namespace queries
}  // namespace ovrelin

#endif  // OVRELIN_QUERIES_QUERY_RESULT_H_
