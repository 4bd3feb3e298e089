/*
 * Posts the editor's chat and document requests with the bearer token and tracks which chat runs
 * in which window. Answer pieces of a chat pass from the HTTP client's `status_sink` through
 * `StreamLines` to `on_lines`, all on the thread that called `stream_editor_chat`.
 * `EditorAssistantRuns` only sets flags: a run stops once its caller's `cancelled` function
 * reports it. Its map is guarded by a mutex, and a run registered with `begin` stays there until
 * `end` or a newer run in that window.
 */
#include "portal/editor_assistant.h"

#include <fmt/format.h>

#include "core/limits.h"
#include "core/log.h"

namespace mvl {

// Feeding "data: a\nda" gives "data: a" and keeps "da"; feeding "ta: b\n" next gives "data: b".
std::vector<std::string> StreamLines::feed(std::string_view piece) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = piece.find('\n'); at != std::string_view::npos;
       at = piece.find('\n', start)) {
    // Only the first line of a piece can take over a kept rest; the clear gives the moved-from
    // string a known empty state for the following ones.
    std::string line = std::move(rest_);
    rest_.clear();
    line.append(piece.substr(start, at - start));
    // Tested after joining, so a "\r" that ended the previous piece is dropped too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = at + 1;
  }
  rest_.append(piece.substr(start));
  return lines;
}

std::string StreamLines::finish() {
  std::string last = std::move(rest_);
  rest_.clear();
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

bool is_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

HttpSettings editor_chat_settings() {
  // Only the total time is raised; the connect limit stays that of other portal requests.
  HttpSettings settings = api_client_settings();
  settings.total_timeout = std::chrono::minutes(15);
  return settings;
}

namespace {

// The space belongs to the prefix: a line "data:x" is dropped.
constexpr std::string_view kDataPrefix = "data: ";

// Adds the token but no team header, unlike `send_json_request`.
HttpRequest editor_post(const ApiClient& client, std::string_view path, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/editor/{}", client.base_url, path);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return add_bearer(client, std::move(request));
}

}  // namespace

StreamEnd stream_editor_chat(const ApiClient& client, const EditorChatRequest& chat,
                             const std::function<void(std::vector<std::string>)>& on_lines,
                             const std::function<bool()>& cancelled) {
  Result<std::string> body = json::write_compact(chat);
  if (!body.ok()) return StreamEnd{"network", std::nullopt, body.error()};
  HttpRequest request = editor_post(client, "chat", std::move(body).value());
  StreamLines splitter;
  // Lines keep their prefix, and `on_lines` is never called with an empty list.
  auto hand_on = [&](std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with(kDataPrefix); });
    if (!lines.empty()) on_lines(std::move(lines));
  };
  request.status_sink = [&](long status, std::string_view piece) {
    // Only a successful answer is a stream; another one is told by its status.
    if (status >= 200 && status <= 299) hand_on(splitter.feed(piece));
    return !cancelled();
  };
  // The sink above is asked only when bytes arrive; this one also stops a silent connection.
  request.cancelled = cancelled;
  // Bounded like every portal answer: a stream without line feeds is never
  // held whole.
  request.max_body = kMaxCardPageBytes;
  const HttpOutcome outcome = client.http.send(request);
  // Must come before the answer is judged: a stop from the sink comes back as an answer with a
  // body error and would otherwise be told as "network".
  if (cancelled()) return StreamEnd{"cancelled", std::nullopt, std::nullopt};
  if (!outcome.answered()) {
    if (outcome.failure.was_cancelled) return StreamEnd{"cancelled", std::nullopt, std::nullopt};
    return StreamEnd{"network", std::nullopt, outcome.failure.description};
  }
  const HttpResponse& answer = *outcome.response;
  if (answer.status < 200 || answer.status > 299) {
    return StreamEnd{"http", answer.status, std::string(reason_phrase(answer.status))};
  }
  if (answer.status == 204 || answer.status == 205)
    return StreamEnd{"no_body", std::nullopt, std::nullopt};
  // Tested before `body_error`, which an oversized answer also sets. Lines already handed on stay
  // delivered, but the unfinished one is not.
  if (answer.over_limit) {
    return StreamEnd{"network", std::nullopt,
                     fmt::format("answer above {} MiB refused", kMaxCardPageBytes >> 20)};
  }
  // A last line without a line feed is handed on before a broken-off body is reported.
  if (std::string last = splitter.finish(); !last.empty()) hand_on({std::move(last)});
  if (answer.body_error) return StreamEnd{"network", std::nullopt, *answer.body_error};
  return StreamEnd{"done", std::nullopt, std::nullopt};
}

Status provide_editor_document(const ApiClient& client, const std::string& conversation_id,
                               const std::vector<DocumentBlock>& blocks) {
  // The document as a page may hold it: no larger than a file it can read.
  std::uint64_t total = 0;
  for (const DocumentBlock& block : blocks) total += block.text.size();
  // Counts bytes of text alone, without the JSON around it; a total equal to the cap passes.
  if (total > kMaxArgumentTextBytes) return Error{text_too_large_error(total)};
  json::Value body = json::Value::object();
  body["conversation_id"] = conversation_id;
  MVL_ASSIGN_OR_RETURN(json::Value list, json::to_value(blocks));
  body["blocks"] = std::move(list);
  HttpRequest request = editor_post(client, "provide-document", json::dump_compact(body));
  // An answer above 1 MiB is cut off but still carries its status, and the status alone decides
  // the result.
  request.max_body = 1 << 20;
  const HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{send_error_text(outcome.failure)};
  if (std::optional<std::string> error = portal_status_error(outcome.response->status))
    return Error{*error};
  return {};
}

EditorAssistantRuns::Flag EditorAssistantRuns::begin(const std::string& window,
                                                     const std::string& request_id) {
  // Shared ownership lets a replaced run go on reading its own flag after its map entry is gone.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  auto found = runs_.find(window);
  if (found != runs_.end()) {
    // Set before the entry is overwritten, since afterwards the map no longer leads to the old
    // flag.
    found->second.flag->store(true);
    found->second = Run{request_id, flag};
  } else {
    runs_.emplace(window, Run{request_id, flag});
  }
  return flag;
}

bool EditorAssistantRuns::cancel(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  for (auto& [window, run] : runs_) {
    if (run.request_id != request_id) continue;
    // The entry stays until `end`, so cancelling the same id again before then also gives true.
    run.flag->store(true);
    return true;
  }
  return false;
}

void EditorAssistantRuns::end(const std::string& window, const std::string& request_id) {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(window);
  // When B has replaced A in a window, the late `end` of A finds B's id and erases nothing, so B
  // can still be cancelled.
  if (found != runs_.end() && found->second.request_id == request_id) runs_.erase(found);
}

}  // namespace mvl
