/*
 * Runs the editor assistant's chat as a stream of events and lets a second command cancel it. A
 * chat registers itself in `EditorAssistantRuns`, sends lines under an event name built from its
 * request id, and finishes with one closing event. The cancel command reaches the running chat
 * through that shared registry, and providing a document is a separate request that does not touch
 * it.
 */
#include "commands/portal/editor_assistant.h"

#include "app/event_names.h"
#include "portal/editor_assistant.h"

namespace mvl {

namespace {

void emit_stream(CommandContext& ctx, const std::string& name,
                 const events::EditorAssistantStream& payload) {
  // A payload that cannot be serialized is dropped silently, and the stream goes on.
  Result<std::string> text = json::write_compact(payload);
  if (text.ok()) ctx.events.emit_serialized(name, std::move(text).value());
}

Result<StreamEnd> editor_assistant_chat(CommandContext& ctx, EditorAssistantRuns& runs,
                                        const std::string& window, const std::string& request_id,
                                        const EditorChatRequest& request) {
  // The id becomes part of the event name, so it is checked before the name is built or a run
  // registered.
  if (!is_request_id(request_id)) return Error{"invalid_input"};
  const std::string name = events::editor_assistant(request_id);
  // Registering before the client is made lets a cancel find the run from the start.
  const EditorAssistantRuns::Flag flag = runs.begin(window, request_id);
  StreamEnd end;
  Result<ApiClient> client = desktop_client(ctx, std::nullopt, editor_chat_settings());
  if (!client.ok()) {
    // A missing client ends the stream instead of returning an error, so the listener still gets a
    // closing event. Only the unauthorized case becomes "not_signed_in"; others become "network"
    // with the error text.
    end = client.code() == ErrorCode::unauthorized
              ? StreamEnd{"not_signed_in", std::nullopt, std::nullopt}
              : StreamEnd{"network", std::nullopt, client.error()};
  } else {
    end = stream_editor_chat(
        *client, request,
        [&](std::vector<std::string> lines) {
          emit_stream(ctx, name, {std::move(lines), std::nullopt});
        },
        [&] { return flag->load() || ctx.stop.requested(); });
  }
  // The run is removed before the closing event, so a listener reacting to it no longer finds the
  // run registered.
  runs.end(window, request_id);
  // Line events carry no end, and this one carries no lines, which is how a listener tells them
  // apart. The same end is also the command's result.
  emit_stream(ctx, name, {{}, end});
  return end;
}

bool editor_assistant_cancel(CommandContext&, EditorAssistantRuns& runs,
                             const std::string& request_id) {
  return runs.cancel(request_id);
}

Status editor_assistant_provide_document(CommandContext& ctx, const std::string& conversation_id,
                                         const std::vector<DocumentBlock>& blocks) {
  MVL_ASSIGN_OR_RETURN(ApiClient client, desktop_client(ctx, std::nullopt));
  return provide_editor_document(client, conversation_id, blocks);
}

}  // namespace

void register_editor_assistant_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("editor_assistant_chat", K::async, editor_assistant_chat,
            state<EditorAssistantRuns>("runs"), calling_window, arg<std::string>("requestId"),
            arg<EditorChatRequest>("request"));
  table.add("editor_assistant_cancel", K::sync, editor_assistant_cancel,
            state<EditorAssistantRuns>("runs"), arg<std::string>("requestId"));
  table.add("editor_assistant_provide_document", K::async, editor_assistant_provide_document,
            arg<std::string>("conversationId"), arg<std::vector<DocumentBlock>>("blocks"));
}

}  // namespace mvl
