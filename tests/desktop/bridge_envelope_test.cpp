// The bridge's envelope: reading a page's call, telling shell operations
// from commands, and the answer's envelope.
#include "desktop/bridge_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mvl;

namespace {

TEST(BridgeEnvelope, ReadsCommandAndArguments) {
  auto call = parse_bridge_call(R"({"cmd":"list_dir","args":{"path":"a","depth":2}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->cmd, "list_dir");
  // The dump lists "depth" before "path", though the call had them the other way round: parsed
  // objects come out sorted by key.
  EXPECT_EQ(json::dump_compact(call->args), R"({"depth":2,"path":"a"})");

  // No args, or null args: an empty object.
  for (const char* text : {R"({"cmd":"get_config"})", R"({"cmd":"get_config","args":null})"}) {
    auto bare = parse_bridge_call(text);
    ASSERT_TRUE(bare.ok()) << text;
    EXPECT_TRUE(bare->args.is_object() && bare->args.empty()) << text;
  }
  // A repeated key keeps its last value, as for the commands' payloads.
  auto repeated = parse_bridge_call(R"({"cmd":"a","cmd":"b","args":{"x":1,"x":2}})");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->cmd, "b");
  EXPECT_EQ(json::dump_compact(repeated->args), R"({"x":2})");
}

TEST(BridgeEnvelope, RefusesMalformedCalls) {
  struct Case {
    const char* message;
    const char* error;
  };
  // The outer shape, the command name and the arguments each have their own error. A name that is
  // empty, null or a number counts as no name at all, whereas args may be null or absent but no
  // other non-object.
  const Case cases[] = {
      {"", "malformed call: expected {cmd, args}"},
      {"not json", "malformed call: expected {cmd, args}"},
      {R"(["list_dir",{}])", "malformed call: expected {cmd, args}"},
      {R"("list_dir")", "malformed call: expected {cmd, args}"},
      {R"({"args":{}})", "malformed call: no command name"},
      {R"({"cmd":"","args":{}})", "malformed call: no command name"},
      {R"({"cmd":7})", "malformed call: no command name"},
      {R"({"cmd":null})", "malformed call: no command name"},
      {R"({"cmd":"list_dir","args":[1]})", "malformed call: args must be an object"},
      {R"({"cmd":"list_dir","args":"x"})", "malformed call: args must be an object"},
  };
  for (const Case& c : cases) {
    auto call = parse_bridge_call(c.message);
    ASSERT_FALSE(call.ok()) << c.message;
    EXPECT_EQ(call.error(), c.error) << c.message;
  }
}

TEST(BridgeEnvelope, ShellOperationsCarryABar) {
  // The bar alone decides, so even "|" with nothing on either side counts as a shell operation.
  // Whether such an operation exists or is granted is not asked here.
  EXPECT_TRUE(is_shell_operation("dialog|open"));
  EXPECT_TRUE(is_shell_operation("|"));
  EXPECT_FALSE(is_shell_operation("list_dir"));
  EXPECT_FALSE(is_shell_operation(""));
}

TEST(BridgeEnvelope, WrapsTheAnswersJsonText) {
  // The answer's text is pasted in as it stands: "b" stays ahead of "a", where parsing and dumping
  // would have sorted them.
  EXPECT_EQ(reply_envelope(true, R"({"b":1,"a":2})"), R"({"ok":{"b":1,"a":2}})");
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":null})");
  // An empty answer becomes null, since {"ok":} would be no JSON.
  EXPECT_EQ(reply_envelope(true, ""), R"({"ok":null})");
  // The error must arrive as JSON text too, so a plain message has to go through json::quote()
  // first.
  EXPECT_EQ(reply_envelope(false, json::quote("no \"such\" file")),
            R"({"err":"no \"such\" file"})");
}

