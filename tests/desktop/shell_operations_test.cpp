// The shell-operation table without a display: argument decoding and its
// errors, the answers of each operation, starting with the system through
// the configuration, and the grant taken from the table.
#include "desktop/shell_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_context.h"
#include "os/autostart.h"
#include "shell/autostart_setting.h"
#include "support/temp_env.h"

using namespace mvl;
namespace fs = std::filesystem;

namespace {

// One event as the operation handed it over: the payload is JSON text, and an empty target means
// every view.
struct Delivered {
  std::string event;
  std::string payload;
  std::optional<std::string> target;
};

// Records what the operations asked of the desktop; dialogs answer with
// the prepared values at once.
class FakeServices final : public ShellServices {
 public:
  void choose_files(const OpenDialogOptions& options,
                    std::function<void(std::vector<std::string>)> answer) override {
    opened = options;
    // The whole prepared list is handed over even when `multiple` is off, so reducing it to one
    // path is the operation's work, which the open dialog test relies on.
    answer(chosen);
  }
  // Both `dialog|confirm` and `dialog|message` end up here; `with_cancel` in the recorded dialog
  // tells them apart.
  void ask(const MessageDialog& d, std::function<void(bool)> answer) override {
    asked = d;
    answer(yes);
  }
  void deliver(const std::string& event, const std::string& payload,
               const std::optional<std::string>& target) override {
    delivered.push_back({event, payload, target});
  }
  void start_dragging() override { ++drags; }
  const Grant& grant() const override { return grant_; }
  Status open_url(std::string_view url) override {
    opened_urls.emplace_back(url);
    return {};
  }
  ConfigStore* config() override { return store; }
  Status apply_autostart(bool enabled) override {
    // The request is recorded before `apply` runs, so a test sees the attempt even when it fails.
    // Without an `apply` the switch counts as successful.
    applied.push_back(enabled);
    return apply ? apply(enabled) : Status{};
  }
  bool autostart_enabled() const override { return entry_present; }

  std::vector<std::string> chosen;
  bool yes = false;
  std::optional<OpenDialogOptions> opened;
  std::optional<MessageDialog> asked;
  std::vector<Delivered> delivered;
  int drags = 0;
  std::vector<std::string> opened_urls;
  // Null until a test sets it, which is the state in which switching autostart answers that the
  // program is still starting.
  ConfigStore* store = nullptr;
  std::function<Status(bool)> apply;
  std::vector<bool> applied;
  // What `autostart|is_enabled` reports. Switching does not change it here; a test sets it by
  // hand.
  bool entry_present = false;

 private:
  Grant grant_ = Grant{{}, {}, {"https://*", "mailto:*"}};
};

// Runs one operation and returns its one answer.
Answer run(FakeServices& services, std::string_view name, const char* args_json = "{}") {
  auto args = json::parse(args_json);
  // A typing error in a test's own JSON is reported here with its text. It is an `EXPECT` because
  // the `ASSERT` macros return without a value and cannot be used in a function that returns one.
  EXPECT_TRUE(args.ok()) << args_json;
  // Answers are collected in a list so that a missing answer and a second one both fail the count.
  // The callback holds a reference to this local, so it must not be called after this function
  // returns; the fake's dialogs answer at once and keep to that.
  std::vector<Answer> answers;
  run_shell_operation(services, name, args.value(), [&](const Answer& a) { answers.push_back(a); });
  EXPECT_EQ(answers.size(), 1u) << name;
  return answers.empty() ? Answer::failure("no answer") : answers.front();
}

TEST(ShellOperations, WrongArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* op;
    const char* args;
    const char* error;
  };
  // Each text names the argument, the command and then the reason. A wrong type also shows what
  // came instead: strings quoted, integers in backticks, null as `unit value`, a list as
  // `sequence`. A fault inside an object is reported under the top argument, so `directory`
  // appears as `options`. The texts are compared exactly, so any change of wording shows here.
  const Case cases[] = {
      {"dialog|open", R"({"options":"folder"})",
       "invalid args `options` for command `dialog|open`: invalid type: string \"folder\", "
       "expected "
       "struct OpenDialogOptions"},
      {"dialog|open", R"({"options":{"directory":"yes"}})",
       "invalid args `options` for command `dialog|open`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"dialog|confirm", R"({"title":"Delete?"})",
       "invalid args `message` for command `dialog|confirm`: command dialog|confirm missing "
       "required key message"},
      {"dialog|message", R"({"message":"Done","title":3})",
       "invalid args `title` for command `dialog|message`: invalid type: integer `3`, expected a "
       "string"},
      {"event|emit", R"({"payload":1})",
       "invalid args `event` for command `event|emit`: command event|emit missing required key "
       "event"},
      {"event|emit", R"({"event":["a"]})",
       "invalid args `event` for command `event|emit`: invalid type: sequence, expected a string"},
      {"event|emit_to", R"({"event":"x","target":7})",
       "invalid args `target` for command `event|emit_to`: invalid type: integer `7`, expected a "
       "window label"},
      {"event|emit_to", R"({"event":"x","target":{"kind":"Any"}})",
       "invalid args `target` for command `event|emit_to`: missing field `label`"},
      {"opener|open_url", R"({})",
       "invalid args `url` for command `opener|open_url`: command opener|open_url missing required "
       "key url"},
      {"opener|open_url", R"({"url":null})",
       "invalid args `url` for command `opener|open_url`: invalid type: unit value, expected a "
       "string"},
      {"resources|close", R"({"rid":-1})",
       "invalid args `rid` for command `resources|close`: invalid value: integer `-1`, expected "
       "u32"},
  };
  for (const Case& c : cases) {
    // Each row gets its own services, so the checks below that nothing was opened, asked or
    // delivered speak for that row alone.
    FakeServices services;
    const Answer a = run(services, c.op, c.args);
    EXPECT_FALSE(a.ok) << c.op << " " << c.args;
    EXPECT_EQ(a.error_text(), c.error) << c.op << " " << c.args;
    EXPECT_FALSE(services.opened || services.asked) << c.op;
    EXPECT_TRUE(services.delivered.empty() && services.opened_urls.empty()) << c.op;
  }
}

