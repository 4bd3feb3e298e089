// The cost of the day overview that the Today view and the tray ask for.
//
//   day_bench [--projects N] [--docs N]
//
// In a private temporary folder, a workspace of N projects (default 200)
// with M Markdown documents in all (default 20,000, spread over notes/,
// deliverables/ and sources/ with front matter, every 50th under review),
// a task board with dated tasks, milestones, comments and team knowledge
// notes per project, texts cut from the GNU GPL's prose. Measures
// `build_day_overview` warm (wall time, median of 15 after one run).
// Target: below 150 ms. The folder is removed at the end.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench_support.h"
#include "commands/documents/day.h"
#include "os/tempdir.h"

namespace fs = std::filesystem;
using namespace mvl::bench;

int main(int argc, char** argv) {
  std::size_t projects = 200;
  std::size_t docs = 20'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--projects") projects = std::strtoull(argv[++i], nullptr, 10);
    if (std::string_view(argv[i]) == "--docs") docs = std::strtoull(argv[++i], nullptr, 10);
  }
  auto scratch = mvl::TempDir::create("mvl-day-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "day_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const std::vector<std::string> prose = prose_lines();
  const fs::path root = scratch->path() / "ws";
  const std::int64_t now = 1741604400;  // 2025-03-10
  std::size_t line = 0;
  const auto next = [&] { return prose[line++ % prose.size()]; };
  const char* folders[] = {"notes", "deliverables", "sources"};
  for (std::size_t p = 0; p < projects; ++p) {
    const fs::path dir = root / fmt::format("projekt-{:03}", p);
    write_file(
        dir / "_project.md",
        fmt::format("---\ntitle: P{}\nstatus: active\nsharing: team\ndeadline: 2025-03-{:02}\n"
                    "milestones:\n- 2025-03-12 {}\n- 2025-05-01 {}\n---\n\n{}\n",
                    p, 1 + p % 28, next().substr(0, 30), next().substr(0, 30), next()));
    std::string board = "# Zadania\n\n## Do zrobienia\n";
    for (int t = 0; t < 20; ++t)
      board +=
          fmt::format("- [ ] {} `due:2025-03-{:02}`\n", next().substr(0, 50), 1 + (t + p) % 28);
    board += "\n## Zrobione\n- [x] Gotowe\n";
    write_file(dir / "TASKS.md", board);
    for (int c = 0; c < 5; ++c)
      write_file(
          dir / "comments" / "plan" / fmt::format("c{}.json", c),
          fmt::format(
              R"({{"id":"c{}-{}","author_id":3,"author_name":"Anna","text":"{}",)"
              R"("status":"active","created_at":{},"updated_at":0,"md_rel_path":"notes/d0.md"}})",
              p, c, next().substr(0, 60), (now - 3600 * c) * 1000));
    for (int k = 0; k < 5; ++k)
      write_file(dir / "knowledge" / fmt::format("f{}.md", k),
                 fmt::format("---\nauthor: anna\nshared_at: {}\nvisibility: team\n---\n\n{}\n",
                             now - 7200 * k, next()));
  }
  for (std::size_t d = 0; d < docs; ++d) {
    const std::size_t p = d % projects;
    const fs::path dir = root / fmt::format("projekt-{:03}", p);
    std::string body;
    for (int l = 0; l < 12; ++l) body += next() + "\n";
    write_file(dir / folders[d % 3] / fmt::format("d{}.md", d / projects),
               fmt::format("---\nstatus: {}\nauthor: anna\n---\n\n{}",
                           d % 50 == 0 ? "review" : "draft", body));
  }
  mvl::Identity me;
  me.id = 7;
  me.email = "jan@example.com";
  me.name = "Jan Kowalski";
  mvl::DayOverview first = mvl::build_day_overview(root, me, 0, now);
  const double warm = median_ms(15, [&] { first = mvl::build_day_overview(root, me, 0, now); });
  std::printf(
      "daily_overview, %zu projects, %zu documents: %.1f ms warm (target < 150 ms); "
      "now %zu, week %zu, since %zu\n",
      projects, docs, warm, first.now.size(), first.week.size(), first.since.size());
  return 0;
}
