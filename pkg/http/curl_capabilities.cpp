#include "curl_capabilities.h"

#include <curl/curl.h>

#include <algorithm>

#include "tls_trust.h"

namespace http {

bool CurlCapabilities::HasHttp2() const {
  return (features & CURL_VERSION_HTTP2) != 0;
}

bool CurlCapabilities::Refuses(int option) const {
  return std::find(refused.begin(), refused.end(), option) != refused.end();
}

CurlCapabilities CurlCapabilitiesNow() {
  CurlCapabilities caps;
  if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW); info != nullptr) {
    caps.version = info->version_num;
    caps.features = info->features;
    caps.secure_transport = info->ssl_version != nullptr && RunsSecureTransport(info->ssl_version);
  }
  return caps;
}

}  // namespace http
