// Error values: success, or an error with a kind, a message and an optional
// cause. Nothing here throws. Asking a result for the side it does not hold (the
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

// What went wrong, for a caller deciding what to do next (try again, give
// up); the message is for people and is never matched. A closed set.
enum class Kind {
  kOther,      // nothing a caller acts on: the failure stands
  kTransport,  // the connection failed or broke: reset, closed early, unreachable
  kRefused,    // the peer answered and said no: a 4xx or 5xx status, a certificate
  kNotFound,   // what was named does not exist
  kBusy,       // in use for now: may work when tried again later
  kStopped,    // a stop was asked for (SIGHUP, SIGINT, SIGTERM)
  kTimedOut,   // a time limit ran out
};

// The kind's name as tests and logs show it ("busy", "timed out").
const char* KindName(Kind kind);

class Error {
 public:
  explicit Error(std::string message, Kind kind = Kind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // Keeps `cause` and shows it after the own words: "own: cause". The
  // wrapper is of its cause's kind.
  static Error Wrap(std::string_view own, const Error& cause);
  // For texts where the cause stands elsewhere than at the end ("... %w\nOutput: %s"):
  // `message` is the whole text, already holding the cause's message.
  static Error WithCause(std::string message, const Error& cause);

  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  Kind kind_;
  std::shared_ptr<const Error> cause_;
};

// The failure of a platform call in its usual form: "op path: reason", the
// reason being the system's text for `errnum` in lower case. Its kind
// follows `errnum` (KindOfErrno).
Error SysError(std::string_view op, std::string_view path, int errnum);
// The same for calls that name two paths (rename, link): "op from to: reason".
Error SysError(std::string_view op, std::string_view from, std::string_view to, int errnum);
// The system's text for `errnum` in lower case ("no such file or directory").
std::string ErrnoText(int errnum);
// The kind of a failure that `errnum` reports: ENOENT not found, EBUSY busy,
// ETIMEDOUT timed out, ECONNRESET, ECONNREFUSED and EPIPE transport, and
// every other number kOther.
Kind KindOfErrno(int errnum);

namespace internal {
// Writes "errors: <access>" to standard error, with the message of the error
// held (`held`, when there is one) after it, and aborts.
[[noreturn]] void WrongSide(const char* access, const Error* held = nullptr);
}  // namespace internal

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() {
    if (!ok()) internal::WrongSide("value() of a result that holds an error", &error());
    return *std::get_if<0>(&v_);
  }
  const T& value() const {
    if (!ok()) internal::WrongSide("value() of a result that holds an error", &error());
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
