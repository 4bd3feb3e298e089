#include "portal/http.h"

#include <curl/curl.h>
#include <cctype>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/limits.h"
#include "core/text.h"
#include "workspace/portal_urls.h"

namespace mvl {

namespace {

constexpr std::chrono::milliseconds kDefaultTotalTimeout = std::chrono::seconds(30);
constexpr std::chrono::milliseconds kDefaultConnectTimeout = std::chrono::seconds(10);
constexpr long kMaxRedirects = 10;

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  const std::string text(url);
  std::optional<UrlParts> out;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = UrlParts{scheme, host};
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return out;
}

// Where the answer's body goes: into `body`, bounded by `limit` when given.
struct BodySink {
  CURL* handle = nullptr;
  const std::function<bool(std::string_view)>* stream = nullptr;
  const std::function<bool(long, std::string_view)>* status_stream = nullptr;
  std::uint64_t streamed = 0;
  bool stream_refused = false;
  std::string body;
  std::optional<std::uint64_t> limit;
  bool checked_declared = false;
  bool over_limit = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  // A status line starts the headers of a new answer (after a redirect).
  if (line.starts_with("HTTP/")) {
    sink->headers.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  sink->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return bytes;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether `bytes` more after `so_far` take the answer over the sink's limit;
// the declared length is looked at once, with the first piece.
bool exceeds_limit(BodySink& sink, std::uint64_t so_far, std::size_t bytes) {
  if (!sink.limit) return false;
  if (!sink.checked_declared) {
    sink.checked_declared = true;
    curl_off_t declared = -1;
    if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared >= 0 && static_cast<std::uint64_t>(declared) > *sink.limit) {
      sink.over_limit = true;
    }
  }
  if (!sink.over_limit && so_far + bytes > *sink.limit) sink.over_limit = true;
  return sink.over_limit;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->stream != nullptr || sink->status_stream != nullptr) {
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (is_redirect_status(status)) return bytes;  // the body of a redirect: not the answer
    if (exceeds_limit(*sink, sink->streamed, bytes)) return 0;  // stops the transfer
    sink->streamed += bytes;
    const std::string_view piece(data, bytes);
    if (sink->stream != nullptr ? !(*sink->stream)(piece)
                                : !(*sink->status_stream)(status, piece)) {
      sink->stream_refused = true;
      return 0;
    }
    return bytes;
  }
  if (exceeds_limit(*sink, sink->body.size(), bytes)) {
    std::string().swap(sink->body);
    return 0;  // stops the transfer
  }
  sink->body.append(data, bytes);
  return bytes;
}

// What the progress callback watches: the caller's cancellation and, for a
// transfer, the time since a byte last moved either way.
struct Progress {
  const std::function<bool()>* cancelled = nullptr;
  std::optional<std::chrono::seconds> stall;
  curl_off_t down = 0;
  curl_off_t up = 0;
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
  bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* progress = static_cast<Progress*>(user);
  if (progress->cancelled != nullptr && (*progress->cancelled)()) return 1;
  if (!progress->stall) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (down != progress->down || up != progress->up) {
    progress->down = down;
    progress->up = up;
    progress->moved = now;
    return 0;
  }
  if (now - progress->moved < *progress->stall) return 0;
  progress->stalled = true;
  return 1;
}

std::size_t on_upload(char* into, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<const HttpRequest::Upload*>(user);
  const std::optional<std::size_t> n = upload->read(into, size * count);
  return n ? *n : CURL_READFUNC_ABORT;
}

bool is_connect_failure(CURLcode code, CURL* handle) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    case CURLE_OPERATION_TIMEDOUT: {
      // A time-out before the connection (and its TLS set-up) was made.
      curl_off_t connected = 0;
      curl_off_t tls = 0;
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
      curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tls);
      char* scheme = nullptr;
      curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
      const bool secure = scheme != nullptr && std::string_view(scheme) == "HTTPS";
      return connected == 0 || (secure && tls == 0);
    }
    default:
      return false;
  }
}

bool is_build_failure(CURLcode code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
         code == CURLE_BAD_FUNCTION_ARGUMENT || code == CURLE_OUT_OF_MEMORY;
}

HttpOutcome failed(HttpFailureKind kind, std::string description) {
  HttpOutcome out;
  out.failure = HttpFailure{kind, std::move(description)};
  return out;
}

}  // namespace

