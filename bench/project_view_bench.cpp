// The costs of the project screen's reads and of the keyword matcher.
//
//   project_view_bench [--files N] [--projects N] [--candidates N]
//
// In a private temporary folder, a workspace of N Markdown files (default
// 20,000) spread evenly over P projects (default 10; so 2,000 a project) in
// their deliverables, sources and notes folders, each file with a front
// matter (status, author, tags) and a body of real prose (the GNU licences'
// lines) holding two wiki links to other files:
//   - `project_detail` of one project (wall time, median of 15);
//   - `project_backlinks` of one file over the whole workspace (wall time,
//     median of 15);
//   - `keyword_overlap_scores` of one document (60 prose lines) against C
//     candidates (default 5,000 prose lines, tokenised beforehand; wall
//     time, median of 15), and the same ranking with `rank_by_keyword_overlap`.
// The folder is removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "core/json.h"
#include "documents/project_view.h"
#include "os/tempdir.h"
#include "workspace/keywords.h"

namespace fs = std::filesystem;

using namespace mvl::bench;

namespace {

std::size_t arg_or(int argc, char** argv, std::string_view name, std::size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return std::strtoull(argv[i + 1], nullptr, 10);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = arg_or(argc, argv, "--files", 20000);
  const std::size_t projects = std::max<std::size_t>(1, arg_or(argc, argv, "--projects", 10));
  const std::size_t candidates = arg_or(argc, argv, "--candidates", 5000);
  const auto lines =
      prose_lines({"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GFDL-1.3",
                   "/usr/share/common-licenses/Apache-2.0", "/usr/share/common-licenses/LGPL-3",
                   "/usr/share/common-licenses/MPL-2.0"});
  auto scratch = mvl::TempDir::create("mvl-project-view-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "%s\n", scratch.error().c_str());
    return 1;
  }
  const fs::path root = scratch.value().path() / "ws";
  const char* folders[] = {"deliverables", "sources", "notes"};
  const char* statuses[] = {"draft", "review", "done", "new"};
  const std::size_t per_project = files / projects;
  for (std::size_t p = 0; p < projects; ++p) {
    const fs::path project = root / fmt::format("Project {:02}", p);
    write_file(project / "_project.md",
               fmt::format("---\ntitle: Project {}\nstatus: active\nmilestones: [2025-03-01 — "
                           "Launch, 2025-06-01]\n---\n",
                           p));
    std::string tasks = "## Todo\n";
    for (std::size_t t = 0; t < 40; ++t)
      tasks += fmt::format("- [ ] Review [[doc-{}-{}]]\n", p, t * 7);
    write_file(project / "TASKS.md", tasks);
    write_file(project / "STATUS.md", "## Changed\n- a\n## Attention\n- b\n## Next\n- c\n");
    for (std::size_t f = 0; f < per_project; ++f) {
      std::string body =
          fmt::format("---\nstatus: {}\nauthor: ola\ntags: [plan, draft]\n---\n# Doc {}\n\n",
                      statuses[f % 4], f);
      for (std::size_t l = 0; l < 12; ++l)
        body += lines[(p * 131 + f * 17 + l) % lines.size()] + "\n";
      body += fmt::format("See [[doc-{}-{}]] and [[doc-{}-{}]].\n", p, (f + 1) % per_project, p,
                          (f * 13) % per_project);
      write_file(project / folders[f % 3] / fmt::format("doc-{}-{}.md", p, f), body);
    }
  }

  const fs::path target = root / "Project 03";
  std::size_t listed = 0;
  const double detail_ms =
      median_ms(15, [&] { listed = mvl::project_detail(target)["files"].size(); });
  std::size_t linking = 0;
  const fs::path linked = target / "notes" / "doc-3-2.md";
  const double backlinks_ms =
      median_ms(15, [&] { linking = mvl::project_backlinks(root, linked.string()).size(); });

  std::vector<mvl::KeywordTokens> tokens;
  for (std::size_t i = 0; i < candidates; ++i)
    tokens.push_back(mvl::keyword_tokens(lines[(i * 7) % lines.size()]));
  std::string document;
  for (std::size_t l = 0; l < 60; ++l) document += lines[(l * 29 + 5) % lines.size()] + "\n";
  std::size_t positive = 0;
  const double overlap_ms = median_ms(15, [&] {
    const auto scores = mvl::keyword_overlap_scores(document, tokens);
    positive = static_cast<std::size_t>(
        std::count_if(scores.begin(), scores.end(), [](double s) { return s > 0; }));
  });
  std::size_t ranked = 0;
  const double rank_ms =
      median_ms(15, [&] { ranked = mvl::rank_by_keyword_overlap(document, tokens, 6).size(); });

  std::printf("workspace: %zu files in %zu projects; document tokens %zu\n", per_project * projects,
              projects, mvl::keyword_tokens(document).size());
  std::printf("project_detail (%zu files listed)        %8.2f ms   (target < 50)\n", listed,
              detail_ms);
  std::printf("project_backlinks (%zu linking files)      %8.2f ms   (target < 150)\n", linking,
              backlinks_ms);
  std::printf("keyword_overlap_scores (%zu candidates, %zu positive) %8.2f ms   (target < 20)\n",
              candidates, positive, overlap_ms);
  std::printf("rank_by_keyword_overlap (limit 6, %zu ranked) %8.2f ms\n", ranked, rank_ms);
  return 0;
}
