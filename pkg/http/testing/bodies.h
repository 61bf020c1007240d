// Bodies for the HTTP client's tests: coded, and large.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http::testing {

// `data` as one gzip member.
std::string Gzip(std::string_view data);
// `size` bytes that compress well but are not all alike.
std::string ImageBytes(size_t size);

}  // namespace http::testing
