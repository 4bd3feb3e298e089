// Team project sync over a slow line: one 200 MB file served at about
// 2 MB/s by a portal on 127.0.0.1 must download completely (target: it
// completes; about 100 s), and a file whose server goes silent after its
// first MiB must fail 30 s after the last byte (target: 30-32 s of
// silence) with the stall named in the error. The portal client's own
// settings: 10 s to connect, 30 s of silence end a transfer.
//
//   sync_transfer_bench [megabytes]     (default 200)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "core/hash.h"
#include "portal/fake_portal.h"
#include "project_sync/run.h"

namespace fs = std::filesystem;
using namespace mvl;

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr auto kEvery = std::chrono::milliseconds(32);  // 64 KiB every 32 ms: 2 MB/s

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The project's one file on the portal, its blob served slowly.
void serve_slowly(test::FakePortal& portal, std::int64_t cloud_id, const std::string& rel,
                  const std::string& bytes, std::optional<std::size_t> stall_after) {
  portal.crew([&](test::FakeCrew& c) {
    c.projects[cloud_id] = test::FakeCrewProject{cloud_id, rel, std::nullopt, std::nullopt, {}};
    c.put(cloud_id, rel, bytes);
    return 0;
  });
  test::FakeAnswer slow(200, bytes);
  slow.trickle_piece = kPiece;
  slow.trickle_every = kEvery;
  slow.stall_after = stall_after;
  portal.script("GET /crew-blob/" + blake3_hex(bytes), std::move(slow));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 200;
  char pattern[] = "/tmp/mvl-sync-transfer-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  setenv("MVL_DB_ROOT", (root / "db").c_str(), 1);
  const fs::path project = root / "workspace" / "Media";
  bench::write_file(project / "_project.md",
                    "---\ntitle: Media\nsharing: team\nteam_id: 4\ncloud_id: 7\n---\n");
  const fs::path quiet = root / "workspace" / "Quiet";
  bench::write_file(quiet / "_project.md",
                    "---\ntitle: Quiet\nsharing: team\nteam_id: 4\ncloud_id: 8\n---\n");

  test::FakePortal portal;
  portal.enable_crew();
  const ApiClient client = api_client_new(portal.url(), "tok", 4).value();
  int status = 0;

  {
    std::string bytes(megabytes << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
    serve_slowly(portal, 7, "big.bin", bytes, std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    const Result<CrewSyncSummary> done = crew_sync_project(4, client, project, 1767225600);
    const double took = seconds_since(start);
    const bool complete = done.ok() && done->downloaded == 1 && done->errors.empty() &&
                          hash_project_file(project / "big.bin").value().hash == blake3_hex(bytes);
    std::printf("download of one %zu MB file at 2 MB/s: %s in %.1f s (%.2f MB/s)\n", megabytes,
                complete ? "complete" : "FAILED", took,
                static_cast<double>(bytes.size()) / 1e6 / took);
    if (!complete) {
      std::printf("  %s\n", !done.ok()             ? done.error().c_str()
                            : done->errors.empty() ? "no error"
                                                   : done->errors.front().c_str());
      status = 1;
    }
  }
  {
    std::string bytes(8 << 20, 's');
    serve_slowly(portal, 8, "stalled.bin", bytes, std::size_t{1} << 20);
    // The silence starts once the first MiB is out: the time of the blob's
    // request plus the time its pieces take.
    std::atomic<std::int64_t> asked_ns{0};
    portal.on_request([&](const test::LoggedRequest& r) {
      if (r.path.rfind("/crew-blob/", 0) == 0)
        asked_ns = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    const Result<CrewSyncSummary> done = crew_sync_project(4, client, quiet, 1767225600);
    const auto ended = std::chrono::steady_clock::now();
    portal.on_request(nullptr);
    const auto asked =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(asked_ns.load()));
    const double first_mib = static_cast<double>(std::size_t{1} << 20) / kPiece *
                             std::chrono::duration<double>(kEvery).count();
    const double took = std::chrono::duration<double>(ended - asked).count();
    const bool failed = done.ok() && done->errors.size() == 1 &&
                        done->errors.front().find("stalled") != std::string::npos;
    std::printf(
        "download that goes silent after 1 MiB: %s %.1f s after its request, about %.1f s of "
        "silence\n",
        failed ? "failed" : "DID NOT FAIL AS IT SHOULD", took, took - first_mib);
    if (done.ok() && !done->errors.empty()) std::printf("  %s\n", done->errors.front().c_str());
    if (!failed) status = 1;
  }
  fs::remove_all(root);
  return status;
}
