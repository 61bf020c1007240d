// The whole response path: the data is served, byte for byte, as the whole
// response of a server on 127.0.0.1 in this process (which then closes the
// connection), and the download step fetches it with the real HTTP client,
// the real temporary file and digest, under short time limits. A redirect
// back to the same server is followed once: that second request gets a
// fixed small image. Inputs whose Location leads anywhere else are skipped;
// the proxies the client is given name a closed port on 127.0.0.1, so that
// no request could leave the machine even then.
//
// A reference decoding written here reads a strict HTTP/1.x response
// (status line, header fields, interim 1xx heads, a length, chunks or the
// end of the connection, gzip by zlib) and says what the step must come to:
//   - a 200 response whose body is whole: success, the file holding exactly
//     the decoded body and its SHA-256 equal to the reference's (the step is
//     given the reference's digest as its checksum);
//   - any other final status: "bad status: " and the status line's text;
//   - a body cut short or gzip data that does not decode: "failed to write
//     file: ...";
//   - a followed redirect: the second request for the resolved path, with
//     the first address as Referer, and the fixed image; an unusable
//     Location: "failed to download: Get "ADDRESS": bad Location ...";
//   - a head cut short or no response: "failed to download: Get "ADDRESS": ...".
// For a response outside that strict form (which libcurl may read leniently)
// only the outcome's form is held: success with a file whose digest is the
// checksum, or one of the step's documented errors. Every failure leaves
// the temporary directory empty.
//
// A body cut short is asked for once more (the step's policy allows two
// requests here, without pauses). The data may hold that second answer after
// kNext; without it the second request gets the fixed image. The reference
// says what the second request carries: Range from the bytes received with
// If-Range naming the first head's strong ETag or Last-Modified, when that
// head had one, a length and no coding; no Range otherwise. It reads the
// second answer like the first, except that a 206 to a Range is the rest of
// the body when its Content-Range starts where the body broke and runs to
// the end of the same length (uncoded, and with the same ETag where both
// name one): the file is then the bytes of both answers. Any other 206 is a
// bad status.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "gzip_reference.h"
#include "http/http_get.h"
#include "http/http_url.h"
#include "http/testing/http_server.h"
#include "http/url_mask.h"
#include "logger/logger.h"
#include "steps.h"

