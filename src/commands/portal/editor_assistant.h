#pragma once
// Commands of the editor page's assistant panel (portal/editor_assistant.h).
// The page sends through these; it never sees the desktop token.
//
//   editor_assistant_chat(requestId, request)          asynchronous
//       Posts the chat request and streams its answer as the events
//       "editor-assistant:<requestId>" ({lines}, then one {end}); answers
//       the same `end` record when the stream is over. One chat runs per
//       calling window: a new one cancels the one before, whose last event
//       then says "cancelled". requestId: 1 to 64 of [A-Za-z0-9_-], else
//       "invalid_input" and nothing is sent.
//   editor_assistant_cancel(requestId) -> bool         synchronous
//       Stops that chat (true when it ran); its stream ends "cancelled".
//   editor_assistant_provide_document(conversationId, blocks)  asynchronous
//       Posts the document's blocks [{index, text}]. Errors: "Unauthorized"
//       without a token; the portal client's error texts.

#include "app/dispatch.h"

namespace mvl {

void register_editor_assistant_commands(CommandTable& table);

}  // namespace mvl
