// The address work of the HTTP client: scheme, redirect targets, Referer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace http {

// The length of the scheme name that starts `url` (letter, then letters,
// digits, "+", "-", "." up to a ":"), 0 when the address has none.
size_t SchemeNameLength(std::string_view url);

// The scheme of `url` in lower case ("HTTPS://x" -> "https"), empty when the
// address does not start with one.
std::string SchemeOf(std::string_view url);

// `location` resolved against `base` (a relative reference keeps the base's
// scheme, credentials and host).
errors::Result<std::string> ResolveReference(const std::string& base, const std::string& location);

// `url` without user name, password and fragment, as a Referer shows it.
std::string RefererOf(const std::string& url);

// The host of `url` as libcurl reads it, percent-decoded, an IPv6 literal in
// its brackets; empty when libcurl cannot read the address.
std::string HostOf(const std::string& url);

}  // namespace http
