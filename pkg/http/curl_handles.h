// Owners for the libcurl objects the HTTP client uses.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace http {

// Frees what it owns with the libcurl call `Free`.
template <typename T, auto Free>
struct CurlDeleter {
  void operator()(T* owned) const { Free(owned); }
};

using CurlEasy = std::unique_ptr<CURL, CurlDeleter<CURL, curl_easy_cleanup>>;
using CurlSlist = std::unique_ptr<curl_slist, CurlDeleter<curl_slist, curl_slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter<CURLU, curl_url_cleanup>>;
// A text that libcurl allocated.
using CurlText = std::unique_ptr<char, CurlDeleter<char, curl_free>>;

}  // namespace http
