#include "errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/ascii.h"

namespace errors {

Error Error::Wrap(std::string_view own, const Error& cause) {
  std::string text(own);
  text += ": ";
  text += cause.message();
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
  Error e(std::move(message), cause.kind());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

std::string ErrnoText(int errnum) {
  // strerror_r comes in two incompatible flavours (GNU and XSI); strerror is
  // fine here since the program does its work on one thread.
  return text::AsciiLower(std::strerror(errnum));
}

Kind KindOfErrno(int errnum) {
  switch (errnum) {
    case ENOENT:
      return Kind::kNotFound;
    case EBUSY:
      return Kind::kBusy;
    case ETIMEDOUT:
      return Kind::kTimedOut;
    case ECONNRESET:
    case ECONNREFUSED:
    case EPIPE:
      return Kind::kTransport;
    default:
      return Kind::kOther;
  }
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kOther:
      return "other";
    case Kind::kTransport:
      return "transport";
    case Kind::kRefused:
      return "refused";
    case Kind::kNotFound:
      return "not found";
    case Kind::kBusy:
      return "busy";
    case Kind::kStopped:
      return "stopped";
    case Kind::kTimedOut:
      return "timed out";
  }
  return "other";
}

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(errnum);
  return Error(std::move(text), KindOfErrno(errnum));
}

Error SysError(std::string_view op, std::string_view from, std::string_view to, int errnum) {
  std::string paths(from);
  paths += ' ';
  paths += to;
  return SysError(op, paths, errnum);
}

namespace internal {

void WrongSide(const char* access, const Error* held) {
  if (held != nullptr) {
    std::fprintf(stderr, "errors: %s: %s\n", access, held->message().c_str());
  } else {
    std::fprintf(stderr, "errors: %s\n", access);
  }
  std::abort();
}

}  // namespace internal

}  // namespace errors
