// The shell's per-cycle and per-call costs.
//
//   shell_bench [--files N]
//
// Generates a workspace of N files (default 20,000) in a private temporary
// folder: 20 projects with `_project.md`, each with notes, sources and
// deliverables folders of small files, a few hidden and archived folders the
// watcher must leave out. Then measures, with a warm file-system cache:
//   - one watcher snapshot of the whole workspace (CPU time, median of 15);
//   - one steady-state watcher cycle: snapshot, comparison with the previous
//     snapshot, nothing changed (CPU time, median of 15), once with a fresh
//     snapshot and once in the buffers of an earlier one, as the watcher
//     runs it;
//   - dispatching a trivial synchronous command (`is_url_configurable`)
//     through the real table and decoder, and one with a decoded argument
//     that fails (`set_ui_locale` without `locale`);
//   - an asynchronous round trip (`index_status` with bad arguments): the
//     call moved into a pool task, decoded there and answered.
// The folder is removed at the end.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "bench_support.h"
#include "os/tempdir.h"
#include "shell/app.h"
#include "shell/watcher.h"

namespace fs = std::filesystem;

using namespace mvl::bench;

namespace {

std::size_t generate(const fs::path& root, std::size_t files) {
  constexpr std::size_t kProjects = 20;
  const char* const folders[] = {"notes",         "notes/2024",   "sources",
                                 "sources/scans", "deliverables", "inbox"};
  std::size_t written = 0;
  for (std::size_t p = 0; p < kProjects && written < files; ++p) {
    const fs::path project = root / fmt::format("project-{:02}", p);
    write_file(project / "_project.md", "---\ntitle: Project\nstatus: active\n---\n");
    write_file(project / ".git/HEAD", "ref: refs/heads/main\n");  // left out
    write_file(project / "_archive/old.md", "old\n");             // left out
    written += 1;
  }
  for (std::size_t i = 0; written < files; ++i, ++written) {
    const fs::path project = root / fmt::format("project-{:02}", i % kProjects);
    const char* folder = folders[(i / kProjects) % std::size(folders)];
    write_file(project / folder / fmt::format("file-{:05}.md", i),
               fmt::format("# File {}\n\nText.\n", i));
  }
  return written;
}

// User and system CPU time of the process so far, in ms.
std::pair<double, double> user_system_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 20'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--files") files = std::strtoull(argv[++i], nullptr, 10);
  }
  auto scratch = mvl::TempDir::create("mvl-shell-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "shell_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const fs::path root = scratch->path() / "workspace";
  const std::size_t made = generate(root, files);

  // Snapshot and steady-state cycle.
  mvl::WorkspaceSnapshot warm;
  mvl::snapshot_workspace_files(root, root, warm);  // warms the cache
  const auto before = user_system_ms();
  const double snapshot_ms = median_cpu_ms(15, [&] {
    mvl::WorkspaceSnapshot map;
    map.reserve(warm.size(), warm.path_bytes());
    mvl::snapshot_workspace_files(root, root, map);
  });
  const auto after = user_system_ms();
  const double snapshot_user_ms = (after.first - before.first) / 15;
  const double snapshot_system_ms = (after.second - before.second) / 15;
  mvl::IngestQueue queue = mvl::make_ingest_queue();
  mvl::HistoryLock history;
  const std::uint64_t later = static_cast<std::uint64_t>(::time(nullptr)) + 60;
  // Cycles with a fresh snapshot and cycles in the buffers of an earlier one
  // take turns, so that a change in the machine's load does not read as a
  // difference between them.
  auto check = [](const mvl::Result<mvl::ScanOutcome>& outcome) {
    if (!outcome.ok() || outcome->changed) std::fprintf(stderr, "shell_bench: unexpected change\n");
  };
  std::vector<double> fresh_samples;
  std::vector<double> reused_samples;
  mvl::WorkspaceSnapshot spare = warm;
  for (int i = 0; i < 15; ++i) {
    double start = cpu_ms();
    check(mvl::scan_workspace_changes(root, warm, later, queue.sender, history, nullptr));
    fresh_samples.push_back(cpu_ms() - start);

    start = cpu_ms();
    auto outcome = mvl::scan_workspace_changes(root, warm, later, queue.sender, history, nullptr,
                                               std::move(spare));
    check(outcome);
    if (outcome.ok()) spare = std::move(outcome->snapshot);
    reused_samples.push_back(cpu_ms() - start);
  }
  const double cycle_ms = median(fresh_samples);
  const double reused_cycle_ms = median(reused_samples);

  // Dispatch.
  mvl::App app;
  mvl::CommandContext& ctx = app.context();
  const mvl::CommandTable& table = app.commands();
  constexpr int kCalls = 200'000;
  auto sync_ns = [&](const char* name) {
    const double start = wall_ms();
    std::size_t answered = 0;
    for (int i = 0; i < kCalls; ++i) {
      mvl::Invocation call;
      call.command = name;
      call.respond = [&answered](mvl::Answer) { ++answered; };
      mvl::invoke_handler(table, ctx, std::move(call));
    }
    return (wall_ms() - start) * 1e6 / kCalls;
  };
  const double trivial_ns = sync_ns("is_url_configurable");
  const double arg_error_ns = sync_ns("set_ui_locale");

  constexpr int kAsyncCalls = 20'000;
  const double async_start = wall_ms();
  for (int i = 0; i < kAsyncCalls; ++i) {
    (void)mvl::call_command(table, ctx, "index_status", mvl::json::Value::object());
  }
  const double async_us = (wall_ms() - async_start) * 1e3 / kAsyncCalls;

  std::printf("workspace: %zu files in %zu snapshot entries\n\n", made, warm.size());
  std::printf("%-52s %12s\n", "measure", "result");
  std::printf("%-52s %9.1f ms\n", "watcher snapshot, CPU (median of 15)", snapshot_ms);
  std::printf("%-52s %9.1f ms\n", "  of which in the program (mean)", snapshot_user_ms);
  std::printf("%-52s %9.1f ms\n", "  of which in the kernel: listing, stat (mean)",
              snapshot_system_ms);
  std::printf("%-52s %9.1f ms\n", "watcher cycle, nothing changed, CPU (median of 15)", cycle_ms);
  std::printf("%-52s %9.1f ms\n", "  the same, buffers of the previous cycle reused",
              reused_cycle_ms);
  std::printf("%-52s %9.0f ns\n", "sync dispatch, trivial command (per call)", trivial_ns);
  std::printf("%-52s %9.0f ns\n", "sync dispatch, argument error (per call)", arg_error_ns);
  std::printf("%-52s %9.1f us\n", "async dispatch round trip (per call)", async_us);
  return 0;
}
