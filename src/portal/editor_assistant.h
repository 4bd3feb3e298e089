#pragma once
// The editor page's writing assistant on the portal: the chat request,
// whose answer streams as "data: " lines, and the document the assistant
// asks for. The page never holds the desktop token, so both requests go out
// from here, to the configured portal only, with the token as a bearer.
//
// `stream_editor_chat` posts one chat request and hands every complete
// "data: " line of a successful answer to `on_lines` as soon as its line
// feed arrives (the pieces of one read together); other lines are dropped.
// It ends with a `StreamEnd` saying how: "done" (the answer ended),
// "http" (an answer outside 200..299; its status and standard phrase),
// "no_body" (an answer that carries none: 204, 205), "network" (no answer,
// or the answer broke off; a description without the URL's query),
// "not_signed_in" (no token), or "cancelled" (`cancelled` answered true;
// libcurl asks at least once a second while it waits).
//
// `EditorAssistantRuns` is the one running chat of each calling window:
// starting another one there cancels the one before (the page refuses to
// send while it streams, but may send again right after a stop, before the
// stopped request has wound down). Any thread may use it.
//
// Callers: the editor assistant commands (commands/portal/editor_assistant.h)
// on task threads.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/event_names.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"
#include "portal/api_client.h"

namespace mvl {

struct ChatHistoryEntry {
  std::string role;  // "user" or "assistant"
  std::string content;
};

constexpr auto json_record(ChatHistoryEntry*) {
  using R = ChatHistoryEntry;
  using namespace json::fields;
  return record("ChatHistoryEntry", required("role", &R::role), required("content", &R::content));
}

// The chat request's body, as the page builds it.
struct EditorChatRequest {
  std::string message;
  std::vector<ChatHistoryEntry> messages;
  std::string conversation_id;
  std::string collection_id;
  std::string model_tier;
};

constexpr auto json_record(EditorChatRequest*) {
  using R = EditorChatRequest;
  using namespace json::fields;
  return record(
      "EditorChatRequest", required("message", &R::message), required("messages", &R::messages),
      required("conversation_id", &R::conversation_id),
      required("collection_id", &R::collection_id), required("model_tier", &R::model_tier));
}

struct DocumentBlock {
  std::uint64_t index = 0;
  std::string text;
};

constexpr auto json_record(DocumentBlock*) {
  using R = DocumentBlock;
  using namespace json::fields;
  return record("DocumentBlock", required("index", &R::index), required("text", &R::text));
}

// Splits a stream at line feeds: `feed` gives the lines a piece completes
// (without their line feed, a trailing "\r" dropped); the unfinished rest
// waits for the next piece. Splitting at the byte 0x0A never cuts a UTF-8
// character.
class StreamLines {
 public:
  std::vector<std::string> feed(std::string_view piece);
  // The unfinished last line at the end of the stream (empty: none).
  std::string finish();

 private:
  std::string rest_;
};

using events::StreamEnd;

// A request id the page may choose: 1 to 64 of [A-Za-z0-9_-].
bool is_request_id(std::string_view id);

// Bounds of the chat request: 10 s to connect, 15 minutes in all.
HttpSettings editor_chat_settings();

StreamEnd stream_editor_chat(const ApiClient& client, const EditorChatRequest& request,
                             const std::function<void(std::vector<std::string>)>& on_lines,
                             const std::function<bool()>& cancelled);

// Blocks whose texts together pass the cap of a command's text
// (core/limits.h) are refused before anything is sent ("text_too_large: ...").
// POST {portal}/api/v1/editor/provide-document; the answer's body is not
// read. Errors: "Unauthorized" (no token), the portal client's texts.
Status provide_editor_document(const ApiClient& client, const std::string& conversation_id,
                               const std::vector<DocumentBlock>& blocks);

class EditorAssistantRuns {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Registers the chat `request_id` of `window`, cancelling the one before.
  Flag begin(const std::string& window, const std::string& request_id);
  // Cancels `request_id` when it runs (in any window); false when it does not.
  bool cancel(const std::string& request_id);
  // Forgets `request_id` of `window` (a later run there is left alone).
  void end(const std::string& window, const std::string& request_id);

 private:
  struct Run {
    std::string request_id;
    Flag flag;
  };
  std::mutex mutex_;
  std::map<std::string, Run, std::less<>> runs_;
};

}  // namespace mvl
