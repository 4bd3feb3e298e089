// The dispatcher's wire contract: names, argument decoding and its error
// texts, record arguments, answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/dispatch.h"
#include "support/app_fixture.h"
#include "workspace/config.h"

namespace mvl {
namespace {

// A state that only some tables' contexts hold.
struct ProbeState {
  // Raised only by the "probe" handler, so a test can tell from it whether the handler's body ran.
  int calls = 0;
};

// The dispatcher over a table of its own, so its contract is tested apart
// from the program's commands.
class DispatchTest : public test::ShellTest {
 protected:
  // The base fixture sets up first, then the table is filled anew for each test. Handlers return
  // their input or a constant, or store what they decoded in a member of the fixture, which is why
  // some of them capture `this`.
  void SetUp() override {
    ShellTest::SetUp();
    using K = CommandKind;
    using Text = std::string;
    // Each entry lists one descriptor per handler parameter after the context, in the same order.
    // The descriptor's string is the JSON key to read and also the name that the error texts
    // quote.
    table_.add(
        "set_flag", K::sync, [](CommandContext&, bool) {}, arg<bool>("enabled"));
    table_.add(
        "read_path", K::sync, [](CommandContext&, const Text& p) { return p; }, arg<Text>("path"));
    table_.add(
        "set_hours", K::sync, [](CommandContext&, std::uint64_t) {}, arg<std::uint64_t>("hours"));
    table_.add(
        "set_team", K::sync,
        [this](CommandContext&, const std::optional<std::int64_t>& team) { team_ = team; },
        arg<std::optional<std::int64_t>>("teamId"));
    table_.add(
        "check_paths", K::sync,
        [](CommandContext&, const std::vector<Text>& paths) { return paths.size(); },
        arg<std::vector<Text>>("paths"));
    table_.add(
        "link", K::sync, [](CommandContext&, const Text&, const Text&) {}, arg<Text>("path"),
        arg<Text>("project"));
    table_.add("constant", K::sync, [](CommandContext&) { return false; });
    table_.add(
        "save_record", K::sync,
        [this](CommandContext&, const AppConfig& config) { saved_ = config; },
        arg<AppConfig>("config"));
    table_.add("default_record", K::sync, [](CommandContext&) { return AppConfig{}; });
    table_.add(
        "slow_path", K::async, [](CommandContext&, const Text& p) { return p; },
        arg<Text>("project"));
    // The state parameter is looked up by type in the context and not in the payload. Its string
    // "state" only serves to name the input when the lookup fails.
    table_.add(
        "probe", K::sync, [](CommandContext&, ProbeState& probe, const Text&) { ++probe.calls; },
        state<ProbeState>("state"), arg<Text>("project"));
  }

  // Runs a command and hands back its answer. If a test passes malformed JSON, the expectation
  // reports it and an empty object stands in, so the value of a failed parse is never read.
  Answer call(std::string_view name, std::string_view json_args = "{}") {
    Result<json::Value> payload = json::parse_lenient(json_args);
    EXPECT_TRUE(payload.ok()) << json_args;
    return call_command(table_, app().context(), name,
                        payload.ok() ? payload.value() : json::Value::object());
  }

  // For tests that fill in the Invocation themselves, to set a raw body or watch the respond
  // callback. The result tells whether the name was found, not whether the command succeeded.
  bool invoke(Invocation call) { return invoke_handler(table_, app().context(), std::move(call)); }

