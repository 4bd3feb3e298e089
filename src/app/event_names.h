#pragma once
// The events the back end sends to the front end, in one place: each name
// with the type of its payload, the list of all of them, and the per-session
// names of the agents. frontend/src/shared/ipc/event_names.ts holds the same
// names for the pages; a test compares the two lists, so a new event is
// added to both at once.
//
// Emit and subscribe through these constants, never through bare strings:
//
//   events::emit(ctx.events, events::kIndexUpdated, events::IndexUpdated{project});
//   events::emit(ctx.events, events::kFilesChanged);
//   hub.subscribe(std::string(events::kFilesChanged), listener);
//
// An `Event<P>` converts to its name, so it also goes straight into
// `EventSink::emit` with a payload built by hand. The typed `emit` writes the
// payload through the record machinery (core/json_record.h); events without
// a payload (`NoPayload`) carry null.
//
// Everything here is constant data or a pure function; any thread may use it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/events.h"
#include "core/json_record.h"
#include "core/log.h"

namespace mvl::events {

// An event name and, as its type parameter, the type of its payload.
template <typename Payload>
struct Event {
  using payload_type = Payload;
  std::string_view name;

  // Implicit: an event is used wherever its name is.
  constexpr operator std::string_view() const { return name; }
};

// The payload of events that carry none: null.
using NoPayload = std::nullptr_t;

// `index-updated`: the project folder whose index job ran.
struct IndexUpdated {
  std::string project;

  bool operator==(const IndexUpdated&) const = default;
};

constexpr auto json_record(IndexUpdated*) {
  using namespace json::fields;
  return record("IndexUpdated", required("project", &IndexUpdated::project));
}

// `sync-collection-done`: one collection of a knowledge sync pass synced.
struct SyncCollectionDone {
  std::uint64_t cards_deleted = 0;
  std::uint64_t cards_synced = 0;
  std::string name;
  // Card files changed on this computer, kept instead of the portal's version.
  std::uint64_t cards_kept_local = 0;
  // Of those, the cards whose team version differs (kept beside the card).
  std::uint64_t cards_team_differs = 0;

  bool operator==(const SyncCollectionDone&) const = default;
};

constexpr auto json_record(SyncCollectionDone*) {
  using namespace json::fields;
  using R = SyncCollectionDone;
  return record("SyncCollectionDone", required("cardsDeleted", &R::cards_deleted),
                required("cardsSynced", &R::cards_synced), required("name", &R::name),
                defaulted("cardsKeptLocal", &R::cards_kept_local),
                defaulted("cardsTeamDiffers", &R::cards_team_differs));
}

// `file-restored`: the restored file's path, as the front end passed it.
struct FileRestored {
  std::string path;

  bool operator==(const FileRestored&) const = default;
};

constexpr auto json_record(FileRestored*) {
  using namespace json::fields;
  return record("FileRestored", required("path", &FileRestored::path));
}

// `bootstrap-progress`: a step of a project's first curation: the stage
// ("reading", "summarising", "finishing") and how far it is.
struct BootstrapProgress {
  std::string project;
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const BootstrapProgress&) const = default;
};

constexpr auto json_record(BootstrapProgress*) {
  using namespace json::fields;
  using R = BootstrapProgress;
  return record("BootstrapProgress", required("project", &R::project), required("stage", &R::stage),
                required("done", &R::done), required("total", &R::total));
}

// `bootstrap-done`: the end of a first curation: its summary record, or the
// error text; the other member is left out.
struct BootstrapDone {
  std::string project;
  std::optional<json::Value> summary;
  std::optional<std::string> error;

  bool operator==(const BootstrapDone&) const = default;
};

constexpr auto json_record(BootstrapDone*) {
  using namespace json::fields;
  using R = BootstrapDone;
  return record("BootstrapDone", required("project", &R::project), omitted("summary", &R::summary),
                omitted("error", &R::error));
}

// `claude-runtime-progress`: bytes of the pinned runtime received so far, the
// response's Content-Length (0 without one), and whether the install is done.
struct RuntimeProgress {
  bool done = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;

  bool operator==(const RuntimeProgress&) const = default;
};

constexpr auto json_record(RuntimeProgress*) {
  using namespace json::fields;
  using R = RuntimeProgress;
  return record("RuntimeProgress", required("done", &R::done),
                required("downloaded", &R::downloaded), required("total", &R::total));
}

// `editor-assistant:<request id>`: the editor assistant's chat answer. The
// "data: " lines that arrived, in order; the last event of a request
// carries `end` instead (and no lines).
struct StreamEnd {
  std::string outcome;         // "done", "http", "no_body", "network", "not_signed_in", "cancelled"
  std::optional<long> status;  // "http": the answer's status code
  std::optional<std::string> text;  // "http": the status's phrase; "network": the description

  bool operator==(const StreamEnd&) const = default;
};

constexpr auto json_record(StreamEnd*) {
  using namespace json::fields;
  using R = StreamEnd;
  return record("StreamEnd", required("outcome", &R::outcome), omitted("status", &R::status),
                omitted("text", &R::text));
}

struct EditorAssistantStream {
  std::vector<std::string> lines;
  std::optional<StreamEnd> end;

