#pragma once
// The HTTP client of the portal requests, on libcurl.
//
// One `HttpClient` holds its settings; every `send` runs one request on a
// fresh easy handle on the calling thread (a task thread: never the bridge's
// or GTK's). The rules every request follows:
//   - only `https` URLs, plus `http` to a loopback host (workspace/portal_urls.h);
//     any other URL is refused before anything is sent (a build failure);
//   - at most 10 redirects, each to an `https` URL; the Authorization and
//     Cookie headers are never sent on to another host (curl drops them when
//     the host or port changes);
//   - every request is bounded: the settings' total and connect time-outs,
//     and 30 s in all when the settings give no total time-out;
//   - URLs in failure descriptions lose their query and fragment
//     (`redact_url`), so a token in a query never reaches a log or an error.
// For loopback hosts only, the environment variable MVL_PORTAL_CA_FILE may
// name a CA bundle to trust (the tests' self-signed portal).
//
// A request may bound its answer's body (`max_body`): the body is then read
// chunk by chunk, and a declared length above the bound, or a chunk that
// would take the total above it, stops the reading at once; the answer
// comes back with its status, `over_limit` set and an empty body. At most
// the bound is ever held in memory.
//
// Failures are sorted once, here: `connect` when no connection could be
// made (name resolution, refusal, TLS set-up, the connect time-out), `build`
// when the request could not be formed, `other` for everything after the
// connection was made (the total time-out included).

#include <chrono>
#include <cstdint>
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
  // No Accept header at all (libcurl's own "Accept: */*" left out), for the
  // routes that are sent without one.
  bool no_accept = false;
};

enum class HttpFailureKind { build, connect, other };

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string description;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body was lost (the body is then
  // whatever had arrived).
  std::optional<std::string> body_error;
  // Set when the body was longer than the request's `max_body` (declared or
  // found while reading); the body is then empty.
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
