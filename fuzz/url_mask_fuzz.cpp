// Password masking of addresses.
//
// Any input: the result is the input itself, or the input with one stretch
// after a ":" replaced by "***" up to an "@" it keeps; masking twice changes
// nothing more; an input without "@" comes back unchanged.
//
// Built addresses scheme://USER:PASSWORD@HOST[:PORT]PATH, with the password
// any bytes from the data, USER and HOST plain, PATH anything after "/", "?"
// or "#". Where the password holds no "@", or no "/", "?" or "#", the masked
// text is exactly scheme://USER:***@HOST[:PORT]PATH, so it never holds a
// password of at least 4 bytes that is not found in that text anyway. Where an
// "@" follows a "/", "?" or "#" in the password, the address itself is
// ambiguous (the text after that "@" may be the host), and the password up to
// that "@" is hidden. Excluded are passwords that make the address read
// differently to every URL parser: one whose part before its first "/", "?"
// or "#" holds an "@" (the address then names the host after that "@"), or is
// a non-empty run of digits (then it names host USER and that port).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/url_mask.h"

namespace {

using fuzz::Reader;
using fuzz::Shown;

// Bytes of `raw` mapped onto `alphabet`.
std::string From(std::string_view raw, std::string_view alphabet) {
  std::string out;
  for (char c : raw) out += alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return out;
}

void CheckAnyInput(std::string_view url) {
  const std::string masked = http::MaskURLPassword(url);
  const std::string shown = "input " + Shown(url) + "\nmasked " + Shown(masked);
  if (url.find('@') == std::string_view::npos) {
    FUZZ_CHECK(masked == url, "an input without @ is unchanged", shown);
  }
  if (masked != url) {
    // masked == url[0, m) + ":***" + url[k, end) with url[m] == ':' and url[k] == '@'.
    bool shaped = false;
    for (std::size_t m = masked.find(":***"); m != std::string::npos && !shaped;
         m = masked.find(":***", m + 1)) {
      const std::string_view tail = std::string_view(masked).substr(m + 4);
      shaped = url.substr(0, m) == std::string_view(masked).substr(0, m) && m < url.size() &&
               url[m] == ':' && tail.starts_with('@') && url.size() - tail.size() > m &&
               url.ends_with(tail);
    }
    FUZZ_CHECK(shaped, "masking replaces one stretch after a \":\" up to an \"@\" with ***", shown);
  }
  FUZZ_CHECK(http::MaskURLPassword(masked) == masked, "masking a masked address changes nothing",
             shown + "\nmasked again " + Shown(http::MaskURLPassword(masked)));
}

void CheckBuiltAddress(Reader in) {
  static constexpr std::string_view kSchemes[] = {"https", "http", "ftp", "git+ssh", ""};
  const std::string_view scheme = kSchemes[in.Byte() % std::size(kSchemes)];
  const std::string user =
      From(in.Take(in.Byte() % 8),
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%");
  std::string host = From(in.Take(1 + in.Byte() % 12), "abcdefghijklmnopqrstuvwxyz0123456789.-");
  if (in.Byte() % 2) host += ":" + From(in.Take(1 + in.Byte() % 5), "0123456789");
  const std::string_view password = in.Take(in.Byte());
  std::string path;
  if (std::string_view rest = in.Take(in.data.size()); !rest.empty()) {
    path = From(rest.substr(0, 1), "/?#");
    path += rest.substr(1);
  }
  const std::string prefix = std::string(scheme) + (scheme.empty() ? "//" : "://") + user;
  const std::string url = prefix + ":" + std::string(password) + "@" + host + path;
  CheckAnyInput(url);

  const std::size_t cut = std::min(password.find_first_of("/?#"), password.size());
  const std::string_view before_cut = password.substr(0, cut);
  if (cut < password.size()) {
    if (before_cut.find('@') != std::string_view::npos) return;
    if (!before_cut.empty() &&
        before_cut.find_first_not_of("0123456789") == std::string_view::npos) {
      return;
    }
  }
  const std::string masked = http::MaskURLPassword(url);
  const std::string expected = prefix + ":***@" + host + path;
  const std::string shown =
      "address " + Shown(url) + "\npassword " + Shown(password) + "\nmasked " + Shown(masked);
  const std::size_t at_after_cut = password.find('@', cut);
  if (at_after_cut == std::string_view::npos || cut == password.size()) {
    FUZZ_CHECK(masked == expected, "the password alone is masked", shown);
    if (password.size() >= 4 && expected.find(password) == std::string::npos) {
      FUZZ_CHECK(masked.find(password) == std::string::npos, "the masked text hides the password",
                 shown);
    }
    return;
  }
  // An "@" after the cut may end the password: everything before it is hidden.
  const std::size_t first_at = prefix.size() + 1 + at_after_cut;
  const std::string_view rest =
      std::string_view(masked).substr(std::min(masked.size(), prefix.size() + 4));
  FUZZ_CHECK(masked.starts_with(prefix + ":***@") && url.ends_with(rest) &&
                 rest.size() <= url.size() - first_at,
             "the password up to its first @ after a / ? or # is masked", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::string_view(reinterpret_cast<const char*>(data), size)};
  if (in.Byte() % 2) {
    CheckBuiltAddress(in);
  } else {
    CheckAnyInput(in.data);
  }
  return 0;
}
