// Team project sync: a sync of a 2,000-file project in which nothing
// changed (one manifest request against a portal on 127.0.0.1, no
// transfer), the plan of 100,000 paths, and the walk of a project holding
// one 3 GB (sparse) file: its time and its peak resident memory above the
// program before it (target: under 64 MiB).
//
//   sync_bench [files] [plan-entries]
// Files are real prose (licence texts) of 2 to 12 kB in nested folders.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_support.h"
#include "portal/fake_portal.h"
#include "project_sync/plan.h"
#include "project_sync/project_files.h"
#include "project_sync/run.h"

namespace fs = std::filesystem;
using namespace mvl;

namespace {

// A line "<key>: <n> kB" of /proc/self/status, in bytes.
std::uint64_t status_bytes(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':' &&
        std::sscanf(line + length + 1, "%llu", &kib) == 1) {
      break;
    }
  }
  std::fclose(status);
  return static_cast<std::uint64_t>(kib) * 1024;
}

// Starts a new peak of the resident set (Linux: "5" to clear_refs).
void reset_peak_resident() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return;
  std::fputs("5", refs);
  std::fclose(refs);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int entries = argc > 2 ? std::atoi(argv[2]) : 100000;
  char pattern[] = "/tmp/mvl-sync-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  setenv("MVL_DB_ROOT", (root / "db").c_str(), 1);
  const fs::path project = root / "workspace" / "Report";
  bench::write_file(project / "_project.md",
                    "---\ntitle: Report\nsharing: team\nteam_id: 4\ncloud_id: 7\n---\n");
  const std::vector<std::string> lines = bench::prose_lines();
  std::mt19937 rng(7);
  std::uint64_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    std::string text;
    const std::size_t target = 2000 + rng() % 10000;
    while (text.size() < target) text += lines[rng() % lines.size()] + "\n";
    bytes += text.size();
    bench::write_file(project / ("part" + std::to_string(i % 20)) /
                          ("chapter" + std::to_string(i / 20)) /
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
  std::printf(
      "no-change sync, %d files (%.1f MB): %.1f ms median of 5, %zu request(s) per sync, %llu "
      "transfers\n",
      files + 1, static_cast<double>(bytes) / 1e6, sync_ms, requests,
      static_cast<unsigned long long>(moved));

  LocalMap local;
  ServerMap server;
  BaseMap base;
  for (int i = 0; i < entries; ++i) {
    const std::string path =
        "notes/part" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".md";
    // Hashes as the portal gives them: 64 hexadecimal digits of BLAKE3.
    std::string h;
    while (h.size() < 64) {
      char word[17];
      std::snprintf(word, sizeof word, "%016llx",
                    static_cast<unsigned long long>(rng()) << 32 | rng());
      h += word;
    }
    switch (i % 5) {
      case 0:
        local[path] = h;
        server[path] = h;
        base[path] = h;
        break;
      case 1:
        local[path] = h + "x";
        server[path] = h;
        base[path] = h;
        break;
      case 2:
        local[path] = h;
        server[path] = h + "y";
        base[path] = h;
        break;
      case 3:
        server[path] = h;
        break;
      default:
        local[path] = h;
        server[path] = std::nullopt;
        base[path] = h;
        break;
    }
  }
  // The plans are kept until the end, so the figures are of making a plan,
  // not of freeing the one before.
  std::vector<std::vector<CrewPlanEntry>> plans;
  plans.reserve(10);
  const double plan_ms =
      bench::median_ms(5, [&] { plans.push_back(plan_crew_sync(local, server, base)); });
  const double plan_cpu_ms =
      bench::median_cpu_ms(5, [&] { plans.push_back(plan_crew_sync(local, server, base)); });
  const std::size_t planned = plans.back().size();
  std::printf("plan of %zu paths: %.1f ms median of 5 (CPU time %.1f ms)\n", planned, plan_ms,
              plan_cpu_ms);
  plans.clear();

  const fs::path big = root / "workspace" / "Media";
  bench::write_file(big / "_project.md",
                    "---\ntitle: Media\nsharing: team\nteam_id: 4\ncloud_id: 8\n---\n");
  {
    const int fd = ::open((big / "disk.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, off_t{3} << 30) != 0) {
      std::fprintf(stderr, "cannot make the 3 GB file\n");
      return 1;
    }
    ::close(fd);
  }
  const std::uint64_t idle = status_bytes("VmRSS");
  reset_peak_resident();
  const auto started = std::chrono::steady_clock::now();
  const ProjectFileListing walk = list_project_files(big);
  const double walk_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::uint64_t peak = status_bytes("VmHWM");
  if (walk.files.size() != 2 || walk.files[1].size != (std::uint64_t{3} << 30)) {
    std::fprintf(stderr, "walk of the 3 GB file failed\n");
    return 1;
  }
  std::printf(
      "walk of a project with one 3 GB sparse file: %.0f ms, peak resident %.1f MiB above the %.1f "
      "MiB "
      "before it (target < 64 MiB)\n",
      walk_ms, static_cast<double>(peak > idle ? peak - idle : 0) / (1 << 20),
      static_cast<double>(idle) / (1 << 20));
  fs::remove_all(root);
  return 0;
}