  bool operator==(const EditorAssistantStream&) const = default;
};

constexpr auto json_record(EditorAssistantStream*) {
  using namespace json::fields;
  using R = EditorAssistantStream;
  return record("EditorAssistantStream", omit_empty("lines", &R::lines), omitted("end", &R::end));
}

inline constexpr Event<NoPayload> kFilesChanged{"files-changed"};
inline constexpr Event<std::string> kWorkspaceChanged{"workspace-changed"};  // the new root
inline constexpr Event<std::uint64_t> kConfigsUpdated{"configs-updated"};    // files rewritten
inline constexpr Event<IndexUpdated> kIndexUpdated{"index-updated"};
inline constexpr Event<NoPayload> kCurationChanged{"curation-changed"};
inline constexpr Event<NoPayload> kCurationDigest{"curation-digest"};
inline constexpr Event<NoPayload> kMemoryProposalsChanged{"memory-proposals-changed"};
inline constexpr Event<NoPayload> kFrictionChanged{"friction-changed"};
inline constexpr Event<NoPayload> kBackgroundChanged{"background-changed"};
inline constexpr Event<NoPayload> kInboxCountsChanged{"inbox-counts-changed"};
inline constexpr Event<BootstrapProgress> kBootstrapProgress{"bootstrap-progress"};
inline constexpr Event<BootstrapDone> kBootstrapDone{"bootstrap-done"};
inline constexpr Event<RuntimeProgress> kClaudeRuntimeProgress{"claude-runtime-progress"};
inline constexpr Event<NoPayload> kAuthSuccess{"auth-success"};
inline constexpr Event<NoPayload> kAuthExpired{"auth-expired"};
inline constexpr Event<NoPayload> kAuthChanged{"auth-changed"};
inline constexpr Event<NoPayload> kSyncStarted{"sync-started"};
inline constexpr Event<SyncCollectionDone> kSyncCollectionDone{"sync-collection-done"};
inline constexpr Event<std::string> kSyncComplete{"sync-complete"};  // the pass's lastSync text
inline constexpr Event<std::string> kSyncError{"sync-error"};        // the error text
inline constexpr Event<FileRestored> kFileRestored{"file-restored"};
inline constexpr Event<std::string> kOpenView{"open-view"};  // the view to show

// Every event above, in this order, and their names.
inline constexpr auto kAll = std::tuple{
    kFilesChanged,
    kWorkspaceChanged,
    kConfigsUpdated,
    kIndexUpdated,
    kCurationChanged,
    kCurationDigest,
    kMemoryProposalsChanged,
    kFrictionChanged,
    kBackgroundChanged,
    kInboxCountsChanged,
    kBootstrapProgress,
    kBootstrapDone,
    kClaudeRuntimeProgress,
    kAuthSuccess,
    kAuthExpired,
    kAuthChanged,
    kSyncStarted,
    kSyncCollectionDone,
    kSyncComplete,
    kSyncError,
    kFileRestored,
    kOpenView,
};

inline constexpr auto kAllNames = std::apply(
    [](auto... event) { return std::array<std::string_view, sizeof...(event)>{event.name...}; },
    kAll);

// Per agent session: the prefix, then the session id ("agent-output:a3").
inline constexpr std::string_view kAgentOutputPrefix = "agent-output:";
inline constexpr std::string_view kAgentExitPrefix = "agent-exit:";
inline constexpr std::string_view kAgentTranscriptPrefix = "agent-transcript:";

// Per chat request of the editor assistant: the prefix, then the request id.
inline constexpr std::string_view kEditorAssistantPrefix = "editor-assistant:";

inline constexpr std::array<std::string_view, 4> kSessionPrefixes = {
    kAgentOutputPrefix, kAgentExitPrefix, kAgentTranscriptPrefix, kEditorAssistantPrefix};

// The name of one session's event: the prefix followed by the id.
inline std::string per_session(std::string_view prefix, std::string_view session_id) {
  std::string name(prefix);
  name += session_id;
  return name;
}

inline std::string editor_assistant(std::string_view request_id) {
  return per_session(kEditorAssistantPrefix, request_id);
}

inline std::string agent_output(std::string_view session_id) {
  return per_session(kAgentOutputPrefix, session_id);
}
inline std::string agent_exit(std::string_view session_id) {
  return per_session(kAgentExitPrefix, session_id);
}
inline std::string agent_transcript(std::string_view session_id) {
  return per_session(kAgentTranscriptPrefix, session_id);
}

// Emits an event with its payload. A payload that cannot be written as JSON
// (a path that is not valid UTF-8) goes out as null and is logged.
template <typename Payload>
void emit(EventSink& sink, Event<Payload> event, const Payload& payload) {
  Result<json::Value> value = json::to_value(payload);
  if (!value.ok()) {
    log_line("[events] {} sent without its payload: {}", event.name, value.error());
    sink.emit(event.name, nullptr);
    return;
  }
  sink.emit(event.name, *value);
}

// Emits an event that carries no payload.
inline void emit(EventSink& sink, Event<NoPayload> event) { sink.emit(event.name, nullptr); }

}  // namespace mvl::events