namespace {

using fuzz::Lower;
using fuzz::Shown;
using fuzz::TrimBlanks;
using http::testing::HttpReply;
using http::testing::HttpRequest;
using http::testing::HttpServer;

constexpr std::string_view kPath = "/dl/App-2.0.dmg";
constexpr std::string_view kRedirectedImage = "the image after the redirect";
// Parts the data into the first answer and the answer to a second request.
constexpr std::string_view kNext = "\n--next answer--\n";

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string hex;
  char two[3];
  for (unsigned char b : md) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// What the step must come to, by the reference decoding.
struct Verdict {
  enum Kind {
    kUndecided,     // outside the strict form: only the outcome's form is held
    kSuccess,       // body
    kBadStatus,     // status_text
    kBodyError,     // "failed to write file: ..." or, cut short, "failed to download: ..."
    kRequestError,  // "failed to download: Get "URL": ..."
    kRedirect,      // location, resolved against the address
  } kind = kUndecided;
  std::string body;
  std::string status_text;
  std::string location;
  const char* why = "";  // for the report
  // A body error where the transfer broke off: what a 200 response with a
  // Content-Length left when its body was cut short, and how it may go on.
  bool cut = false;
  bool coded = false;  // a Content-Encoding other than identity
  std::string received;
  std::optional<std::uint64_t> total;
  std::string validator;   // a strong ETag, else Last-Modified; empty: none
  bool continued = false;  // the body is the rest of the one cut short
};

// What a second request asks for after a body was cut short.
struct RangeAsk {
  std::uint64_t from = 0;
  std::uint64_t total = 0;
  std::string validator;
};

// "bytes FIRST-LAST/TOTAL" in its strict form: digits only, one blank.
std::optional<std::array<std::uint64_t, 3>> StrictContentRange(std::string_view value) {
  if (Lower(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  std::array<std::uint64_t, 3> n{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? value.find(i == 0 ? '-' : '/') : value.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view digits = value.substr(0, end);
    if (digits.empty() || digits.size() > 15 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    n[i] = std::stoull(std::string(digits));
    value.remove_prefix(std::min(value.size(), end + 1));
  }
  return n;
}

const char* KindName(Verdict::Kind kind) {
  switch (kind) {
    case Verdict::kUndecided:
      return "undecided";
    case Verdict::kSuccess:
      return "success";
    case Verdict::kBadStatus:
      return "bad status";
    case Verdict::kBodyError:
      return "body error";
    case Verdict::kRequestError:
      return "request error";
    case Verdict::kRedirect:
      return "redirect";
  }
  return "?";
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsFieldValueChar(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c < 0x7f);
}

struct Head {
  std::string status_line;
  int code = 0;
  bool http11 = false;
  std::vector<std::pair<std::string, std::string>> fields;  // lower-cased name, trimmed value
  int Count(std::string_view name) const {
    int n = 0;
    for (const auto& f : fields) n += f.first == name;
    return n;
  }
  std::optional<std::string> First(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.first == name) return f.second;
    }
    return std::nullopt;
  }
};

class Decoder {
 public:
  explicit Decoder(std::string_view in, std::optional<RangeAsk> ask = std::nullopt)
      : in_(in), ask_(std::move(ask)) {}

  Verdict Decide() {
    if (in_.empty()) return Fail(Verdict::kRequestError, "no bytes at all");
    while (true) {
      Head head;
      const Step step = ReadHead(head);
      if (step == kCut) return Fail(Verdict::kRequestError, "the head is cut short");
      if (step == kOdd) return Fail(Verdict::kUndecided, "the head is not in the strict form");
      if (head.Count("content-length") > 1 || head.Count("transfer-encoding") > 1) {
        return Fail(Verdict::kUndecided, "a framing field is repeated");
      }
      if (const auto length = head.First("content-length");
          length && (length->empty() || length->size() > 15 ||
                     length->find_first_not_of("0123456789") != std::string::npos)) {
        return Fail(Verdict::kUndecided, "a length that is no plain number");
      }
      const auto coding = head.First("transfer-encoding");
      if (coding && (Lower(*coding) != "chunked" || !head.http11 || head.First("content-length"))) {
        return Fail(Verdict::kUndecided, "a transfer coding other than chunked alone");
      }
      if (head.code / 100 == 1) {
        // Interim: 100, 102 and 103 of HTTP/1.1, without framing, are skipped.
        if (head.code == 101 || !head.http11 || coding || head.First("content-length")) {
          return Fail(Verdict::kUndecided, "an unusual interim head");
        }
        continue;
      }
      return Final(head);
    }
  }

 private:
  enum Step { kDone, kCut, kOdd };

  // The next line without its CRLF; nullopt when no CRLF follows.
  std::optional<std::string_view> Line() {
    const size_t end = in_.find("\r\n", at_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = in_.substr(at_, end - at_);
    at_ = end + 2;
    return line;
  }

  Step ReadHead(Head& head) {
    const std::optional<std::string_view> status = Line();
    if (!status) return in_.substr(at_).find('\n') == std::string_view::npos ? kCut : kOdd;
    // HTTP/1.x SP DDD [SP reason]
    if (status->size() < 12 ||
        !(status->starts_with("HTTP/1.1 ") || status->starts_with("HTTP/1.0 "))) {
      return kOdd;
    }
    const std::string_view rest = status->substr(9);
    for (size_t i = 0; i < 3; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return kOdd;
    }
    if (rest.size() > 3 && rest[3] != ' ') return kOdd;
    for (unsigned char c : rest) {
      if (!IsFieldValueChar(c)) return kOdd;
    }
    head.status_line = std::string(*status);
    head.code = std::stoi(std::string(rest.substr(0, 3)));
    head.http11 = status->starts_with("HTTP/1.1");
    if (head.code < 100 || head.code > 599) return kOdd;
    while (true) {
      const std::optional<std::string_view> line = Line();
      if (!line) return in_.substr(at_).find('\n') == std::string_view::npos ? kCut : kOdd;
      if (line->empty()) return kDone;
      if (line->front() == ' ' || line->front() == '\t') return kOdd;  // a folded line
      for (unsigned char c : *line) {
        if (!IsFieldValueChar(c)) return kOdd;
      }
      // A line without a colon: libcurl refuses it, or not, by its version.
      const size_t colon = line->find(':');
      if (colon == 0 || colon == std::string_view::npos) return kOdd;
      for (unsigned char c : line->substr(0, colon)) {
        if (!IsTokenChar(c)) return kOdd;
      }
      head.fields.emplace_back(Lower(line->substr(0, colon)),
                               std::string(TrimBlanks(line->substr(colon + 1))));
    }
  }

  Verdict Final(const Head& head) {
    const int code = head.code;
    const bool followed = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (followed && head.First("location") && !head.First("location")->empty()) {
      Verdict v;
      v.kind = Verdict::kRedirect;
      v.location = *head.First("location");
      v.why = "a redirect";
      return v;
    }
    bool continues = false;
    if (code == 206 && ask_) {
      const auto range = head.First("content-range");
      const auto parsed = range ? StrictContentRange(*range) : std::nullopt;
      if (range && !parsed) return Fail(Verdict::kUndecided, "a Content-Range of another form");
      const auto coding = head.First("content-encoding");
      const auto etag = head.First("etag");
      continues =
          parsed && (*parsed)[0] == ask_->from && (*parsed)[2] == ask_->total &&
          (*parsed)[1] + 1 == ask_->total && (!coding || Lower(*coding) == "identity") &&
          (!ask_->validator.starts_with('"') || !etag || etag->empty() || *etag == ask_->validator);
    }
    if (code != 200 && !continues) {
      Verdict v;
      v.kind = Verdict::kBadStatus;
      v.status_text = head.status_line.substr(9);
      v.why = "a final status other than 200";
      return v;
    }
    std::string body;
    if (head.First("transfer-encoding")) {
      const Step step = Chunks(body);
      if (step == kCut) {
        Verdict v = Fail(Verdict::kBodyError, "the chunks are cut short");
        v.cut = true;
        const auto coding = head.First("content-encoding");
        v.coded = coding && Lower(*coding) != "identity";
        return v;
      }
      if (step == kOdd) return Fail(Verdict::kUndecided, "chunks not in the strict form");
    } else if (const auto length = head.First("content-length")) {
      const size_t n = std::stoull(*length);
      if (in_.size() - at_ < n) {
        Verdict v = Fail(Verdict::kBodyError, "the body is shorter than its length");
        v.cut = true;
        const auto coding = head.First("content-encoding");
        v.coded = coding && Lower(*coding) != "identity";
        v.received = in_.substr(at_);
        v.total = n;
        const auto etag = head.First("etag");
        const auto modified = head.First("last-modified");
        if (etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"') {
          v.validator = *etag;
        } else if (modified) {
          v.validator = *modified;
        }
        return v;
      }
      body = in_.substr(at_, n);  // anything after it is not read
    } else {
      body = in_.substr(at_);  // up to the end of the connection
    }
    if (const auto coding = head.First("content-encoding"); coding && Lower(*coding) == "gzip") {
      fuzz::GunzipResult decoded = fuzz::Gunzip(body);
      if (!decoded.ok) return Fail(Verdict::kBodyError, "gzip data that does not decode");
      body = std::move(decoded.bytes);
    }
    Verdict v;
    v.kind = Verdict::kSuccess;
    v.body = std::move(body);
    v.why = continues ? "the rest of the body in a 206" : "a whole 200 response";
    v.continued = continues;
    return v;
  }

  // Chunked data up to its last chunk and trailer, which must end the input.
  Step Chunks(std::string& body) {
    while (true) {
      const std::optional<std::string_view> size_line = Line();
      if (!size_line) return in_.substr(at_).find('\n') == std::string_view::npos ? kCut : kOdd;
      if (size_line->empty() || size_line->size() > 8 ||
          size_line->find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return kOdd;
      }
      const size_t n = std::stoul(std::string(*size_line), nullptr, 16);
      if (n == 0) break;
      if (in_.size() - at_ < n + 2) {
        // Cut short, unless what is there already breaks the form.
        const std::string_view tail = in_.substr(at_ + std::min(n, in_.size() - at_));
        return std::string_view("\r\n").starts_with(tail) ? kCut : kOdd;
      }
      if (in_.substr(at_ + n, 2) != "\r\n") return kOdd;
      body += in_.substr(at_, n);
      at_ += n + 2;
    }
    while (true) {  // trailer fields, then the empty line
      const std::optional<std::string_view> line = Line();
      if (!line) return in_.substr(at_).find('\n') == std::string_view::npos ? kCut : kOdd;
      if (line->empty()) break;
      const size_t colon = line->find(':');
      if (colon == 0 || colon == std::string_view::npos) return kOdd;
      for (unsigned char c : line->substr(0, colon)) {
        if (!IsTokenChar(c)) return kOdd;
      }
    }
    return at_ == in_.size() ? kDone : kOdd;
  }

  static Verdict Fail(Verdict::Kind kind, const char* why) {
    Verdict v;
    v.kind = kind;
    v.why = why;
    return v;
  }

  std::string_view in_;
  std::optional<RangeAsk> ask_;
  size_t at_ = 0;
};

// Every value of a field that any line of the data names Location, as far
// as a lenient reader might see one: the inputs that could send the client
// elsewhere are found by these.
std::vector<std::string> LocationValues(std::string_view data) {
  std::vector<std::string> values;
  for (const char* ends : {"\n", "\r\n"}) {
    size_t at = 0;
    while (at <= data.size()) {
      size_t end = data.find_first_of(ends, at);
      if (end == std::string_view::npos) end = data.size();
      const std::string_view line = data.substr(at, end - at);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          Lower(TrimBlanks(line.substr(0, colon))) == "location") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
          value.remove_suffix(1);
        values.emplace_back(TrimBlanks(value));
      }
      at = end + 1;
    }
  }
  return values;
}

struct Fixture {
  std::string tmpdir;
  int reserved_fd = -1;         // holds a port that nothing listens on
  updater::StepsConfig config;  // the program's, but for the GET's proxies and limits

