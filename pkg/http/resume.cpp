#include "resume.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "curl_handles.h"
#include "curl_options.h"
#include "redirects.h"

namespace http {

namespace {

// The response whose body is being received, as its 200 head described it.
struct WholeBody {
  int status_code = 0;
  std::string status_text;
  std::string validator;  // If-Range's value; empty: none
  std::optional<std::uint64_t> total;
  bool uncoded = false;

  // Only a body of a known version, length and coding can be continued:
  // otherwise its bytes could come from two versions or be cut where the
  // coding does not allow.
  bool CanResume() const { return !validator.empty() && total && uncoded; }
};

WholeBody WholeOf(const HttpGetResult& result, const RangeHead& head) {
  return WholeBody{
      .status_code = result.status_code,
      .status_text = result.status_text,
      .validator = head.Validator(),
      .total = head.content_length(),
      .uncoded = head.Uncoded(),
  };
}

// A failure of the transfer itself, not of the other side's answer, the
// sink, or a stop.
bool IsBreak(const errors::Error& error) {
  return error.kind() == errors::Kind::kTransport || error.kind() == errors::Kind::kTimedOut;
}

// The error that a GET broke off with, when asking again could get further:
// the body of a wanted response broke, or (`resumed`) a request for the
// rest could not get its answer.
const errors::Error* BreakOf(const HttpGetResult& result, bool body_wanted, bool resumed) {
  if (body_wanted && result.body_error && IsBreak(*result.body_error)) return &*result.body_error;
  if (resumed && result.request_error && IsBreak(*result.request_error)) {
    return &*result.request_error;
  }
  return nullptr;
}

// The request headers for the rest from `from` of a body with `validator`:
// the usual ones, Range and If-Range. nullptr when memory runs out.
curl_slist* RangeHeaders(std::uint64_t from, const std::string& validator) {
  const std::string range = "Range: bytes=" + std::to_string(from) + "-";
  const std::string if_range = "If-Range: " + validator;
  std::vector<const char*> entries(kServerHeaders.begin(), kServerHeaders.end());
  entries.push_back(range.c_str());
  entries.push_back(if_range.c_str());
  return HeaderList(entries);
}

// Waits `pause`, asking `stop_requested` every tenth of a second; false when
// it said stop.
bool Pause(std::chrono::milliseconds pause, const std::function<bool()>& stop_requested) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + pause;
  for (;;) {
    if (stop_requested && stop_requested()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - now, std::chrono::milliseconds(100)));
  }
}

// Whether `head`, of a 206 answer to a request from `from`, continues
// `whole`: the rest of the same length from there, uncoded, and the same
// version where both name an ETag.
bool Continues(const RangeHead& head, std::uint64_t from, const WholeBody& whole) {
  const std::optional<ContentRange> range = head.content_range();
  if (!range || range->first != from || range->total != *whole.total ||
      range->last + 1 != range->total || !head.Uncoded()) {
    return false;
  }
  const bool by_etag = whole.validator.starts_with('"');
  return !by_etag || head.etag().empty() || head.etag() == whole.validator;
}

}  // namespace

BodySink CountingSink(BodySink sink, ResumeTrack& track) {
  return [sink = std::move(sink), &track](std::string_view bytes) -> errors::Status {
    errors::Status taken = sink(bytes);
    if (taken.ok()) {
      track.received += bytes.size();
    } else {
      track.sink_failed = true;
    }
    return taken;
  };
}

HttpGetResult GetResuming(const CurlClient& client, const std::string& url,
                          const std::function<bool(int)>& wants_body, BodyBuffer& body) {
  ResumeTrack& track = *client.track;
  const HttpGetOptions& options = *client.options;
  const ResumePolicy& policy = options.resume;
  HttpGetResult result = FollowRedirects(client, url, wants_body, body);
  if (!policy.start_over || result.status_code != 200) return result;
  WholeBody whole = WholeOf(result, track.head);
  bool body_wanted = true;  // the last response's body was being received
  for (int attempt = 2; attempt <= policy.attempts; ++attempt) {
    const errors::Error* broke = BreakOf(result, body_wanted, attempt > 2);
    if (broke == nullptr || track.sink_failed) return result;
    const bool resume = whole.CanResume();
    const std::uint64_t from = resume ? track.received : 0;
    if (policy.on_interrupted) {
      policy.on_interrupted(Interruption{.received = track.received,
                                         .total = whole.total,
                                         .error = *broke,
                                         .resume_from = from,
                                         .attempt = attempt,
                                         .attempts = policy.attempts});
    }
    if (!Pause(policy.first_pause * (1 << std::min(attempt - 2, 20)), options.stop_requested)) {
      HttpGetResult stopped;
      stopped.status_code = whole.status_code;
      stopped.status_text = whole.status_text;
      stopped.body_error = errors::Error("stopped", errors::Kind::kStopped);
      return stopped;
    }

    CurlSlist range_headers(resume ? RangeHeaders(from, whole.validator) : nullptr);
    CurlClient again = client;
    if (resume) {
      if (!range_headers) return result;
      again.server_headers = range_headers.get();
    }
    // The sink learns how the answer goes on before any of its body arrives.
    enum class Answer { kNone, kContinues, kStartsOver } answer = Answer::kNone;
    std::optional<errors::Error> start_over_error;
    const auto wants = [&](int code) {
      if (code == 206 && resume && Continues(track.head, from, whole)) {
        answer = Answer::kContinues;
        return true;
      }
      if (code != 200) return wants_body(code);
      if (!wants_body(code)) return false;
      track.received = 0;
      if (errors::Status emptied = policy.start_over(); !emptied.ok()) {
        start_over_error = emptied.error();
        return false;
      }
      answer = Answer::kStartsOver;
      return true;
    };
    const CurlRequest last = track.request;
    result = FollowRedirects(again, last.url, wants, body, last.referer);
    body_wanted = answer != Answer::kNone;
    if (start_over_error) result.body_error = std::move(start_over_error);
    if (answer == Answer::kContinues) {
      // The rest of the 200 response's body: the GET came to that response.
      result.status_code = whole.status_code;
      result.status_text = whole.status_text;
    } else if (answer == Answer::kStartsOver) {
      whole = WholeOf(result, track.head);
    }
  }
  return result;
}

}  // namespace http
