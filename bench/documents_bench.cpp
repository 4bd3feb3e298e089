// The costs of the workspace documents' logs and history.
//
//   documents_bench [--entries N] [--files N]
//
// In a private temporary folder:
//   - an activity log of N entries (default 100,000; titles, details and
//     undo arguments cut from the GNU GPL's prose, a marker after every
//     tenth entry): `list_activity` with the default limit (wall time,
//     median of 15), beside a read of the whole log, and a check that both
//     give the same newest entries;
//   - recording a version of a changed 1 MiB prose file (wall time, median
//     of 30 recordings, each of a new content);
//   - a steady-state watcher cycle over a workspace of N files (default
//     20,000) with nothing changed, with and without the history recorder
//     (CPU time, median of 15, taking turns).
// The folder is removed at the end.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "core/json.h"
#include "documents/activity.h"
#include "documents/history.h"
#include "os/tempdir.h"
#include "shell/watcher.h"

namespace fs = std::filesystem;

using namespace mvl::bench;

namespace {}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = 100'000;
  std::size_t files = 20'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--entries") entries = std::strtoull(argv[++i], nullptr, 10);
    if (std::string_view(argv[i]) == "--files") files = std::strtoull(argv[++i], nullptr, 10);
  }
  auto scratch = mvl::TempDir::create("mvl-documents-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "documents_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const std::vector<std::string> prose = prose_lines();

  // Activity log.
  const fs::path ws = scratch->path() / "log-workspace";
  fs::create_directories(ws / ".mervoline");
  {
    std::string text;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < entries; ++i) {
      mvl::Activity a;
      a.ts = 1'700'000'000 + i;
      a.id = fmt::format("{}-{}", a.ts, size);
      a.actor = "me";
      a.kind = "blocker_add";
      a.title = prose[i % prose.size()];
      a.project = fmt::format("project-{:02}", i % 20);
      a.target = fmt::format("/home/user/Workspace/project-{:02}/_project.md", i % 20);
      a.detail = prose[(i * 7 + 3) % prose.size()];
      mvl::json::Value receipt = {{"created", false},
                                  {"line", "- " + prose[(i * 3 + 1) % prose.size()]},
                                  {"newline_added", false},
                                  {"project", *a.project}};
      a.undo = mvl::make_undo("undo_project_blocker", {{"receipt", receipt}});
      std::string line = mvl::json::write_compact(a).value() + "\n";
      size += line.size();
      text += line;
      if (i % 10 == 9) {
        std::string marker = mvl::json::write_compact(mvl::Undone{a.id, a.ts + 5}).value() + "\n";
        size += marker.size();
        text += marker;
      }
    }
    write_file(mvl::activity_log_path(ws), text);
  }
  const double log_mb =
      static_cast<double>(fs::file_size(mvl::activity_log_path(ws))) / (1024.0 * 1024.0);
  (void)mvl::list_activity(ws, std::nullopt);  // warms the cache
  std::vector<double> list_samples, full_samples;
  bool same = true;
  for (int i = 0; i < 15; ++i) {
    double start = wall_ms();
    std::vector<mvl::Activity> newest = mvl::list_activity(ws, std::nullopt);
    list_samples.push_back(wall_ms() - start);
    start = wall_ms();
    std::vector<mvl::Activity> all = mvl::read_activity(ws);
    full_samples.push_back(wall_ms() - start);
    if (i == 0) {
      std::reverse(all.begin(), all.end());
      all.resize(std::min<std::size_t>(all.size(), mvl::kActivityListDefault));
      same = all.size() == newest.size();
      for (std::size_t k = 0; same && k < all.size(); ++k) {
        same =
            mvl::json::write_compact(all[k]).value() == mvl::json::write_compact(newest[k]).value();
      }
    }
  }

  // Recording a changed 1 MiB file.
  const fs::path hw = scratch->path() / "history-workspace";
  const fs::path doc = hw / "project-00/notes/long.md";
  std::string big;
  for (std::size_t i = 0; big.size() < 1024 * 1024; ++i)
    big += prose[(i * 11) % prose.size()] + "\n";
  big.resize(1024 * 1024);
  std::vector<double> record_samples;
  for (int i = 0; i < 31; ++i) {
    std::string content = big;
    const std::string stamp = fmt::format("Revision {}.\n", i);
    content.replace(static_cast<std::size_t>(i) * 1000, stamp.size(), stamp);
    write_file(doc, content);
    const double start = wall_ms();
    auto recorded =
        mvl::record_file_version(hw, doc, 1'700'000'000 + static_cast<std::uint64_t>(i));
    const double took = wall_ms() - start;
    if (!recorded.ok() || !*recorded)
      std::fprintf(stderr, "documents_bench: version not recorded\n");
    if (i > 0) record_samples.push_back(took);  // the first one creates the folder
  }

  // Watcher cycle, nothing changed.
  const fs::path root = scratch->path() / "workspace";
  for (std::size_t p = 0; p < 20; ++p) {
    write_file(root / fmt::format("project-{:02}/_project.md", p),
               "---\ntitle: Project\nstatus: active\n---\n");
  }
  const char* const folders[] = {"notes", "notes/2024", "sources", "deliverables", "inbox"};
  for (std::size_t i = 20; i < files; ++i) {
    write_file(
        root / fmt::format("project-{:02}/{}/file-{:05}.md", i % 20, folders[(i / 20) % 5], i),
        prose[i % prose.size()] + "\n");
  }
  mvl::WorkspaceSnapshot warm;
  mvl::snapshot_workspace_files(root, root, warm);
  mvl::IngestQueue queue = mvl::make_ingest_queue();
  mvl::HistoryLock history;
  const std::uint64_t later = static_cast<std::uint64_t>(::time(nullptr)) + 60;
  const mvl::RecordFileVersion recorder = [](const fs::path& r, const fs::path& f) {
    (void)mvl::record_file_version(r, f, 1'700'000'000);
  };
  std::vector<double> plain_samples, hooked_samples;
  for (int i = 0; i < 15; ++i) {
    double start = cpu_ms();
    (void)mvl::scan_workspace_changes(root, warm, later, queue.sender, history, nullptr);
    plain_samples.push_back(cpu_ms() - start);
    start = cpu_ms();
    (void)mvl::scan_workspace_changes(root, warm, later, queue.sender, history, recorder);
    hooked_samples.push_back(cpu_ms() - start);
  }

  std::printf("activity log: %zu entries, %.1f MB\n", entries, log_mb);
  std::printf(
      "  activity_list, default limit: %.2f ms (whole log read: %.1f ms; same newest entries: "
      "%s)\n",
      median(list_samples), median(full_samples), same ? "yes" : "NO");
  std::printf("record a version of a changed 1 MiB file: %.2f ms\n", median(record_samples));
  std::printf(
      "watcher cycle, %zu files, nothing changed: %.1f ms CPU without the recorder, %.1f ms with "
      "it\n",
      files, median(plain_samples), median(hooked_samples));
  if (!same)
    std::fprintf(stderr,
                 "documents_bench: activity_list did not answer the log's newest entries\n");
  return same ? 0 : 1;
}
