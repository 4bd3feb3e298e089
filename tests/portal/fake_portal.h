#pragma once
// A scripted portal on 127.0.0.1 for the tests: every route answers what the
// test put in its script (status, body, delay, headers), and every request is
// logged (method, path, headers). A route without a script answers 404 with
// no body. MVL_PORTAL_URL is pointed at it while it runs.
//
// With `crew()` the portal also keeps a team project store and serves the
// project sync's routes itself (a script still wins): the manifest, the
// presigned GET and PUT addresses it hands out, the confirmation and the
// deletion of a file (409 when the base is not the current version), the
// creation, the retirement and the list of projects. Hashes are BLAKE3 of
// the bytes, as the portal computes them. `fail_request` makes one chosen
// request fail: 500, an answer later than the client waits, or a
// connection closed in the middle of the body (the store's change, if
// any, is made before the answer is lost).

#include <httplib.h>

#include <functional>
#include <optional>
#include <set>

#include "core/hash.h"
#include "core/json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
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
  // A slow line: the body (with its Content-Length) goes out `trickle_piece`
  // bytes every `trickle_every`; from `stall_after` bytes on nothing more
  // is sent while the connection stays open (until the portal stops).
  std::size_t trickle_piece = 0;
  std::chrono::milliseconds trickle_every{0};
  std::optional<std::size_t> stall_after;
  // The sync routes answer with a charset, which the HTTP library does not
  // compress: the figures of the benchmark are the client's, not brotli's.
  std::string content_type = "application/json";
};

struct LoggedRequest {
  std::string method;
  std::string path;          // with the query string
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

struct FakeCrewFile {
  std::string hash;
  bool deleted = false;
};

struct FakeCrewProject {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> status;
  std::optional<std::int64_t> owner;
  std::map<std::string, FakeCrewFile> files;
};

enum class FakeFault { none, status_500, too_late, cut_body };

// The team project store of the fake portal; every member under the lock of
// the portal.
struct FakeCrew {
  std::map<std::int64_t, FakeCrewProject> projects;
  std::map<std::string, std::string> blobs;  // hash -> bytes
  std::set<std::int64_t> no_access;
  std::int64_t next_id = 100;
  std::uint64_t requests = 0;  // counted since the last fail_request
  std::uint64_t fail_at = 0;   // 1-based; 0: none
  FakeFault fault = FakeFault::none;
  std::chrono::milliseconds late{600};

  // Puts a file on the portal as one confirmed version.
  void put(std::int64_t project, const std::string& rel, const std::string& bytes) {
    const std::string hash = blake3_hex(bytes);
    blobs[hash] = bytes;
    projects[project].files[rel] = FakeCrewFile{hash, false};
  }
  std::optional<std::string> bytes_of(std::int64_t project, const std::string& rel) const {
    const auto p = projects.find(project);
    if (p == projects.end()) return std::nullopt;
    const auto f = p->second.files.find(rel);
    if (f == p->second.files.end() || f->second.deleted) return std::nullopt;
    return blobs.at(f->second.hash);
  }
};

class FakePortal {
 public:
  FakePortal() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
    };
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
    stopping_ = true;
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

