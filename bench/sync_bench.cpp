// Team project sync: a sync of a 2,000-file project in which nothing
// changed (one manifest request against a portal on 127.0.0.1, no
// transfer), and the plan of 100,000 paths.
//
//   sync_bench [files] [plan-entries]
// Files are real prose (licence texts) of 2 to 12 kB in nested folders.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench_support.h"
#include "portal/fake_portal.h"
#include "sync/plan.h"
#include "sync/run.h"

namespace fs = std::filesystem;
using namespace mvl;

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int entries = argc > 2 ? std::atoi(argv[2]) : 100000;
  char pattern[] = "/tmp/mvl-sync-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  setenv("MVL_DB_ROOT", (root / "db").c_str(), 1);
  const fs::path project = root / "workspace" / "Report";
  bench::write_file(project / "_project.md", "---\ntitle: Report\nsharing: team\nteam_id: 4\ncloud_id: 7\n---\n");
  const std::vector<std::string> lines = bench::prose_lines();
  std::mt19937 rng(7);
  std::uint64_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    std::string text;
    const std::size_t target = 2000 + rng() % 10000;
    while (text.size() < target) text += lines[rng() % lines.size()] + "\n";
    bytes += text.size();
    bench::write_file(project / ("part" + std::to_string(i % 20)) / ("chapter" + std::to_string(i / 20)) /
                          ("note-" + std::to_string(i) + ".md"),
                      text);
  }

  double sync_ms = 0;
  std::size_t requests = 0;
  std::uint64_t moved = 0;
  {
    test::FakePortal portal;
    portal.enable_crew();
    portal.crew([](test::FakeCrew& c) {
      c.projects[7] = test::FakeCrewProject{7, "Report", std::nullopt, std::nullopt, {}};
      return 0;
    });
    const ApiClient client = api_client_new(portal.url(), "tok", 4).value();
    const auto first = crew_sync_project(4, client, project, 1767225600);
    if (!first.ok() || first->uploaded != static_cast<std::uint64_t>(files) + 1) {
      std::fprintf(stderr, "first sync failed\n");
      return 1;
    }
    const std::size_t before = portal.log().size();
    sync_ms = bench::median_ms(5, [&] {
      const auto again = crew_sync_project(4, client, project, 1767225600);
      moved += again->uploaded + again->downloaded + again->deleted;
    });
    requests = (portal.log().size() - before) / 5;
  }
  std::printf("no-change sync, %d files (%.1f MB): %.1f ms median of 5, %zu request(s) per sync, %llu transfers\n",
              files + 1, static_cast<double>(bytes) / 1e6, sync_ms, requests,
              static_cast<unsigned long long>(moved));

  LocalMap local;
  ServerMap server;
  BaseMap base;
  for (int i = 0; i < entries; ++i) {
    const std::string path = "notes/part" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".md";
    // Hashes as the portal gives them: 64 hexadecimal digits of BLAKE3.
    std::string h;
    while (h.size() < 64) {
      char word[17];
      std::snprintf(word, sizeof word, "%016llx", static_cast<unsigned long long>(rng()) << 32 | rng());
      h += word;
    }
    switch (i % 5) {
      case 0: local[path] = h; server[path] = h; base[path] = h; break;
      case 1: local[path] = h + "x"; server[path] = h; base[path] = h; break;
      case 2: local[path] = h; server[path] = h + "y"; base[path] = h; break;
      case 3: server[path] = h; break;
      default: local[path] = h; server[path] = std::nullopt; base[path] = h; break;
    }
  }
  // The plans are kept until the end, so the figures are of making a plan,
  // not of freeing the one before.
  std::vector<std::vector<CrewPlanEntry>> plans;
  plans.reserve(10);
  const double plan_ms = bench::median_ms(5, [&] { plans.push_back(plan_crew_sync(local, server, base)); });
  const double plan_cpu_ms = bench::median_cpu_ms(5, [&] { plans.push_back(plan_crew_sync(local, server, base)); });
  const std::size_t planned = plans.back().size();
  std::printf("plan of %zu paths: %.1f ms median of 5 (CPU time %.1f ms)\n", planned, plan_ms, plan_cpu_ms);
  fs::remove_all(root);
  return 0;
}