  Fixture() {
    char dir[] = "/tmp/response_fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    tmpdir = dir;
    setenv("TMPDIR", tmpdir.c_str(), 1);
    // Bound but not listening: a connection there is refused at once.
    reserved_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(reserved_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(reserved_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    config.http.proxies = {.https_proxy = dead, .http_proxy = dead, .no_proxy = ""};
    logger::SetLogLevel("error");  // the step's progress records are not wanted
    config.http.limits = {std::chrono::seconds(2), std::chrono::seconds(1),
                          std::chrono::seconds(2)};
    config.http.resume.attempts = 2;
    config.http.resume.first_pause = std::chrono::milliseconds(0);
  }

  ~Fixture() {
    close(reserved_fd);
    rmdir(tmpdir.c_str());  // empty after every input that passed
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    DIR* d = opendir(tmpdir.c_str());
    if (d == nullptr) std::abort();
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The step's error for a body that did not arrive whole: one that could not
// be decoded failed writing the file, one cut short failed the download
// (libcurl's reason, with no address before it).
bool IsBodyFailure(const std::string& message) {
  if (message.starts_with("failed to write file: ")) return true;
  return message.starts_with("failed to download: ") &&
         !message.starts_with("failed to download: Get \"");
}

bool OfDocumentedForm(const std::string& message, const std::string& url,
                      const std::string& checksum) {
  if (message.starts_with("failed to download: Get \"" + url + "\": ")) return true;
  if (message.starts_with("failed to download: Get \"http")) return true;  // after a redirect
  if (message.starts_with("bad status: ")) return true;
  if (IsBodyFailure(message)) return true;
  const std::string mismatch = "checksum mismatch: expected " + checksum + ", got ";
  return message.starts_with(mismatch) && message.size() == mismatch.size() + 64 &&
         message.find_first_not_of("0123456789abcdef", mismatch.size()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find(kNext);
  const std::string response = input.substr(0, split);
  const std::string image_response =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kRedirectedImage.size()) + "\r\n\r\n" +
      std::string(kRedirectedImage);
  const std::string next =
      split == std::string::npos ? image_response : input.substr(split + kNext.size());
  const Verdict first = Decoder(response).Decide();

  struct Served {
    std::mutex mu;
    std::vector<HttpRequest> requests;
  } served;
  HttpServer server([&](const HttpRequest& request) {
    std::lock_guard lock(served.mu);
    served.requests.push_back(request);
    if (served.requests.size() == 1) return HttpReply{response, HttpReply::Then::kClose};
    return HttpReply{first.cut ? next : image_response, HttpReply::Then::kClose};
  });
  const std::string origin = server.Url("");
  const std::string url = server.Url(kPath);

  // Only this server is ever asked.
  for (const std::string& value : LocationValues(input)) {
    if (value.empty()) continue;
    const errors::Result<std::string> target = http::ResolveReference(url, value);
    if (target.ok() && !target.value().starts_with(origin + "/")) return -1;
  }

  // A body cut short is asked for again: the second answer decides.
  std::optional<RangeAsk> ask;
  if (first.cut && !first.coded && first.total && !first.validator.empty()) {
    ask = RangeAsk{first.received.size(), *first.total, first.validator};
  }
  Verdict verdict = first;
  if (first.cut && first.coded) {
    verdict = Verdict();  // a coded body may fail in its decoder or in the transfer
    verdict.why = "a coded body cut short";
  } else if (first.cut) {
    verdict = Decoder(next, ask).Decide();
    if (verdict.kind == Verdict::kRedirect) {
      verdict = Verdict();  // a redirect for the rest leads back to the same answer
      verdict.why = "a redirect for the rest";
    }
    if (verdict.continued) verdict.body = first.received + verdict.body;
  }
  std::optional<std::string> resolved;  // a followed redirect's target
  std::string bad_location;             // or why its Location is unusable
  if (verdict.kind == Verdict::kRedirect) {
    const errors::Result<std::string> target = http::ResolveReference(url, verdict.location);
    if (target.ok()) {
      resolved = target.value();
    } else {
      bad_location = "failed to download: Get \"" + url + "\": bad Location \"" +
                     http::MaskURLPassword(verdict.location) + "\": " + target.error().message();
    }
  }
  const std::string expected_file = verdict.kind == Verdict::kSuccess ? verdict.body
                                    : resolved ? std::string(kRedirectedImage)
                                               : std::string();
  const std::string checksum = Sha256Hex(expected_file);

  const errors::Result<std::string> got = updater::downloadDMG(url, checksum, fixture.config);
  const std::vector<std::string> files = fixture.Files();

  std::string shown = "response " + Shown(response) + "\nreference: " + KindName(verdict.kind) +
                      " (" + verdict.why + ")";
  if (verdict.kind == Verdict::kSuccess) shown += ", body " + Shown(verdict.body);
  if (verdict.kind == Verdict::kBadStatus) shown += ", text " + Shown(verdict.status_text);
  if (resolved) shown += ", to " + Shown(*resolved);
  shown +=
      "\nstep: " + (got.ok() ? "file " + got.value() : "error " + Shown(got.error().message()));
  shown += "\nfiles left:";
  for (const std::string& f : files) shown += " " + f;

  if (got.ok()) {
    FUZZ_CHECK(files.size() == 1 && got.value() == fixture.tmpdir + "/" + files[0] &&
                   files[0].starts_with("update-") && files[0].ends_with(".dmg"),
               "a download leaves its one file in the temporary directory", shown);
    const std::string contents = ReadFile(got.value());
    unlink(got.value().c_str());
    FUZZ_CHECK(Sha256Hex(contents) == checksum,
               "the file's digest is the checksum the step verified",
               shown + "\nfile " + Shown(contents));
  } else {
    FUZZ_CHECK(files.empty(), "a failed download leaves no file behind", shown);
    FUZZ_CHECK(OfDocumentedForm(got.error().message(), url, checksum),
               "a failure is one of the step's documented errors", shown);
  }

  if (first.cut && server.Requests().size() > 1) {
    const HttpRequest second = server.Requests()[1];
    const std::string want_range = ask ? "bytes=" + std::to_string(ask->from) + "-" : "";
    const std::string want_if_range = ask ? ask->validator : "";
    FUZZ_CHECK(second.target == std::string(kPath) && second.Header("Range") == want_range &&
                   second.Header("If-Range") == want_if_range,
               "a body cut short is asked for again, by range where its head allows",
               shown + "\nsecond request " + Shown(second.target) + ", Range " +
                   Shown(second.Header("Range")) + ", If-Range " +
                   Shown(second.Header("If-Range")));
  }

  const std::string& message = got.ok() ? std::string() : got.error().message();
  switch (verdict.kind) {
    case Verdict::kUndecided:
      break;
    case Verdict::kSuccess:
      FUZZ_CHECK(got.ok(),
                 "a whole 200 response is downloaded, decoded as the reference decodes it", shown);
      break;
    case Verdict::kBadStatus:
      FUZZ_CHECK(message == "bad status: " + verdict.status_text,
                 "another final status is a bad status with the line's text", shown);
      break;
    case Verdict::kBodyError:
      FUZZ_CHECK(IsBodyFailure(message), "a body cut short or not decodable fails the download",
                 shown);
      break;
    case Verdict::kRequestError:
      FUZZ_CHECK(message.starts_with("failed to download: Get \"" + url + "\": "),
                 "a response without a whole head fails the request", shown);
      break;
    case Verdict::kRedirect: {
      const std::vector<HttpRequest> requests = server.Requests();
      if (!resolved) {
        FUZZ_CHECK(message == bad_location, "an unusable Location fails with its reason", shown);
        FUZZ_CHECK(requests.size() == 1, "an unusable Location is not followed", shown);
        break;
      }
      std::string target = resolved->substr(origin.size());
      target = target.substr(0, target.find('#'));
      FUZZ_CHECK(got.ok(), "a redirect to the same server is followed to its image", shown);
      FUZZ_CHECK(requests.size() == 2 && requests[1].target == target &&
                     requests[1].Header("Referer") == url,
                 "the redirect asks for the resolved address, with the first as Referer",
                 shown + "\nsecond request " +
                     (requests.size() > 1 ? Shown(requests[1].target) + ", Referer " +
                                                Shown(requests[1].Header("Referer"))
                                          : std::string("none")));
      break;
    }
  }
  return 0;
}
