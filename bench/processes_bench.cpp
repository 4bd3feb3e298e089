// Several processes editing one workspace at once: 20 `mvl-invoke add_task`
// started together on one board (each a whole process: start, the
// project's lock across processes, the checked read-edit-write), until the
// last one ends; median of 5 rounds, with every task checked on the board.
// Then as many processes at once each changing a setting of config.json,
// with every change checked in the file.
//
//   processes_bench [processes]
// The programs run under a private HOME and XDG folders.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_support.h"
#include "core/file_read.h"
#include "core/json.h"
#include "os/child.h"
#include "os/folders.h"
#include "workspace/config.h"
#include "workspace/tasks.h"

namespace fs = std::filesystem;
using namespace mvl;

// Both halves have the same shape: reset the file, start one thread per child process, join them
// all, stop the clock, then check exit codes and file content. A failed check returns 1 before
// that half's timing is printed, so a printed figure means every round kept its changes.
int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 20;
  // `mkdtemp` overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/mvl-processes-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path workspace = root / "workspace";
  const fs::path project = workspace / "Alpha";
  bench::write_file(project / "_project.md", "---\ntitle: Alpha\nstatus: active\n---\n");
  // These come before the first configuration write and before the environment is captured below,
  // so that this process and its children use the same private folders. They also run while no
  // other thread exists, since `setenv` must not race with readers of the environment.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  // The children share no memory with this process; they learn the workspace root from the
  // configuration on disk.
  if (!update_config([&](AppConfig& c) {
         c.workspace_root = workspace;
         return true;
       }).ok()) {
    std::fprintf(stderr, "cannot write the configuration\n");
    return 1;
  }
  const EnvPairs env = current_environment();
  const std::optional<fs::path> exe = executable_dir();
  // The program is expected beside this executable, or in the current folder when the executable's
  // own folder is not known.
  const fs::path invoke = (exe ? *exe : fs::current_path()) / "mvl-invoke";

  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    // An empty board each round keeps the count below exact: without the reset, 20 processes would
    // leave 40 tasks after the second round.
    bench::write_file(project / "TASKS.md", "## To do\n\n## Done\n");
    std::vector<std::thread> runs;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The -1 counts as a failure.
    std::vector<int> codes(static_cast<std::size_t>(processes), -1);
    const double started = bench::wall_ms();
    for (int i = 0; i < processes; ++i) {
      // `i` is copied because the loop goes on changing it; the rest is captured by reference and
      // outlives the threads, which are joined within the round.
      runs.emplace_back([&, i] {
        ChildCommand cmd;
        cmd.program = invoke.string();
        const json::Value args{{"path", project.string()},
                               {"column", "To do"},
                               {"text", "task " + std::to_string(i)},
                               {"makeStub", false}};
        cmd.args = {"add_task", json::dump_compact(args)};
        cmd.env = env;
        cmd.time_limit = std::chrono::seconds(60);
        Result<ChildResult> done = run_child(cmd);
        codes[static_cast<std::size_t>(i)] = done.ok() ? done->exit_code.value_or(-1) : -1;
      });
    }
    for (std::thread& t : runs) t.join();
    // Taken before the board is read, so the time covers starting and finishing the processes but
    // not the check.
    rounds.push_back(bench::wall_ms() - started);
    std::size_t tasks = 0;
    // Tasks are counted across all columns, and a board that cannot be read counts as empty.
    for (const TaskColumn& c :
         parse_tasks(read_file_text(project / "TASKS.md").value_or(std::string()))) {
      tasks += c.tasks.size();
    }
    for (int code : codes) {
      if (code != 0) {
        std::fprintf(stderr, "an add_task process failed\n");
        return 1;
      }
    }
    // Exit codes alone would not show a lost update: a process can succeed and still have its task
    // overwritten by another's write.
    if (tasks != static_cast<std::size_t>(processes)) {
      std::fprintf(stderr, "%zu of %d tasks on the board\n", tasks, processes);
      return 1;
    }
  }
  std::printf(
      "%d add_task processes at once on one board: %.0f ms median of 5 (all %d tasks kept each "
      "round), "
      "target < 2000 ms\n",
      processes, bench::median(rounds), processes);

  // The same number of processes each changing another setting of
  // config.json at once: four through their own commands, the others as
  // the settings window saves (the record it read, one key changed); all
  // eighteen keys, the two processes past them repeating the first changes.
  const std::vector<std::pair<std::string, json::Value>> changes = {
      {"ui_locale", "en"},
      {"selected_team_id", 7},
      {"crew_sync_enabled", true},
      {"digest_interval_hours", 3},
      {"sync_interval_secs", 60},
      {"autostart", false},
      {"memory_distill", false},
      {"friction_log", false},
      {"curation_digest", false},
      {"kwel_notice_seen", true},
      {"kwel_notice_shown", true},
      {"backend_profile", "staging"},
      {"background_analysis", "agent"},
      {"setup_complete", true},
      {"sync_dir", "/srv/sync"},
      {"enabled_collection_ids", json::Value::array({4, 9})},
      {"dashboard_url", "https://staging.crewvault.app"},
      {"workspace_root", "/srv/workspace"},
  };
  std::vector<double> settings_rounds;
  for (int round = 0; round < 5; ++round) {
    // Starting again from the defaults keeps a value left by the previous round from passing for
    // this round's change. The root is set again because one of the changes replaces it.
    AppConfig fresh = default_app_config();
    fresh.workspace_root = workspace;
    if (!save_config(fresh).ok()) {
      std::fprintf(stderr, "cannot reset the configuration\n");
      return 1;
    }
    // Read once before any child starts, so every `save_config` child sends the same starting
    // record however far the others have got.
    const json::Value base = json::to_value(load_config()).value();
    std::vector<std::thread> runs;
    std::vector<int> codes(static_cast<std::size_t>(processes), -1);
    const double started = bench::wall_ms();
    for (int i = 0; i < processes; ++i) {
      runs.emplace_back([&, i] {
        // The index wraps round: with 20 processes, 18 and 19 take entries 0 and 1 again. They
        // write the same values as the first two, so the result does not depend on which comes
        // last.
        const auto& [key, value] = changes[static_cast<std::size_t>(i) % changes.size()];
        ChildCommand cmd;
        cmd.program = invoke.string();
        if (key == "ui_locale") {
          cmd.args = {"set_ui_locale", json::dump_compact({{"locale", value}})};
        } else if (key == "selected_team_id") {
          cmd.args = {"set_selected_team_id", json::dump_compact({{"teamId", value}})};
        } else if (key == "crew_sync_enabled") {
          cmd.args = {"set_crew_sync_enabled", json::dump_compact({{"enabled", value}})};
        } else if (key == "digest_interval_hours") {
          cmd.args = {"set_digest_interval", json::dump_compact({{"hours", value}})};
        } else {
          // The copy differs from `base` in one key, for example only `sync_interval_secs` when
          // `i` is 4. Sending both records lets that change be told apart from values merely
          // carried along; storing `changed` whole would put back old values over the other
          // processes' changes.
          json::Value changed = base;
          changed[key] = value;
          cmd.args = {"save_config", json::dump_compact({{"config", changed}, {"base", base}})};
        }
        cmd.env = env;
        cmd.time_limit = std::chrono::seconds(60);
        Result<ChildResult> done = run_child(cmd);
        codes[static_cast<std::size_t>(i)] = done.ok() ? done->exit_code.value_or(-1) : -1;
      });
    }
    for (std::thread& t : runs) t.join();
    settings_rounds.push_back(bench::wall_ms() - started);
    for (int code : codes) {
      if (code != 0) {
        std::fprintf(stderr, "a settings process failed\n");
        return 1;
      }
    }
    const json::Value now = json::to_value(load_config()).value();
    // Only keys that some process was given are checked: the first 5 with 5 processes, all 18 with
    // 20.
    for (std::size_t i = 0; i < changes.size() && i < static_cast<std::size_t>(processes); ++i) {
      const auto& [key, value] = changes[i];
      if (now[key] != value) {
        std::fprintf(stderr, "the change of %s was lost\n", key.c_str());
        return 1;
      }
    }
  }
  std::printf(
      "%d processes at once each changing a setting (%zu different keys): %.0f ms median of 5 "
      "(every change kept each round), target < 2000 ms\n",
      processes, std::min(changes.size(), static_cast<std::size_t>(processes)),
      bench::median(settings_rounds));
  fs::remove_all(root);
  return 0;
}
