// A shared project with files and answers far larger than memory should
// hold: the walk, a download and the manifest stay within their bounds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "core/hash.h"
#include "core/limits.h"
#include "portal/api_client.h"
#include "project_sync/project_files.h"
#include "project_sync/run.h"
#include "project_sync/sync_fixture.h"
#include "support/memory_headroom.h"
#include "support/temp_env.h"

namespace mvl::test {
namespace {

namespace fs = std::filesystem;

// Held in 64 bits, so sizes built from it do not overflow a 32-bit int.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Extends an empty file to `size` without writing data, so it reads as zeros and needs hardly any
// disk where the filesystem supports holes. A failed ASSERT leaves only this helper; the calling
// test goes on.
void make_sparse(const fs::path& file, std::uint64_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Serves GET /zeros/<n>: n zero bytes, produced as they are sent, and a
// sync manifest larger than its bound.
class BigAnswers : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    server_ = std::make_unique<httplib::Server>();
    server_->Get(R"(/zeros/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoull(req.matches[1]);
      // The length is announced up front and the provider is called until that many bytes are
      // sent, so the server never holds the whole body.
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 (void)offset;
                                 // Every byte is the same, so the offset does not matter and one
                                 // block serves all calls. The minimum cuts the last piece:
                                 // /zeros/1000 sends 1000 bytes of the block.
                                 static const std::string zeros(std::size_t{1} << 20, '\0');
                                 return sink.write(zeros.data(), std::min(length, zeros.size()));
                               });
    });
    server_->Post("/api/v1/crewvault/sync/manifest", [](const httplib::Request&,
                                                        httplib::Response& res) {
      // One byte over the bound, the smallest body that must be refused.
      res.set_content_provider(kMaxManifestBytes + 1, "application/json",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string spaces(std::size_t{1} << 20, ' ');
                                 return sink.write(spaces.data(), std::min(length, spaces.size()));
                               });
    });
    // Binding comes before the thread starts, so the port is known here and a free one is picked
    // for each test.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Listening blocks, hence the thread; the wait below keeps a test from sending requests before
    // the server runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    make_shared_project(project());
  }
  void TearDown() override {
    // Stopping makes the listen call return; without it the join would wait forever.
    server_->stop();
    thread_.join();
    TempDirTest::TearDown();
  }
  fs::path project() const { return workspace() / "p"; }
  ApiClient client() const {
    HttpSettings settings = api_client_settings();
    // Leaves time for the bodies of hundreds of MiB to arrive.
    settings.total_timeout = std::chrono::seconds(120);
    return api_client_new(base_, "tok", kTeam, settings).value();
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
};

// The file is 48 times the headroom, so reading it whole would fail. Code 1 means a wrong listing,
// 2 a wrong entry.
TEST_F(BigAnswers, TheWalkHashesAHugeFileInPieces) {
  make_sparse(project() / "disk.img", std::uint64_t{3} << 30);
  const int code = run_with_headroom(64 * kMiB, [&] {
    const ProjectFileListing walk = list_project_files(project());
    if (walk.files.size() != 2 || !walk.unreadable.empty()) return 1;
    // The project's own file comes first because '_' sorts before 'd' byte-wise. 3 GiB does not
    // fit a signed 32-bit size.
    return walk.files[0].rel_path == "_project.md" && walk.files[1].size == (std::uint64_t{3} << 30)
               ? 0
               : 2;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(BigAnswers, ADownloadStreamsIntoItsTemporaryFileAndIsPlacedOnlyWhenItsHashMatches) {
  const std::uint64_t size = 320 * kMiB;
  Blake3Hasher zeros;
  const std::string piece(kMiB, '\0');
  // Feeds the same piece 320 times, so the expected hash is found without building the body in
  // memory.
  for (std::uint64_t i = 0; i < size / kMiB; ++i) zeros.update(piece);
  const std::string hash = zeros.hex();
  const std::string url = base_ + "/zeros/" + std::to_string(size);
  const fs::path target = project() / "media" / "big.bin";
  // Must match the name the downloader gives its temporary file, or the checks that it is gone
  // prove nothing.
  const fs::path temp = project() / "media" / ".big.bin.download";

  const int code = run_with_headroom(128 * kMiB, [&] {
    // The download ends in a temporary file, and only place() brings it to the target. Code 1 is a
    // failed download, 2 a failed placing.
    Result<DownloadedFile> got = download_verified(client(), url, hash, project(), target);
    if (!got.ok()) return 1;
    return got->place(project(), target).ok() ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fs::file_size(target), size);
  EXPECT_FALSE(fs::exists(temp));

  // Another hash, or a body over the bound: an error, nothing placed and
  // no temporary file left.
  fs::remove(target);
  // 1000 zero bytes against the hash of 320 MiB of zeros: same content, different length, so the
  // hashes differ.
  Result<DownloadedFile> wrong =
      download_verified(client(), base_ + "/zeros/1000", hash, project(), target);
  EXPECT_EQ(wrong.error(), "downloaded bytes do not match the portal's hash");
  // No hash is passed here, so the 2 MiB bound alone has to stop the 320 MiB body.
  Result<DownloadedFile> over = download_presigned(client(), url, project(), target, 2 * kMiB);
  EXPECT_EQ(over.error(), "the portal's file is larger than the sync's limit of 2 MiB");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(BigAnswers, AManifestAboveItsBoundFailsTheRunClearly) {
  write_file(project() / "a.md", "a");
  // The error is that of the whole run, not an entry in a summary's list of errors.
  Result<CrewSyncSummary> run = crew_sync_project(kTeam, client(), project(), 1'767'000'000);
  // The text spells out the bound, so it changes together with kMaxManifestBytes.
  EXPECT_EQ(run.error(), "the portal's answer is larger than 64 MiB");
}

}  // namespace
}  // namespace mvl::test
