// The folder pickers through the dispatcher, with a dialog that answers as
// the test says.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/app_fixture.h"
#include "workspace/config.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// Hands out the queued answers, one a call.
class ScriptedDialog final : public FolderDialog {
 public:
  using Outcome = Result<std::optional<fs::path>>;
  void queue(Outcome outcome) {
    // queue() and pick_folder() take the same lock, so a test may queue answers on one thread
    // while a call collects them on another.
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(outcome));
  }
  Outcome pick_folder() override {
    std::lock_guard lock(mutex_);
    // An empty queue is an error, not a call to front() on an empty deque, so a picker that asks
    // more often than the test planned shows up as a failed comparison.
    if (answers_.empty()) return Error{"no answer queued"};
    Outcome next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
  std::deque<Outcome> answers_;
};

class Pickers : public ShellTest {
 protected:
  // dialog_ stays owned by the test object, so the pointer is good for as long as the test runs.
  FolderDialog* program_dialogs() override { return &dialog_; }
  ScriptedDialog dialog_;
};

TEST_F(Pickers, PickFolderAnswersThePathOrNullAndChangesNothing) {
  dialog_.queue(std::optional<fs::path>(dir() / "repo"));
  dialog_.queue(std::optional<fs::path>());
  dialog_.queue(Error{"channel closed"});
  EXPECT_EQ(value_of(call("pick_folder")), (dir() / "repo").string());
  // Second in the queue: an empty optional is a cancelled dialog, which answers null and is no
  // error.
  EXPECT_EQ(call("pick_folder").json, "null");
  EXPECT_EQ(call("pick_folder").error_text(), "channel closed");
  EXPECT_FALSE(fs::exists(config_home() / "io.mervoline.desktop/config.json"));
  EXPECT_EQ(events_.count("workspace-changed"), 0u);
}

TEST_F(Pickers, PickWorkspaceMakesTheChosenFolderTheWorkspace) {
  const fs::path chosen = dir() / "projects";
  fs::create_directories(chosen);
  // Sets a root first, so the three cases that must not change it have something to keep.
  use_workspace(workspace());
  struct Case {
    const char* name;
    ScriptedDialog::Outcome answer;
    std::string json;   // the answer's JSON, or
    std::string error;  // its error text
    fs::path root;      // the workspace afterwards
  } cases[] = {
      {"cancel", std::optional<fs::path>(), "null", "", workspace()},
      {"dialog gone", Error{"channel closed"}, "", "channel closed", workspace()},
      {"no folder", std::optional<fs::path>(dir() / "missing"), "", "not_a_folder", workspace()},
      {"chosen", std::optional<fs::path>(chosen), json::quote(chosen.string()), "", chosen},
  };
  // The cases share one config, so their order counts: "chosen" replaces the root the earlier ones
  // expect and has to stay last.
  for (Case& c : cases) {
    dialog_.queue(std::move(c.answer));
    const Answer answer = call("pick_workspace");
    // An empty error text marks a case that must succeed, which puts a cancel on the same side as
    // a chosen folder.
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.name << ": " << answer.json;
      EXPECT_EQ(answer.json, c.json) << c.name;
    } else {
      EXPECT_EQ(answer.error_text(), c.error) << c.name;
    }
    EXPECT_EQ(load_config().workspace_root, c.root) << c.name;
  }
  // Only the chosen folder was announced, once.
  EXPECT_EQ(events_.payloads("workspace-changed"), std::vector<json::Value>{chosen.string()});
}

TEST_F(ShellTest, WithoutAWindowSystemThePickersSaySo) {
  // Runs on ShellTest itself, without the dialog that Pickers supplies, so nothing has to be
  // queued.
  for (const char* name : {"pick_folder", "pick_workspace"}) {
    EXPECT_EQ(call(name).error_text(), "no window system") << name;
  }
}

}  // namespace
}  // namespace mvl::test
