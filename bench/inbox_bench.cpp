// The costs of the inbox listing and of the task boards.
//
//   inbox_bench [--notes N] [--projects N] [--board-lines N]
//
// In a private temporary folder, from the prose of the licences Debian ships:
//   - `list_inbox_notes` over an inbox of N captured notes (default 5,000;
//     each a few lines of prose, most with a resource), wall time, median of 15;
//   - `collect_all_tasks` over N projects (default 200) with a board of 40
//     tasks each, wall time, median of 15;
//   - `move_task_on_board` on a board of N lines (default 2,000) in three
//     columns, a task moved to the done column and back, wall time per move,
//     median of 50.
// The folder is removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "documents/inbox.h"
#include "documents/task_board.h"
#include "os/tempdir.h"
#include "workspace/tasks.h"

namespace fs = std::filesystem;

using namespace mvl::bench;

namespace {

std::string board_text(const std::vector<std::string>& prose, std::size_t lines, std::size_t seed) {
  std::string text = "# Tasks\n\n";
  const char* columns[] = {"## Next", "## Waiting", "## ✅ Done"};
  for (std::size_t c = 0; c < 3; ++c) {
    text += std::string(columns[c]) + "\n";
    for (std::size_t i = 0; i < lines / 3; ++i) {
      text += (c == 2 ? "- [x] " : "- [ ] ") + prose[(seed + i * 13 + c) % prose.size()] + "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t notes = 5'000, projects = 200, board_lines = 2'000;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--notes") notes = std::strtoull(argv[++i], nullptr, 10);
    if (flag == "--projects") projects = std::strtoull(argv[++i], nullptr, 10);
    if (flag == "--board-lines") board_lines = std::strtoull(argv[++i], nullptr, 10);
  }
  auto scratch = mvl::TempDir::create("mvl-inbox-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "inbox_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const std::vector<std::string> prose = prose_lines();

  // Inbox.
  const fs::path ws = scratch->path() / "workspace";
  fs::create_directories(ws);
  for (std::size_t i = 0; i < notes; ++i) {
    std::string text = prose[i % prose.size()] + "\n\n" + prose[(i * 7 + 1) % prose.size()] + "\n" +
                       prose[(i * 11 + 2) % prose.size()];
    std::optional<std::string> url;
    if (i % 3 != 0) url = fmt::format("https://example.org/notes/{}", i);
    if (auto captured = mvl::capture_inbox_note(ws, text, url, 1'700'000'000'000 + i * 997);
        !captured.ok()) {
      std::fprintf(stderr, "inbox_bench: note %zu not captured: %s\n", i + 1,
                   captured.error().c_str());
      return 1;
    }
  }
  std::vector<double> list_samples;
  std::size_t listed = 0;
  (void)mvl::list_inbox_notes(ws);
  for (int i = 0; i < 15; ++i) {
    const double start = wall_ms();
    listed = mvl::list_inbox_notes(ws).value().size();
    list_samples.push_back(wall_ms() - start);
  }
  std::printf("list_inbox_notes, %zu notes: %.2f ms (median of 15; listed %zu)\n", notes,
              median(list_samples), listed);

  // All boards.
  const fs::path boards = scratch->path() / "boards";
  for (std::size_t p = 0; p < projects; ++p) {
    const fs::path dir = boards / fmt::format("Project {:03}", p);
    write_file(dir / "_project.md", "---\nstatus: active\n---\n");
    write_file(dir / "TASKS.md", board_text(prose, 40, p));
    write_file(dir / "notes.md", prose[p % prose.size()]);
  }
  std::vector<double> all_samples;
  std::size_t found = 0;
  for (int i = 0; i < 15; ++i) {
    std::vector<mvl::ProjectTasks> out;
    const double start = wall_ms();
    mvl::collect_all_tasks(boards, out);
    all_samples.push_back(wall_ms() - start);
    found = out.size();
  }
  std::printf("collect_all_tasks, %zu projects: %.2f ms (median of 15; boards %zu)\n", projects,
              median(all_samples), found);

  // One big board.
  const fs::path big = scratch->path() / "big";
  write_file(big / "TASKS.md", board_text(prose, board_lines, 5));
  std::vector<double> move_samples;
  for (int i = 0; i < 50; ++i) {
    const bool forth = i % 2 == 0;
    const mvl::TaskMove move =
        forth ? mvl::TaskMove{"Next", 10, "✅ Done", 5} : mvl::TaskMove{"✅ Done", 5, "Next", 10};
    const double start = wall_ms();
    auto moved = mvl::move_task_on_board(scratch->path(), big, move);
    move_samples.push_back(wall_ms() - start);
    if (!moved.ok() || !moved.value()) {
      std::fprintf(stderr, "inbox_bench: move %d on the big board: %s\n", i + 1,
                   moved.ok() ? "the task was not found" : moved.error().c_str());
      return 1;
    }
  }
  std::printf("move_task_on_board, %zu-line board: %.3f ms per move (median of 50)\n", board_lines,
              median(move_samples));
  return 0;
}