TEST(ShellOperations, OpenDialogAnswersAPathPathsOrNull) {
  FakeServices services;
  EXPECT_EQ(run(services, "dialog|open").json, "null");  // no options, cancelled
  ASSERT_TRUE(services.opened);
  EXPECT_FALSE(services.opened->directory || services.opened->multiple);

  // Two paths are prepared for both calls. Without `multiple` the answer is the first path as a
  // bare string; with it, the answer is a list.
  services.chosen = {"/home/u/a.md", "/home/u/b.md"};
  EXPECT_EQ(
      run(services, "dialog|open", R"({"options":{"directory":true,"title":"Pick","filters":[]}})")
          .json,
      R"("/home/u/a.md")");
  EXPECT_TRUE(services.opened->directory);
  EXPECT_EQ(services.opened->title, "Pick");
  EXPECT_EQ(
      run(services, "dialog|open", R"({"options":{"multiple":true,"defaultPath":"/home/u"}})").json,
      R"(["/home/u/a.md","/home/u/b.md"])");
  EXPECT_EQ(services.opened->default_path, "/home/u");
}

TEST(ShellOperations, MessageDialogsAnswerYesNoOrNull) {
  FakeServices services;
  services.yes = true;
  EXPECT_EQ(run(services, "dialog|confirm",
                R"({"message":"Delete?","title":null,"kind":"warning","okButtonLabel":"Delete"})")
                .json,
            "true");
  ASSERT_TRUE(services.asked);
  EXPECT_EQ(services.asked->message, "Delete?");
  // A title of null is taken as no title and gives an empty string, where `"title":3` is an error.
  EXPECT_EQ(services.asked->title, "");
  EXPECT_EQ(services.asked->kind, "warning");
  EXPECT_EQ(services.asked->ok_label, "Delete");
  EXPECT_TRUE(services.asked->with_cancel);
  services.yes = false;
  EXPECT_EQ(run(services, "dialog|confirm", R"({"message":"Delete?"})").json, "false");
  // The fake hands back false here, but the operation answers null: a message has no choice to
  // report.
  EXPECT_EQ(run(services, "dialog|message", R"({"message":"Done"})").json, "null");
  EXPECT_FALSE(services.asked->with_cancel);
}

TEST(ShellOperations, EventsGoToEveryViewOrToOneLabel) {
  FakeServices services;
  EXPECT_TRUE(run(services, "event|emit", R"({"event":"crew-status","payload":{"ok":true}})").ok);
  EXPECT_TRUE(run(services, "event|emit", R"({"event":"ping"})").ok);
  EXPECT_TRUE(run(services, "event|emit_to",
                  R"({"target":"settings","event":"sync-started","payload":null})")
                  .ok);
  // The target may also be an object. Only its `label` reaches `deliver`; the `kind` is not passed
  // on.
  EXPECT_TRUE(run(services, "event|emit_to",
                  R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"x"})")
                  .ok);
  ASSERT_EQ(services.delivered.size(), 4u);
  EXPECT_EQ(services.delivered[0].payload, R"({"ok":true})");
  EXPECT_FALSE(services.delivered[0].target);
  // An event sent without a payload arrives just like one with an explicit null.
  EXPECT_EQ(services.delivered[1].payload, "null");
  EXPECT_EQ(services.delivered[2].target, "settings");
  EXPECT_EQ(services.delivered[3].target, "main");

  // Empty names decode without error and are refused by the operation itself, so these texts lack
  // the `invalid args` opening. The delivery count must still be 4 afterwards.
  EXPECT_EQ(run(services, "event|emit", R"({"event":""})").error_text(), "event name missing");
  EXPECT_EQ(run(services, "event|emit_to", R"({"event":"x","target":""})").error_text(),
            "event target missing");
  EXPECT_EQ(run(services, "event|emit_to", R"({"event":"","target":"main"})").error_text(),
            "event name missing");
  EXPECT_EQ(services.delivered.size(), 4u);
}

