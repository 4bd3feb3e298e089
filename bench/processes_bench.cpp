// Several processes editing one workspace at once: 20 `mvl-invoke add_task`
// started together on one board (each a whole process: start, the
// project's lock across processes, the checked read-edit-write), until the
// last one ends; median of 5 rounds, with every task checked on the board.
//
//   processes_bench [processes]
// The programs run under a private HOME and XDG folders.

#include <unistd.h>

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

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 20;
  char pattern[] = "/tmp/mvl-processes-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path workspace = root / "workspace";
  const fs::path project = workspace / "Alpha";
  bench::write_file(project / "_project.md", "---\ntitle: Alpha\nstatus: active\n---\n");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  if (!update_config([&](AppConfig& c) {
         c.workspace_root = workspace;
         return true;
       }).ok()) {
    std::fprintf(stderr, "cannot write the configuration\n");
    return 1;
  }
  const EnvPairs env = current_environment();
  const std::optional<fs::path> exe = executable_dir();
  const fs::path invoke = (exe ? *exe : fs::current_path()) / "mvl-invoke";

  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    bench::write_file(project / "TASKS.md", "## To do\n\n## Done\n");
    std::vector<std::thread> runs;
    std::vector<int> codes(static_cast<std::size_t>(processes), -1);
    const double started = bench::wall_ms();
    for (int i = 0; i < processes; ++i) {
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
    rounds.push_back(bench::wall_ms() - started);
    std::size_t tasks = 0;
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
  fs::remove_all(root);
  return 0;
}
