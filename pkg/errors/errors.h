// Error values: success, or an error with a message and an optional cause.
// Nothing here throws. Asking a result for the side it does not hold (the
// value of an error, the error of a success) ends the process with a
// message, since going on would act on nothing: test ok() first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace errors {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Keeps `cause` and shows it after the own words: "own: cause".
  static Error Wrap(std::string_view own, const Error& cause);
  // For texts where the cause stands elsewhere than at the end ("... %w\nOutput: %s"):
  // `message` is the whole text, already holding the cause's message.
  static Error WithCause(std::string message, const Error& cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The failure of a platform call in its usual form: "op path: reason", the
// reason being the system's text for `errnum` in lower case.
Error SysError(std::string_view op, std::string_view path, int errnum);
// The same for calls that name two paths (rename, link): "op from to: reason".
Error SysError(std::string_view op, std::string_view from, std::string_view to, int errnum);
// The system's text for `errnum` in lower case ("no such file or directory").
std::string ErrnoText(int errnum);

namespace internal {
// Writes "errors: <access>" to standard error and aborts.
[[noreturn]] void WrongSide(const char* access);
}  // namespace internal

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() {
    if (!ok()) internal::WrongSide("value() of a result that holds an error");
    return *std::get_if<0>(&v_);
  }
  const T& value() const {
    if (!ok()) internal::WrongSide("value() of a result that holds an error");
    return *std::get_if<0>(&v_);
  }
  const Error& error() const {
    if (ok()) internal::WrongSide("error() of a result that holds a value");
    return *std::get_if<1>(&v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Success, or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    if (ok()) internal::WrongSide("error() of a success");
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() {
  return {};
}

}  // namespace errors
