// Keeps the password of an address out of every text the program shows.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The address with the password of its user-info part written as "***"
// ("https://user:***@host/x"); an address without a password is unchanged.
std::string MaskURLPassword(std::string_view url);

}  // namespace http