TEST(ShellOperations, OpenerOpensOnlyAddressesInScope) {
  FakeServices services;
  EXPECT_TRUE(run(services, "opener|open_url", R"({"url":"https://crewvault.app/x"})").ok);
  EXPECT_EQ(run(services, "opener|open_url", R"({"url":"file:///etc/passwd"})").error_text(),
            "address not allowed");
  // The refused address never reached `open_url`: the check comes before the service is called.
  EXPECT_EQ(services.opened_urls, std::vector<std::string>{"https://crewvault.app/x"});
}

TEST(ShellOperations, SmallOperationsAndUnknownNames) {
  FakeServices services;
  EXPECT_EQ(run(services, "window|start_dragging").json, "null");
  EXPECT_EQ(services.drags, 1);
  // No resource was ever opened here, and closing number 12 still succeeds with null.
  EXPECT_EQ(run(services, "resources|close", R"({"rid":12})").json, "null");
  EXPECT_EQ(run(services, "autostart|is_enabled").json, "false");
  services.entry_present = true;
  EXPECT_EQ(run(services, "autostart|is_enabled").json, "true");
  EXPECT_EQ(run(services, "window|close").error_text(), "window|close not allowed");
  // With no configuration store the call stops before the system is touched, which the empty
  // `applied` below confirms.
  EXPECT_EQ(run(services, "autostart|enable").error_text(), "the program is still starting");
  EXPECT_TRUE(services.applied.empty());
}

class ShellAutostart : public mvl::test::TempDirTest {
 protected:
  // The first `.desktop` is part of the name and the second is the ending of a desktop entry. The
  // path lies under the test's own configuration folder, so the user's real autostart entries are
  // not touched.
  fs::path entry() const { return config_home() / "autostart/io.mervoline.desktop.desktop"; }
  FileConfigStore file;
};

// The desktop's wiring (main.cpp): a store that follows the setting, and the
// sync of every start. Switching from the page must survive the next start.
TEST_F(ShellAutostart, SwitchingFromThePageIsSavedAndSurvivesTheNextStart) {
  AutostartConfigStore store(file);
  sync_autostart_entry(store);  // first start: on by default
  ASSERT_TRUE(fs::exists(entry()));

  FakeServices services;
  services.store = &store;
  // Here the real function is used, so switching creates and removes the entry file that the
  // checks look for.
  services.apply = [](bool on) { return apply_autostart(on); };
  EXPECT_EQ(run(services, "autostart|disable").json, "null");
  // Both the setting and the file have to change. If only the file were removed, the next sync
  // would read a setting that is still on and create the entry again.
  EXPECT_FALSE(store.load().autostart);
  EXPECT_FALSE(fs::exists(entry()));
  sync_autostart_entry(store);  // the next start
  EXPECT_FALSE(fs::exists(entry()));

  EXPECT_EQ(run(services, "autostart|enable").json, "null");
  EXPECT_TRUE(store.load().autostart);
  sync_autostart_entry(store);
  EXPECT_TRUE(fs::exists(entry()));
  // Asking for what is already set still brings the entry in line.
  fs::remove(entry());
  EXPECT_EQ(run(services, "autostart|enable").json, "null");
  EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(ShellAutostart, AnEntryThatCannotBeSwitchedFailsTheCallButTheSettingStays) {
  FakeServices services;
  // The plain store is used without the wrapper that follows the setting, so the only attempt to
  // switch the entry is the failing one below.
  services.store = &file;
  services.apply = [](bool) -> Status { return Error{"read-only"}; };
  EXPECT_EQ(run(services, "autostart|disable").error_text(), "read-only");
  // The saved setting is not rolled back when the entry cannot be switched, so a later sync still
  // finds what the person chose.
  EXPECT_FALSE(file.load().autostart);
  EXPECT_EQ(services.applied, std::vector<bool>{false});
}

TEST(ShellOperations, TheGrantPermitsExactlyTheTable) {
  const std::vector<std::string> names = shell_operation_names();
  // The list is sorted and complete, so an operation added to or removed from the table must be
  // changed here as well.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "autostart|disable", "autostart|enable", "autostart|is_enabled", "dialog|confirm",
                "dialog|message", "dialog|open", "event|emit", "event|emit_to", "opener|open_url",
                "resources|close", "window|start_dragging"}));
  // The 3 is the length in bytes of each content, `<p>` and `png`.
  const EmbeddedFile assets[] = {{"/index.html", "<p>", 3, {}}};
  const EmbeddedFile icons[] = {{"/32x32.png", "png", 3, {}}, {"/tray.png", "png", 3, {}}};
  auto context = build_app_context(assets, icons, {});
  ASSERT_TRUE(context.ok()) << context.error();
  // The grant is built from the same names as the table, so what a page may call and what can be
  // run do not drift apart. The loop then checks each name both ways.
  EXPECT_EQ(context->grant.operations, names);
  for (const std::string& name : names) {
    EXPECT_NE(shell_operations().find(name), nullptr) << name;
    EXPECT_TRUE(check_grant(context->grant, name, "dashboard", "mervoline://app/index.html").ok())
        << name;
  }
}

}  // namespace
