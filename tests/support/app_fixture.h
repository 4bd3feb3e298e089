#pragma once
// A headless application over the test's own folders: config.json in the
// test's configuration folder, events recorded, commands called through the
// real dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/event_recorder.h"
#include "core/json.h"
#include "shell/app.h"
#include "support/temp_env.h"
#include "workspace/config.h"

namespace mvl::test {

// Records what commands hand to the system's opener; `refuse` makes every
// call fail with that text.
class RecordingOpener final : public Opener {
 public:
  Status open_path(const std::filesystem::path& path) override {
    paths.push_back(path);
    if (!refuse.empty()) return Error{refuse};
    return {};
  }
  Status open_url(std::string_view url) override {
    urls.emplace_back(url);
    if (!refuse.empty()) return Error{refuse};
    return {};
  }

  std::vector<std::filesystem::path> paths;
  std::vector<std::string> urls;
  std::string refuse;
};

class ShellTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    AppOptions options;
    options.front_end = &events_;
    options.opener = &opener_;
    options.clock = program_clock();
    options.dialogs = program_dialogs();
    app_ = std::make_unique<App>(std::move(options));
  }
  // The program's clock; a fixture that needs its own (a member, so it
  // outlives the program) returns it. Null: the system clock.
  virtual Clock* program_clock() { return nullptr; }
  // Likewise the folder dialog. Null: the headless one.
  virtual FolderDialog* program_dialogs() { return nullptr; }
  void TearDown() override {
    app_.reset();
    TempDirTest::TearDown();
  }

  // Sets `workspace_root` in config.json.
  void use_workspace(const std::filesystem::path& root) {
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.workspace_root = root;
                  return true;
                }).ok());
  }

  Answer call(std::string_view name, std::string_view json_args = "{}") {
    Result<json::Value> payload = json::parse_lenient(json_args);
    EXPECT_TRUE(payload.ok()) << json_args;
    return call_command(app_->commands(), app_->context(), name,
                        payload.ok() ? payload.value() : json::Value::object());
  }

  // The answer's value; fails the test when the call failed.
  json::Value value_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    Result<json::Value> v = json::parse(answer.json);
    return v.ok() ? v.value() : json::Value();
  }

  App& app() { return *app_; }

  EventRecorder events_;
  RecordingOpener opener_;
  std::unique_ptr<App> app_;
};

// A ShellTest whose config.json names the test's workspace folder (created
// before each test).
class WorkspaceShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::filesystem::create_directories(workspace());
    use_workspace(workspace());
  }

  // The workspace's activity log.
  std::filesystem::path log() const { return workspace() / ".mervoline/activity.jsonl"; }
};

// The arguments {"<key>": "<path>"} of a call.
inline std::string path_args(std::string_view key, const std::filesystem::path& value) {
  json::Value v = json::Value::object();
  v[std::string(key)] = value.string();
  return json::dump_compact(v);
}

// A project folder `<root>/<name>` with a `_project.md`.
inline std::filesystem::path make_project(const std::filesystem::path& root,
                                          std::string_view name) {
  const std::filesystem::path dir = root / std::string(name);
  write_file(dir / "_project.md", "---\ntitle: " + std::string(name) + "\nstatus: active\n---\n");
  return dir;
}

}  // namespace mvl::test
