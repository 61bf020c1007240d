// The text of a status, for tests' expectations.
#pragma once

#include <string>

#include "errors/errors.h"

namespace errors::testing {

// "ok", or the error's text.
inline std::string ErrorText(const errors::Status& st) {
  return st.ok() ? "ok" : st.error().message();
}

}  // namespace errors::testing
