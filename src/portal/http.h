#pragma once
// The HTTP client of the portal requests, on libcurl.
//
// One `HttpClient` holds its settings; every `send` runs one request on a
// fresh easy handle on the calling thread (a task thread: never the bridge's
// or GTK's). The rules every request follows:
//   - only `https` URLs, plus `http` to a loopback host (workspace/portal_urls.h);
//     any other URL is refused before anything is sent (a build failure);
//   - at most 10 redirects, each to an `https` URL, followed here (not by
//     libcurl): a redirect to another scheme, host or port carries none of
//     the request's own headers (Authorization, the team header, ...), and
//     a body is never sent on to another host (a 307/308 that would need it
//     there fails); 303, and 301/302 after a POST, go on as a GET without
//     body, as browsers do;
//   - every request is bounded: the settings' total and connect time-outs,
//     and 30 s in all when the settings give no total time-out; a transfer
//     instead by the connect time-out (10 s when the settings give none) and
//     the stall time-out (no byte for that long);
//   - URLs in failure descriptions lose their query and fragment
//     (`redact_url`), so a token in a query never reaches a log or an error.
// For loopback hosts only, the environment variable MVL_PORTAL_CA_FILE may
// name a CA bundle to trust (the tests' self-signed portal).
//
// A request may bound its answer's body (`max_body`): the body is then read
// chunk by chunk, and a declared length above the bound, or a chunk that
// would take the total above it, stops the reading at once; the answer
// comes back with its status, `over_limit` set, an empty body and the
// `body_error` "answer too large: more than N MiB". At most the bound is
// ever held in memory; a request that keeps its answer whole (no sink) and
// names no bound has the bound of any portal answer (core/limits.h, 32 MiB). A request may hand the
// body of its final answer (not of a redirect) to `body_sink` piece by piece instead of keeping it
// (a download into a file), and may send its body from `upload` piece by piece instead of from
// memory (a streamed body is never sent twice: a redirect of such a request fails). `status_sink`
// is `body_sink` with the final answer's status beside each piece (a stream that is read only from
// a successful answer).
//
// A request may be cancelled (`cancelled` answers true): libcurl asks at
// least once a second while it waits, and the request then fails with kind
// `other` and `was_cancelled` set.
//
// Failures are sorted once, here: `connect` when no connection could be
// made (name resolution, refusal, TLS set-up, the connect time-out), `build`
// when the request could not be formed, `other` for everything after the
// connection was made (the total time-out included).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mvl {

struct HttpSettings {
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::string> user_agent;
  // What ends a transfer (`HttpRequest::transfer`): this long without a byte
  // either way (whole seconds, at least 1; checked about once a second).
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // The most body bytes of the answer that are read (none: no bound).
  std::optional<std::uint64_t> max_body;
  // Raw bytes for a storage address: libcurl's own Content-Type and Expect
  // headers are left out.
  bool bare_body = false;
  // Takes the final answer's body piece by piece (then not kept in `body`);
  // false stops the transfer (the answer then has a `body_error`).
  std::function<bool(std::string_view)> body_sink;
  std::function<bool(long status, std::string_view)> status_sink;
  std::function<bool()> cancelled;
  // A body of `size` bytes read piece by piece (in place of `body`): `read`
  // fills up to `capacity` bytes and gives their number, none to abort.
  struct Upload {
    std::uint64_t size = 0;
    std::function<std::optional<std::size_t>(char* into, std::size_t capacity)> read;
  };
  std::optional<Upload> upload;
  // A file transfer (a blob up or down, a large page): bounded by the
  // settings' stall time-out and the connect time-out, not by a total time,
  // so a large file on a slow line completes. A stall fails with "stalled:
  // no data for <n> s (<b> bytes received, <s> sent)" in the failure's or
  // the body error's text.
  bool transfer = false;
  // No Accept header at all (libcurl's own "Accept: */*" left out), for the
  // routes that are sent without one.
  bool no_accept = false;
};

enum class HttpFailureKind { build, connect, other };

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string description;
  bool was_cancelled = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body was lost (the body is then
  // whatever had arrived).
  std::optional<std::string> body_error;
  // Set when the body was longer than the request's `max_body` (declared or
  // found while reading); the body is then empty and `body_error` says so.
  bool over_limit = false;
  // The answer's headers (of the last answer after redirects), names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of this name (compared without letter case).
  std::optional<std::string> header(std::string_view name) const;
};

// Either an answer or the failure of a request that got none.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  HttpFailure failure;
  bool answered() const { return response.has_value(); }
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}
  const HttpSettings& settings() const { return settings_; }
  // Sends one request and waits for its whole answer (bounded, see above).
  HttpOutcome send(const HttpRequest& request) const;

 private:
  HttpSettings settings_;
};

// Builds a client; fails with a description when libcurl cannot start.
Result<HttpClient> make_http_client(HttpSettings settings);

// The URL without its query and fragment.
std::string redact_url(std::string_view url);

// Whether the URL may be requested at all (https, or http to loopback).
bool url_allowed(std::string_view url);

// The standard reason phrase of a status code (RFC 9110), or "" for none.
std::string_view reason_phrase(long status);
// "200 OK"; a code without a phrase gives "<code> <unknown status code>".
std::string status_line(long status);

// application/x-www-form-urlencoded form of one key or value.
std::string form_urlencode(std::string_view text);

}  // namespace mvl