std::string redact_url(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

bool url_allowed(std::string_view url) {
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  std::string host = parts->host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return is_loopback_host(host);
}

Result<HttpClient> make_http_client(HttpSettings settings) {
  if (!curl_ready()) return Error{"builder error: the HTTP library could not be started"};
  return HttpClient(std::move(settings));
}

namespace {

// scheme://host:port of a URL (the port made explicit), empty when it does
// not parse: what decides whether a redirect stays with its host.
std::string url_origin(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::string();
  const std::string text(url);
  std::string out;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      const std::string lower_host = ascii_lower(host);
      out = std::string(scheme) + "://" + lower_host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return out;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request of a chain of redirects: what is sent to `url`.
struct Hop {
  std::string method;
  std::string url;
  const HeaderList* headers = nullptr;
  const std::string* body = nullptr;  // none: no body given
};

// Why a request cannot be sent at all, before any handle is made.
std::optional<HttpOutcome> refused_before_sending(const HttpRequest& request,
                                                  const std::string& shown) {
  if (!curl_ready())
    return failed(HttpFailureKind::build, "builder error: the HTTP library could not be started");
  if (!url_allowed(request.url)) {
    return failed(
        HttpFailureKind::build,
        fmt::format("builder error for url ({}): only https, or http to this computer, is allowed",
                    shown));
  }
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return failed(HttpFailureKind::build,
                    fmt::format("builder error for url ({}): invalid header", shown));
    }
  }
  return std::nullopt;
}

// Where this hop's answer goes: streamed to the request's sink, or held
// whole, never larger than a portal answer may be.
void aim_body(CURL* h, const HttpRequest& request, BodySink& sink) {
  sink.handle = h;
  sink.limit = request.max_body;
  if (!sink.limit && !request.body_sink && !request.status_sink) sink.limit = kMaxCardPageBytes;
  if (request.body_sink) sink.stream = &request.body_sink;
  else if (request.status_sink) sink.status_stream = &request.status_sink;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
}

// The caller's cancellation and, for a transfer, its stall watch.
void watch_progress(CURL* h, const HttpRequest& request, const HttpSettings& settings,
                    Progress& progress) {
  if (request.cancelled) progress.cancelled = &request.cancelled;
  if (request.transfer) progress.stall = std::max(std::chrono::seconds(1), settings.stall_timeout);
  if (request.cancelled || request.transfer) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  }
}

// The hop's address and the options every hop shares: http(s) only, no
// redirect followed by libcurl, no credentials on to another host.
void aim_hop(CURL* h, const Hop& hop, const HttpSettings& settings, char* errors) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (settings.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent->c_str());
  if (const char* ca = std::getenv("MVL_PORTAL_CA_FILE"); ca != nullptr && *ca != '\0') {
    const std::optional<UrlParts> parts = split_url(hop.url);
    std::string host = parts ? parts->host : std::string();
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    if (is_loopback_host(host)) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
}

// A transfer has no total bound: a large file on a slow line takes what it
// takes, and only a line that carries nothing for the stall time ends it
// (the progress callback; libcurl's low-speed check averages over a window
// of several seconds, so it would let a silence run some 5 s longer). Any
// other request ends at the deadline of its whole chain of hops.
void bound_time(CURL* h, const HttpRequest& request, const HttpSettings& settings,
                std::chrono::steady_clock::time_point deadline) {
  if (request.transfer) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(
        h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(settings.connect_timeout.value_or(kDefaultConnectTimeout).count()));
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, left.count())));
  if (settings.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout->count()));
  }
}

// The hop's headers, with libcurl's own "Expect", "Content-Type" and
// "Accept" left out where the request says so; false when out of memory.
bool set_headers(Easy& easy, const Hop& hop, const HttpRequest& request) {
  for (const auto& [name, value] : *hop.headers) {
    // "Name;" sends a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* more = curl_slist_append(easy.headers, line.c_str());
    if (more == nullptr) return false;
    easy.headers = more;
  }
  auto drop = [&](const char* header) {
    curl_slist* more = curl_slist_append(easy.headers, header);
    if (more != nullptr) easy.headers = more;
  };
  // Never "Expect: 100-continue": a body is sent at once, without waiting up
  // to a second for a server that does not answer 100 (an empty body for a
  // body-less DELETE/POST, no chunking).
  if (hop.method != "GET") drop("Expect:");
  if (request.bare_body) drop("Content-Type:");
  if (request.no_accept) drop("Accept:");
  curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
  return true;
}

