// The dispatcher's wire contract: names, argument decoding and its error
// texts, record arguments, answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "shell/dispatch.h"
#include "shell/shell_fixture.h"

namespace mvl {
namespace {

using test::ShellTest;

// Each text has the form of key, command, then detail. The detail tells an absent key from a
// present one with the wrong type: null for `path` is a type error, while `Path` leaves `path`
// missing because keys match by case.
TEST_F(ShellTest, ArgumentErrorsNameTheFirstFaultyKeyAndItsDetail) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Numbers are judged by how they are written and by range: 3.0 is a floating point value
  // although it is whole, and 9223372036854775808 is 2^63, one more than i64 holds, so it is an
  // invalid value and not an invalid type. A bad list element is reported under the list's key. In
  // the last case `project` is faulty too, but the missing `path` is reported because the
  // command's own argument order decides.
  const Case cases[] = {
      {"set_crew_sync_enabled", "{}",
       "invalid args `enabled` for command `set_crew_sync_enabled`: command set_crew_sync_enabled "
       "missing required key enabled"},
      {"set_crew_sync_enabled", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_crew_sync_enabled`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"read_tasks", R"({"path":null})",
       "invalid args `path` for command `read_tasks`: invalid type: unit value, expected a string"},
      {"read_tasks", R"({"Path":"x"})",
       "invalid args `path` for command `read_tasks`: command read_tasks missing required key path"},
      {"set_digest_interval", R"({"hours":-3})",
       "invalid args `hours` for command `set_digest_interval`: invalid value: integer `-3`, "
       "expected u64"},
      {"set_digest_interval", R"({"hours":3.0})",
       "invalid args `hours` for command `set_digest_interval`: invalid type: floating point "
       "`3.0`, expected u64"},
      {"set_selected_team_id", R"({"teamId":"12"})",
       "invalid args `teamId` for command `set_selected_team_id`: invalid type: string \"12\", "
       "expected i64"},
      {"set_selected_team_id", R"({"teamId":9223372036854775808})",
       "invalid args `teamId` for command `set_selected_team_id`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"paths_exist", R"({"paths":["a",1]})",
       "invalid args `paths` for command `paths_exist`: invalid type: integer `1`, expected a "
       "string"},
      {"add_linked_root", R"({"project":5})",
       "invalid args `path` for command `add_linked_root`: command add_linked_root missing "
       "required key path"},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.error_text(), c.error) << c.args;
  }
}

TEST_F(ShellTest, OptionalArgumentsAcceptAbsenceAndNullAndExtraKeysAreIgnored) {
  use_workspace(workspace());
  // An absent key and a null both leave the option empty; `lock` is a key the command doesn't
  // know.
  for (const char* args : {R"({})", R"({"teamId":null,"lock":1})"}) {
    ASSERT_TRUE(call("set_selected_team_id", args).ok) << args;
    EXPECT_EQ(load_config().selected_team_id, std::nullopt);
  }
  // A negative id is within i64 and is stored unchanged; the command itself sets no lower bound at
  // -7.
  ASSERT_TRUE(call("set_selected_team_id", R"({"teamId":-7})").ok);
  EXPECT_EQ(load_config().selected_team_id, std::optional<std::int64_t>(-7));
}

TEST_F(ShellTest, NamesMatchExactly) {
  // A different case, a trailing space, a missing last letter and an empty name must all miss;
  // nothing is trimmed or matched by prefix.
  for (const char* name : {"List_dir", "get_config ", "get_confi", ""}) {
    const Answer answer = call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error_text(), "Command " + std::string(name) + " not found");
  }
  Invocation unknown;
  unknown.command = "nope";
  bool answered = false;
  unknown.respond = [&](Answer) { answered = true; };
  // For an unknown name `invoke` returns false and doesn't call `respond`, so a caller that only
  // waited for an answer would wait forever.
  EXPECT_FALSE(app().invoke(std::move(unknown)));
  EXPECT_FALSE(answered);
}

TEST_F(ShellTest, RawBodyFailsEveryPayloadArgumentButNotArgumentFreeCommands) {
  auto raw_call = [&](const char* name) {
    // The callback refers to this local promise, so the function must block on the future until
    // the answer is in and can't return earlier.
    std::promise<Answer> done;
    Invocation call;
    call.command = name;
    call.raw_body = true;
    call.respond = [&](Answer a) { done.set_value(std::move(a)); };
    EXPECT_TRUE(app().invoke(std::move(call)));
    return done.get_future().get();
  };
  EXPECT_EQ(raw_call("set_ui_locale").error_text(),
            "invalid args `locale` for command `set_ui_locale`: command set_ui_locale expected a "
            "value for key locale but the IPC call used a bytes payload");
  // This command takes no arguments, so the kind of body is never a reason to refuse it.
  const Answer plain = raw_call("is_url_configurable");
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.json, "false");
}

TEST_F(ShellTest, RecordArgumentReadsObjectOrArrayInFieldOrder) {
  // The values fill the fields by position: URL, sync folder, interval 120, autostart off,
  // collections 4 and 5, setup complete. The record has 18 fields, so the other 12 take their
  // defaults.
  const std::string six = R"("https://app.crewvault.app","/tmp/sync",120,false,[4,5],true)";
  ASSERT_TRUE(call("save_config", R"({"config":[)" + six + "]}").ok);
  AppConfig saved = load_config();
  EXPECT_EQ(saved.dashboard_url, "https://app.crewvault.app");
  EXPECT_EQ(saved.sync_interval_secs, 120u);
  EXPECT_FALSE(saved.autostart);
  EXPECT_EQ(saved.enabled_collection_ids, (std::vector<std::uint32_t>{4, 5}));
  EXPECT_TRUE(saved.setup_complete);
  EXPECT_EQ(saved.workspace_root, default_workspace_root());  // defaulted field

  // What get_config answers goes back whole.
  const Answer got = call("get_config");
  ASSERT_TRUE(got.ok);
  // The answer is pasted in unchanged as an object, so each field that get_config writes must be
  // readable by save_config.
  ASSERT_TRUE(call("save_config", R"({"config":)" + got.json + "}").ok);
  EXPECT_EQ(load_config(), saved);

  // Three elements end before the required fields are filled, and 6 + 13 = 19 is one more than the
  // 18 fields. An object without `sync_dir` fails at that field, the first required one it lacks.
  const struct {
    std::string args;
    std::string detail;
  } refused[] = {
      {R"({"config":["https://crewvault.app","/tmp",1]})",
       "invalid length 3, expected struct AppConfig with 18 elements"},
      {R"({"config":[)" + six + R"(,"/w",null,true,true,true,24,false,null,null,false,false,null,1]})",
       "invalid length 19, expected fewer elements in array"},
      {R"({"config":"x"})", "invalid type: string \"x\", expected struct AppConfig"},
      {R"({"config":{"dashboard_url":"https://crewvault.app"}})", "missing field `sync_dir`"},
  };
  for (const auto& r : refused) {
    const Answer answer = call("save_config", r.args);
    EXPECT_EQ(answer.error_text(), "invalid args `config` for command `save_config`: " + r.detail);
  }
  EXPECT_EQ(load_config(), saved);  // refused records change nothing
}

// Even an argument error travels through `respond`: `invoke` returning true means only that the
// command was found, not that its arguments were good.
TEST_F(ShellTest, AsynchronousCommandReturnsAtOnceAndAnswersLater) {
  std::promise<Answer> done;
  Invocation call;
  call.command = "index_status";
  call.respond = [&](Answer a) { done.set_value(std::move(a)); };
  EXPECT_TRUE(app().invoke(std::move(call)));
  auto answer = done.get_future();
  // The bounded wait turns an answer that never comes into a failed test instead of a hang.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get().error_text(),
            "invalid args `project` for command `index_status`: command index_status missing "
            "required key project");
}

// The argument is well formed and no workspace was chosen, yet the reply is about the missing
// state, so that check comes before any check of the path.
TEST_F(ShellTest, UnmanagedStateIsRefusedNamingTheInput) {
  // No setup ran, so the index queue was never registered.
  EXPECT_EQ(call("rebuild_index", R"({"project":"/x"})").error_text(),
            "state not managed for `state` of command `rebuild_index`");
}

TEST_F(ShellTest, ValuesAreWrittenCompact) {
  use_workspace(workspace());
  const Answer answer = call("get_workspace");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, json::quote(workspace().string()));
  const Answer config = call("get_config");
  ASSERT_TRUE(config.ok);
  // The config is written in the record's field order, with `dashboard_url` first.
  EXPECT_TRUE(config.json.starts_with(R"({"dashboard_url":")")) << config.json;
  // This searches the values as well as the separators, so it holds only while no value in the
  // config, paths included, contains a space.
  EXPECT_EQ(config.json.find(' '), std::string::npos);
}

}  // namespace
}  // namespace mvl
