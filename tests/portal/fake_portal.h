#pragma once
// A scripted portal on 127.0.0.1 for the tests: every route answers what the
// test put in its script (status, body, delay, headers), and every request is
// logged (method, path, headers). A route without a script answers 404 with
// no body. MVL_PORTAL_URL is pointed at it while it runs.

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvl::test {

struct FakeAnswer {
  FakeAnswer(int status_ = 200, std::string body_ = {}, std::chrono::milliseconds delay_ = {},
             std::multimap<std::string, std::string> headers_ = {})
      : status(status_), body(std::move(body_)), delay(delay_), headers(std::move(headers_)) {}
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::multimap<std::string, std::string> headers;
  // Sent in chunks without a Content-Length.
  bool chunked = false;
  std::string content_type = "application/json";
};

struct LoggedRequest {
  std::string method;
  std::string path;  // with the query string
  httplib::Headers headers;  // names compared without letter case
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

// The URL of a loopback port where nothing listens (it was free a moment ago).
inline std::string closed_port_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class FakePortal {
 public:
  FakePortal() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    setenv("MVL_PORTAL_URL", url_.c_str(), 1);
  }
  ~FakePortal() {
    server_.stop();
    thread_.join();
    unsetenv("MVL_PORTAL_URL");
  }

  const std::string& url() const { return url_; }

  // "METHOD /path?query" answers `answer` for that exact target; "METHOD /path"
  // (without query) for every target of that path not scripted with its query.
  void script(const std::string& route, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    script_[route] = std::move(answer);
  }

  // Whether JSON answers may be compressed for a client that accepts it
  // (on by default). Off, the portal's own cost of compressing stays out of
  // a client's measured time.
  void set_compression(bool on) {
    std::lock_guard lock(mutex_);
    compress_ = on;
  }

  std::vector<LoggedRequest> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    FakeAnswer scripted{404, "", std::chrono::milliseconds(0), {}};
    bool compress = true;
    {
      std::lock_guard lock(mutex_);
      log_.push_back({req.method, req.target, req.headers, req.body});
      auto it = script_.find(req.method + " " + req.target);
      if (it == script_.end()) it = script_.find(req.method + " " + req.path);
      if (it != script_.end()) scripted = it->second;
      compress = compress_;
    }
    if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
    res.status = scripted.status;
    for (const auto& [k, v] : scripted.headers) res.set_header(k, v);
    if (scripted.chunked) {
      auto body = std::make_shared<std::string>(std::move(scripted.body));
      res.set_chunked_content_provider("application/octet-stream",
                                       [body](std::size_t offset, httplib::DataSink& sink) {
                                         const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
                                         if (n > 0) sink.write(body->data() + offset, n);
                                         if (offset + n >= body->size()) sink.done();
                                         return true;
                                       });
    } else if (!scripted.body.empty()) {
      // httplib compresses only the exact type "application/json".
      const bool json = scripted.content_type == "application/json";
      res.set_content(scripted.body, json && !compress ? "application/json; charset=utf-8" : scripted.content_type);
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::string url_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> script_;
  std::vector<LoggedRequest> log_;
  bool compress_ = true;
};

}  // namespace mvl::test
