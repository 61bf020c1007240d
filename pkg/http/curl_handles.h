// Owners for the libcurl objects the HTTP client uses.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <span>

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

// A libcurl list of `entries`, or nullptr when memory runs out.
inline curl_slist* HeaderList(std::span<const char* const> entries) {
  curl_slist* list = nullptr;
  for (const char* header : entries) {
    curl_slist* grown = curl_slist_append(list, header);
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

}  // namespace http