// The method and what is sent with it: a streamed upload, the hop's body,
// or an empty body for a method that carries one.
void set_method_and_body(CURL* h, const Hop& hop, const HttpRequest& request) {
  if (request.upload) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload->size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &*request.upload);
    if (hop.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    return;
  }
  if (hop.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  if (hop.body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
}

// Turns `hop` into the next one of a redirect to `next`, or answers why it
// is not followed. Redirects are followed here, not by libcurl, which would
// send the request's own headers (the team header among them) and its body
// on to any host: a hop to another scheme, host or port carries none of them.
std::optional<HttpOutcome> follow_redirect(Hop& hop, const std::string& next, long status,
                                           long redirects, const HttpRequest& request,
                                           const std::string& shown) {
  static const HeaderList kNoHeaders;
  auto refused = [&](std::string_view why) {
    return failed(HttpFailureKind::other,
                  fmt::format("error following a redirect from url ({}): {}", shown, why));
  };
  if (redirects >= kMaxRedirects)
    return refused(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
  const std::optional<UrlParts> parts = split_url(next);
  if (!parts || parts->scheme != "https")
    return refused("a redirect leads only to an https address");
  // 303 always, and 301/302 after a POST, go on as a GET without body.
  if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
    if (hop.method != "HEAD") hop.method = "GET";
    hop.body = nullptr;
  }
  if (request.upload) return refused("a streamed body is never sent twice");
  if (url_origin(next) != url_origin(hop.url)) {
    if (hop.body != nullptr) return refused("a request's body is never sent on to another host");
    hop.headers = &kNoHeaders;
  }
  hop.url = next;
  return std::nullopt;
}

// The answer of a hop that was not a redirect, or its failure, sorted into
// connect, build and other failures once, here.
HttpOutcome outcome_of(CURLcode code, CURL* h, long status, BodySink& sink,
                       const std::string& detail, const std::string& shown) {
  if (code == CURLE_WRITE_ERROR && sink.stream_refused && status > 0) {
    HttpOutcome out;
    out.response = HttpResponse{
        status, std::string(),
        fmt::format("error reading a body from url ({}): the body could not be kept", shown), false,
        std::move(sink.headers)};
    return out;
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.over_limit && status > 0)) {
    HttpOutcome out;
    std::optional<std::string> lost;
    if (sink.over_limit)
      lost = fmt::format("answer too large: more than {} MiB", (*sink.limit + kMiB - 1) / kMiB);
    out.response = HttpResponse{status, std::move(sink.body), std::move(lost), sink.over_limit,
                                std::move(sink.headers)};
    return out;
  }
  if (is_build_failure(code)) {
    return failed(HttpFailureKind::build,
                  fmt::format("builder error for url ({}): {}", shown, detail));
  }
  if (is_connect_failure(code, h)) {
    return failed(HttpFailureKind::connect,
                  fmt::format("error sending request for url ({}): {}", shown, detail));
  }
  if (status > 0) {
    HttpOutcome out;
    out.response =
        HttpResponse{status, std::move(sink.body),
                     fmt::format("error reading a body from url ({}): {}", shown, detail), false,
                     std::move(sink.headers)};
    return out;
  }
  return failed(HttpFailureKind::other,
                fmt::format("error sending request for url ({}): {}", shown, detail));
}

}  // namespace

HttpOutcome HttpClient::send(const HttpRequest& request) const {
  const std::string shown = redact_url(request.url);
  if (std::optional<HttpOutcome> refused = refused_before_sending(request, shown)) return *refused;
  const auto deadline =
      std::chrono::steady_clock::now() + settings_.total_timeout.value_or(kDefaultTotalTimeout);
  Hop hop{request.method, request.url, &request.headers, request.body ? &*request.body : nullptr};
  for (long redirects = 0;; ++redirects) {
    Easy easy;
    if (easy.handle == nullptr)
      return failed(HttpFailureKind::build, "builder error: no HTTP handle");
    CURL* h = easy.handle;
    char errors[CURL_ERROR_SIZE] = {};
    BodySink sink;
    Progress progress;
    aim_body(h, request, sink);
    watch_progress(h, request, settings_, progress);
    aim_hop(h, hop, settings_, errors);
    bound_time(h, request, settings_, deadline);
    if (!set_headers(easy, hop, request))
      return failed(HttpFailureKind::build, "builder error: out of memory");
    set_method_and_body(h, hop, request);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK && !progress.stalled) {
      HttpOutcome out =
          failed(HttpFailureKind::other, fmt::format("request to url ({}) cancelled", shown));
      out.failure.was_cancelled = true;
      return out;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (code == CURLE_OK && is_redirect_status(status) &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      if (std::optional<HttpOutcome> refused =
              follow_redirect(hop, std::string(location), status, redirects, request, shown))
        return *refused;
      continue;
    }
    std::string detail =
        errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(code));
    if (progress.stalled) {
      detail = fmt::format("stalled: no data for {} s ({} bytes received, {} sent)",
                           progress.stall->count(), static_cast<long long>(progress.down),
                           static_cast<long long>(progress.up));
    }
    return outcome_of(code, h, status, sink, detail, shown);
  }
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string status_line(long status) {
  const std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status,
                     phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace mvl