  // Serves the team project sync from its own store (see above).
  void enable_crew() {
    std::lock_guard lock(mutex_);
    crew_enabled_ = true;
  }
  // The store, under the portal's lock, for set-up and checks.
  template <typename F>
  auto crew(F&& f) {
    std::lock_guard lock(mutex_);
    return f(crew_);
  }
  // Called with every request before it is answered (outside the lock).
  void on_request(std::function<void(const LoggedRequest&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // The n-th request from now (1-based) fails with `fault`.
  void fail_request(std::uint64_t n, FakeFault fault) {
    std::lock_guard lock(mutex_);
    crew_.requests = 0;
    crew_.fail_at = n;
    crew_.fault = fault;
  }

 private:
  std::atomic<bool> stopping_{false};

  void answer(const httplib::Request& req, httplib::Response& res) {
    FakeAnswer scripted{404, "", std::chrono::milliseconds(0), {}};
    bool compress = true;
    FakeFault fault = FakeFault::none;
    std::function<void(const LoggedRequest&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(LoggedRequest{req.method, req.target, req.headers, req.body});
    {
      std::lock_guard lock(mutex_);
      log_.push_back({req.method, req.target, req.headers, req.body});
      auto it = script_.find(req.method + " " + req.target);
      if (it == script_.end()) it = script_.find(req.method + " " + req.path);
      if (it != script_.end()) {
        scripted = it->second;
      } else if (crew_enabled_) {
        scripted = crew_answer(req);
        scripted.content_type = "application/json; charset=utf-8";
      }
      ++crew_.requests;
      if (crew_.fail_at != 0 && crew_.requests == crew_.fail_at) fault = crew_.fault;
      compress = compress_;
    }
    if (fault == FakeFault::status_500) {
      res.status = 500;
      return;
    }
    if (fault == FakeFault::too_late) {
      std::this_thread::sleep_for(crew_.late);
    }
    if (fault == FakeFault::cut_body) {
      auto body = std::make_shared<std::string>(scripted.body.empty() ? std::string(64, 'x')
                                                                      : scripted.body);
      res.status = scripted.status;
      res.set_content_provider(body->size() + 100, "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write(body->data(), body->size() / 2);
                                 return true;
                               });
      return;
    }
    if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
    res.status = scripted.status;
    for (const auto& [k, v] : scripted.headers) res.set_header(k, v);
    if (scripted.trickle_piece > 0) {
      auto body = std::make_shared<std::string>(std::move(scripted.body));
      const FakeAnswer plan = scripted;
      res.set_content_provider(
          body->size(), "application/octet-stream",
          [this, body, plan](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (plan.stall_after && offset >= *plan.stall_after) {
              while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              return false;
            }
            std::this_thread::sleep_for(plan.trickle_every);
            std::size_t n = std::min(plan.trickle_piece, body->size() - offset);
            if (plan.stall_after) n = std::min(n, *plan.stall_after - offset);
            return stopping_ ? false : sink.write(body->data() + offset, n);
          });
    } else if (scripted.chunked) {
      auto body = std::make_shared<std::string>(std::move(scripted.body));
      res.set_chunked_content_provider(
          "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
            if (n > 0) sink.write(body->data() + offset, n);
            if (offset + n >= body->size()) sink.done();
            return true;
          });
    } else if (!scripted.body.empty()) {
      // httplib compresses only the exact type "application/json".
      const bool json = scripted.content_type == "application/json";
      res.set_content(scripted.body, json && !compress ? "application/json; charset=utf-8"
                                                       : scripted.content_type);
    }
  }

  static std::string text_at(const json::Value& v, const char* key) {
    if (!v.is_object()) return {};
    if (!v.contains(key)) return {};
    const json::Value& text = v[key];
    return text.is_string() ? text.get<std::string>() : std::string();
  }
  static std::int64_t int_at(const json::Value& v, const char* key) {
    if (!v.is_object()) return 0;
    if (!v.contains(key)) return 0;
    const json::Value& n = v[key];
    if (n.is_number_unsigned()) return static_cast<std::int64_t>(n.get<std::uint64_t>());
    return n.is_number_integer() ? n.get<std::int64_t>() : 0;
  }

  // The sync routes, under the lock.
  FakeAnswer crew_answer(const httplib::Request& req) {
    const std::string path = req.path;
    const auto parsed = [&]() { return json::Value::parse(req.body, nullptr, false); };
    auto json_answer = [](int status, const json::Value& body) {
      return FakeAnswer(status, body.dump());
    };
    if (req.method == "GET" && path.rfind("/crew-blob/", 0) == 0) {
      const auto it = crew_.blobs.find(path.substr(11));
      if (it == crew_.blobs.end()) return FakeAnswer(404, "");
      FakeAnswer a(200, it->second);
      return a;
    }
    if (req.method == "PUT" && path.rfind("/crew-put/", 0) == 0) {
      crew_.blobs[blake3_hex(req.body)] = req.body;
      return FakeAnswer(200, "");
    }
    if (req.method == "POST" && path == "/api/v1/crewvault/sync/manifest") {
      const json::Value body = parsed();
      const std::int64_t id = int_at(body, "projectId");
      const auto p = crew_.projects.find(id);
      if (p == crew_.projects.end() || crew_.no_access.count(id) > 0) return FakeAnswer(404, "");
      json::Value project{{"id", id}, {"status", nullptr}, {"ownerUserId", nullptr}};
      if (p->second.status) project["status"] = *p->second.status;
      if (p->second.owner) project["ownerUserId"] = *p->second.owner;
      json::Value server = json::Value::array();
      std::set<std::string> listed;
      for (const auto& [rel, file] : p->second.files) {
        json::Value entry{{"relPath", rel},
                          {"putUrl", url_ + "/crew-put/" + std::to_string(++puts_)}};
        entry["blobKey"] = file.hash;
        if (file.deleted) {
          entry["deleted"] = true;
        } else {
          entry["serverHash"] = file.hash;
          entry["getUrl"] = url_ + "/crew-blob/" + file.hash;
        }
        server.push_back(entry);
        listed.insert(rel);
      }
      if (body.contains("files") && body["files"].is_array()) {
        for (const auto& local : body["files"]) {
          const std::string rel = text_at(local, "relPath");
          if (listed.count(rel) > 0) continue;
          server.push_back(
              {{"relPath", rel}, {"putUrl", url_ + "/crew-put/" + std::to_string(++puts_)}});
        }
      }
      return json_answer(200, {{"project", project}, {"server", server}});
    }
    const std::string files_prefix = "/api/v1/crewvault/sync/projects/";
    if (path.rfind(files_prefix, 0) == 0 && path.size() > 6 &&
        path.substr(path.size() - 6) == "/files") {
      const std::int64_t id = std::stoll(path.substr(files_prefix.size()));
      auto p = crew_.projects.find(id);
      if (p == crew_.projects.end()) return FakeAnswer(404, "");
      const json::Value body = parsed();
      const std::string rel = text_at(body, "relPath");
      const json::Value base = body.contains("baseHash") ? body["baseHash"] : json::Value();
      const auto f = p->second.files.find(rel);
      const json::Value current = f == p->second.files.end() || f->second.deleted
                                      ? json::Value()
                                      : json::Value(f->second.hash);
      if (base != current) return json_answer(409, {{"serverHash", current}});
      if (req.method == "POST") {
        const std::string hash = text_at(body, "contentHash");
        if (crew_.blobs.count(hash) == 0) return FakeAnswer(400, "");
        p->second.files[rel] = FakeCrewFile{hash, false};
        return json_answer(200, {{"newHash", hash}});
      }
      if (req.method == "DELETE") {
        if (f != p->second.files.end()) f->second.deleted = true;
        return FakeAnswer(200, "");
      }
    }
    if (req.method == "POST" && path == "/api/v1/crewvault/projects") {
      const std::string name = text_at(parsed(), "name");
      for (const auto& [id, project] : crew_.projects) {
        if (project.name == name) return FakeAnswer(409, "");
      }
      const std::int64_t id = ++crew_.next_id;
      crew_.projects[id] = FakeCrewProject{id, name, std::nullopt, std::nullopt, {}};
      return json_answer(201, {{"project", {{"id", id}, {"name", name}}}});
    }
    if (req.method == "POST" && path == "/api/v1/crewvault/projects/retire") {
      const std::int64_t id = int_at(parsed(), "projectId");
      auto p = crew_.projects.find(id);
      if (p == crew_.projects.end() || p->second.status == "moved") return FakeAnswer(404, "");
      p->second.status = "moved";
      return FakeAnswer(200, "");
    }
    if (req.method == "GET" && path == "/api/v1/crewvault/projects") {
      json::Value list = json::Value::array();
      for (const auto& [id, project] : crew_.projects) {
        json::Value entry{{"id", id}, {"name", project.name}, {"fileCount", project.files.size()}};
        entry["status"] = project.status ? json::Value(*project.status) : json::Value();
        list.push_back(entry);
      }
      return json_answer(200, {{"projects", list}});
    }
    return FakeAnswer(404, "");
  }

  httplib::Server server_;
  int port_ = 0;
  std::string url_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> script_;
  std::vector<LoggedRequest> log_;
  bool compress_ = true;
  bool crew_enabled_ = false;
  std::function<void(const LoggedRequest&)> hook_;
  FakeCrew crew_;
  std::uint64_t puts_ = 0;
};

}  // namespace mvl::test
