// The workspace browser's listings.
//
//   documents_bench [--files N] [--projects P]
//
// Generates a workspace of N Markdown files (default 20,000) in P project
// folders (default 200) in a private temporary folder: each project has a
// `_project.md` with front matter, notes, sources and deliverables folders of
// prose notes, and the hidden, archived and dependency folders the listings
// must pass over. Then measures, with a warm file-system cache, the wall time
// of one call through the real command table (median of 15):
//   - `list_workspace_md` (the root, one level);
//   - `workspace_folders` (every project with its front matter and its
//     Markdown count).
// The configuration is held in memory; the folder is removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "bench_support.h"
#include "os/tempdir.h"
#include "shell/app.h"

namespace fs = std::filesystem;

using namespace mvl::bench;

namespace {

// Sentences of the kind a project's notes hold, combined per file so that
// no two files read alike.
constexpr const char* kSentences[] = {
    "The client asked us to move the review of the second draft to the end of the month.",
    "Spotkanie z zespołem przesunęliśmy na czwartek, bo dostawca nie zdążył z próbkami.",
    "Open questions: who signs off on the budget, and whether the pilot covers both sites.",
    "Notatki z rozmowy: klient chce prostszego formularza i krótszego czasu odpowiedzi.",
    "We compared three suppliers; the second was cheaper but could not meet the deadline.",
    "Do zrobienia: poprawić tabelę kosztów i dopisać wnioski z ankiety do raportu końcowego.",
    "The interview transcripts are in the sources folder, each with the date in its name.",
    "Wersja robocza strategii trafiła do recenzji; uwagi zbieramy w osobnym dokumencie.",
};

std::string prose(std::size_t i) {
  std::string out = fmt::format("# Note {}\n\n", i);
  for (std::size_t k = 0; k < 4; ++k) {
    out += kSentences[(i * 7 + k * 3) % std::size(kSentences)];
    out += k % 2 == 1 ? "\n\n" : " ";
  }
  return out;
}

std::size_t generate(const fs::path& root, std::size_t files, std::size_t projects) {
  const char* const folders[] = {"notes", "notes/2025", "sources", "deliverables", "decisions"};
  std::size_t written = 0;
  for (std::size_t p = 0; p < projects; ++p) {
    const fs::path project = root / fmt::format("Project {:03}", p);
    write_file(
        project / "_project.md",
        fmt::format("---\ntitle: Project {}\nstatus: active\nsharing: private\n"
                    "description: Research and delivery for client {}\ncloud_id: {}\n---\n\n{}",
                    p, p % 17, 1000 + p, prose(p)));
    write_file(project / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(project / "_archive/old.md", prose(p + 1));
    write_file(project / "node_modules/pkg/README.md", "# pkg\n");
    ++written;
  }
  for (std::size_t i = 0; written < files; ++i, ++written) {
    const fs::path project = root / fmt::format("Project {:03}", i % projects);
    const char* folder = folders[(i / projects) % std::size(folders)];
    write_file(project / folder / fmt::format("note-{:05}.md", i), prose(i));
  }
  write_file(root / "README.md", prose(0));
  fs::create_directories(root / "scratchpad");
  return written;
}

class MemoryConfig final : public mvl::ConfigStore {
 public:
  explicit MemoryConfig(mvl::AppConfig config) : config_(std::move(config)) {}
  mvl::AppConfig load() const override { return config_; }
  mvl::Status save(const mvl::AppConfig& config) override {
    config_ = config;
    return {};
  }
  mvl::Status update(const std::function<bool(mvl::AppConfig&)>& change) override {
    change(config_);
    return {};
  }

 private:
  mvl::AppConfig config_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 20'000;
  std::size_t projects = 200;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--files") files = std::strtoull(argv[++i], nullptr, 10);
    if (std::string_view(argv[i]) == "--projects") projects = std::strtoull(argv[++i], nullptr, 10);
  }
  if (projects == 0) projects = 1;
  auto scratch = mvl::TempDir::create("mvl-documents-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "documents_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const fs::path root = scratch->path() / "workspace";
  const std::size_t made = generate(root, files, projects);

  mvl::AppConfig config = mvl::default_app_config();
  config.workspace_root = root;
  MemoryConfig store(config);
  mvl::AppOptions options;
  options.config = &store;
  mvl::App app(std::move(options));

  auto median_ms = [&](const char* command) {
    std::vector<double> samples;
    for (int i = 0; i < 16; ++i) {
      const double start = wall_ms();
      const mvl::Answer answer =
          mvl::call_command(app.commands(), app.context(), command, mvl::json::Value::object());
      const double took = wall_ms() - start;
      if (!answer.ok)
        std::fprintf(stderr, "documents_bench: %s: %s\n", command, answer.json.c_str());
      if (i > 0) samples.push_back(took);  // the first call warms the cache
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  };
  const double list_md = median_ms("list_workspace_md");
  const double folders = median_ms("workspace_folders");

  std::printf("workspace: %zu Markdown files in %zu projects\n\n", made, projects);
  std::printf("%-52s %12s\n", "measure (wall time, median of 15, warm cache)", "result");
  std::printf("%-52s %9.2f ms\n", "list_workspace_md", list_md);
  std::printf("%-52s %9.2f ms\n", "workspace_folders", folders);
  return 0;
}