  CommandTable table_;
  // Starts at a number so that a handler that stored an absent team can be told from one that
  // never ran.
  std::optional<std::int64_t> team_ = 1;
  // Stays empty until the body of "save_record" runs, which lets a test prove that a refused
  // record did not get that far.
  std::optional<AppConfig> saved_;
};

TEST_F(DispatchTest, ArgumentErrorsNameTheFirstFaultyKeyAndItsDetail) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Keys are case-sensitive, so "Path" counts as missing. A whole number written as 3.0 is still
  // refused as floating point, and 9223372036854775808 is one above the largest signed 64-bit
  // value, so it fails as a bad value and not as a bad type. In the "link" case both arguments are
  // faulty, yet `path` is named because it was declared first, whatever keys the payload holds.
  const Case cases[] = {
      {"set_flag", "{}",
       "invalid args `enabled` for command `set_flag`: command set_flag "
       "missing required key enabled"},
      {"set_flag", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_flag`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"read_path", R"({"path":null})",
       "invalid args `path` for command `read_path`: invalid type: unit value, expected a string"},
      {"read_path", R"({"Path":"x"})",
       "invalid args `path` for command `read_path`: command read_path missing required key path"},
      {"set_hours", R"({"hours":-3})",
       "invalid args `hours` for command `set_hours`: invalid value: integer `-3`, "
       "expected u64"},
      {"set_hours", R"({"hours":3.0})",
       "invalid args `hours` for command `set_hours`: invalid type: floating point "
       "`3.0`, expected u64"},
      {"set_team", R"({"teamId":"12"})",
       "invalid args `teamId` for command `set_team`: invalid type: string \"12\", "
       "expected i64"},
      {"set_team", R"({"teamId":9223372036854775808})",
       "invalid args `teamId` for command `set_team`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"check_paths", R"({"paths":["a",1]})",
       "invalid args `paths` for command `check_paths`: invalid type: integer `1`, expected a "
       "string"},
      {"link", R"({"project":5})",
       "invalid args `path` for command `link`: command link missing "
       "required key path"},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.error_text(), c.error) << c.args;
  }
}

TEST_F(DispatchTest, OptionalArgumentsAcceptAbsenceAndNullAndExtraKeysAreIgnored) {
  for (const char* args : {R"({})", R"({"teamId":null,"lock":1})"}) {
    // Set back to a number in each round, otherwise the empty value left by the first round would
    // let the second pass without its handler running.
    team_ = 1;
    ASSERT_TRUE(call("set_team", args).ok) << args;
    EXPECT_EQ(team_, std::nullopt);
  }
  ASSERT_TRUE(call("set_team", R"({"teamId":-7})").ok);
  EXPECT_EQ(team_, std::optional<std::int64_t>(-7));
}

TEST_F(DispatchTest, NamesMatchExactly) {
  // Wrong case, a trailing space, a missing last letter and an empty name are all refused. The
  // name is quoted untouched, so "constant " leaves two spaces before "not found".
  for (const char* name : {"Read_path", "constant ", "constan", ""}) {
    const Answer answer = call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error_text(), "Command " + std::string(name) + " not found");
  }
  // At this lower level an unknown name gives false and respond is not called, so the caller has
  // to produce the answer. The "not found" text above comes from the path through call().
  Invocation unknown;
  unknown.command = "nope";
  bool answered = false;
  unknown.respond = [&](Answer) { answered = true; };
  EXPECT_FALSE(invoke(std::move(unknown)));
  EXPECT_FALSE(answered);
}

TEST_F(DispatchTest, RawBodyFailsEveryPayloadArgumentButNotArgumentFreeCommands) {
  // The promise is local and captured by reference, which works because get() blocks until respond
  // has delivered the answer, before the lambda returns.
  auto raw_call = [&](const char* name) {
    std::promise<Answer> done;
    Invocation call;
    call.command = name;
    call.raw_body = true;
    call.respond = [&](Answer a) { done.set_value(std::move(a)); };
    EXPECT_TRUE(invoke(std::move(call)));
    return done.get_future().get();
  };
  EXPECT_EQ(raw_call("read_path").error_text(),
            "invalid args `path` for command `read_path`: command read_path expected a "
            "value for key path but the IPC call used a bytes payload");
  // With no arguments to decode, the kind of body makes no difference.
  const Answer plain = raw_call("constant");
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.json, "false");
}

TEST_F(DispatchTest, RecordArgumentReadsObjectOrArrayInFieldOrder) {
  // Values for the first six fields in declaration order: dashboard_url, sync_dir,
  // sync_interval_secs, autostart, enabled_collection_ids and setup_complete. The record has 18
  // fields, and an array that ends here is accepted because the later ones have defaults.
  const std::string six = R"("https://app.crewvault.app","/tmp/sync",120,false,[4,5],true)";
  ASSERT_TRUE(call("save_record", R"({"config":[)" + six + "]}").ok);
  ASSERT_TRUE(saved_.has_value());
  AppConfig saved = *saved_;
  EXPECT_EQ(saved.dashboard_url, "https://app.crewvault.app");
  EXPECT_EQ(saved.sync_interval_secs, 120u);
  EXPECT_FALSE(saved.autostart);
  EXPECT_EQ(saved.enabled_collection_ids, (std::vector<std::uint32_t>{4, 5}));
  EXPECT_TRUE(saved.setup_complete);
  EXPECT_EQ(saved.workspace_root, default_workspace_root());  // defaulted field

  // What a record answer writes reads back whole.
  const Answer got = call("default_record");
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(call("save_record", R"({"config":)" + got.json + "}").ok);
  EXPECT_EQ(*saved_, AppConfig{});
  // Emptied so that the check after the refusals can't be satisfied by a record saved earlier.
  saved_.reset();

  // Three elements end before autostart, which has no default, so the length is refused. The
  // second case adds 13 values to the six, 19 in all and one more than the record has fields. The
  // object with only dashboard_url fails at the next required field, sync_dir.
  const struct {
    std::string args;
    std::string detail;
  } refused[] = {
      {R"({"config":["https://crewvault.app","/tmp",1]})",
       "invalid length 3, expected struct AppConfig with 18 elements"},
      {R"({"config":[)" + six +
           R"(,"/w",null,true,true,true,24,false,null,null,false,false,null,1]})",
       "invalid length 19, expected fewer elements in array"},
      {R"({"config":"x"})", "invalid type: string \"x\", expected struct AppConfig"},
      {R"({"config":{"dashboard_url":"https://crewvault.app"}})", "missing field `sync_dir`"},
  };
  for (const auto& r : refused) {
    const Answer answer = call("save_record", r.args);
    EXPECT_EQ(answer.error_text(), "invalid args `config` for command `save_record`: " + r.detail);
  }
  EXPECT_FALSE(saved_.has_value());  // a refused record never reaches the body
}

TEST_F(DispatchTest, AsynchronousCommandReturnsAtOnceAndAnswersLater) {
  std::promise<Answer> done;
  Invocation call;
  call.command = "slow_path";
  call.respond = [&](Answer a) { done.set_value(std::move(a)); };
  // True even though the required key is missing: the name was found, and the decoding error
  // arrives later through respond.
  EXPECT_TRUE(invoke(std::move(call)));
  auto answer = done.get_future();
  // The bound turns an answer that never comes into a failed test instead of a hang.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get().error_text(),
            "invalid args `project` for command `slow_path`: command slow_path missing "
            "required key project");
}

TEST_F(DispatchTest, UnmanagedStateIsRefusedNamingTheInput) {
  EXPECT_EQ(call("probe", R"({"project":"/x"})").error_text(),
            "state not managed for `state` of command `probe`");
  // The reference is to the instance held by the context, the one the handler increments, so its
  // count can be read after the call without another lookup.
  ProbeState& probe = app().context().states.emplace<ProbeState>();
  ASSERT_TRUE(call("probe", R"({"project":"/x"})").ok);
  EXPECT_EQ(probe.calls, 1);
}

TEST_F(DispatchTest, ValuesAreWrittenCompact) {
  // The path holds a space and a non-ASCII letter, so the answer must match the JSON writer's own
  // quoting of both.
  const Answer answer = call("read_path", R"({"path":"/w ą"})");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("/w ą"));
  const Answer config = call("default_record");
  ASSERT_TRUE(config.ok);
  EXPECT_TRUE(config.json.starts_with(R"({"dashboard_url":")")) << config.json;
  // This searches values as well as separators, so it holds only while no default value in the
  // record contains a space.
  EXPECT_EQ(config.json.find(' '), std::string::npos);
}

}  // namespace
}  // namespace mvl