TEST(BridgeEnvelope, NoPageReadsOrReplacesTheToken) {
  for (const char* cmd : {"get_token", "store_token", "set_workspace"}) {
    const Status refused = page_may_call(cmd);
    ASSERT_FALSE(refused) << cmd;
    EXPECT_EQ(refused.error(), "the command `" + std::string(cmd) + "` is not available to pages");
  }
  // Names are compared whole: "get_token_x" passes although it starts with a refused name.
  // Deleting the token is allowed, as that reveals nothing.
  for (const char* cmd : {"delete_token", "get_config", "get_token_x", "acquire_desktop_token",
                          "pick_workspace", "get_workspace"}) {
    EXPECT_TRUE(page_may_call(cmd)) << cmd;
  }

  EXPECT_EQ(page_answer("acquire_desktop_token", R"({"token":"desk-tok","user":"ewa"})"),
            R"({"user":"ewa"})");
  // With a repeated key no copy may survive; cutting out just one would leave the other token in
  // the answer.
  EXPECT_EQ(page_answer("acquire_desktop_token", R"({"token":"a","token":"b"})"), "{}");
  // An answer that is not an object can't have its token field removed, so it is replaced by null
  // as a whole. Here the bare string is the token itself.
  EXPECT_EQ(page_answer("acquire_desktop_token", R"("desk-tok")"), "null");
  EXPECT_EQ(page_answer("acquire_desktop_token", "not json"), "null");
  // Answers of other commands pass through unchanged, even with a field called "token".
  EXPECT_EQ(page_answer("get_config", R"({"token":"kept"})"), R"({"token":"kept"})");
}

TEST(BridgeEnvelope, NamesWhatIsWrongWithACallItCannotRead) {
  // The brackets balance, so only the depth of 500 can be the reason for a refusal.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  struct Case {
    std::string message;
    std::string_view error;
  };
  // A surrogate escape needs its partner: the first case has a high half alone, the second a low
  // half alone, the third a high half followed by an ordinary letter. The fourth holds raw bytes
  // that are not UTF-8.
  const std::vector<Case> cases = {
      {R"({"cmd":"write_local_file","args":{"path":"/w/a.md","content":"\ud800"}})",
       kCallInvalidText},
      {R"({"cmd":"write_local_file","args":{"content":"\udc00x"}})", kCallInvalidText},
      {R"({"cmd":"write_local_file","args":{"content":"\ud800\u0041"}})", kCallInvalidText},
      {std::string(R"({"cmd":"x","args":{"a":")") + "\xff\xfe" + R"("}})", kCallInvalidText},
      {R"({"cmd":"read_local_file","args":{"path":)" + deep + "}}", kCallTooDeep},
      {"not json", "malformed call: expected {cmd, args}"},
      {"[1]", "malformed call: expected {cmd, args}"},
  };
  for (const Case& c : cases) {
    auto call = parse_bridge_call(c.message);
    // The deep message runs to over 1000 characters, so the failure text shows just the first 80.
    ASSERT_FALSE(call.ok()) << c.message.substr(0, 80);
    EXPECT_EQ(call.error(), c.error) << c.message.substr(0, 80);
  }
  // Nesting up to the reader's depth is fine.
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  // The two objects around the 100 arrays make 102 levels, still within the limit.
  EXPECT_TRUE(parse_bridge_call(R"({"cmd":"x","args":{"a":)" + nested + "}}").ok());
}

TEST(BridgeEnvelope, RefusesAMessageLargerThanAnyCommandTakesByItsLength) {
  // The limit is inclusive: a message of exactly this size passes and one byte more fails.
  EXPECT_TRUE(check_bridge_message_size(kMaxBridgeMessage).ok());
  EXPECT_EQ(check_bridge_message_size(kMaxBridgeMessage + 1).error(), kCallTooLarge);
  // The check takes a bare length, so 500 MiB can be tried without allocating it.
  EXPECT_EQ(check_bridge_message_size(std::size_t{500} << 20).error(), kCallTooLarge);
  // Not even read: the text is no JSON at all.
  const std::string huge(kMaxBridgeMessage + 1, 'x');
  // Unreadable text would otherwise give the "malformed call" error, so this result shows that the
  // length is tested before any parsing.
  EXPECT_EQ(parse_bridge_call(huge).error(), kCallTooLarge);
}

}  // namespace
