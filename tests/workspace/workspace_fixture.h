#pragma once
// The sample workspace of tests/fixtures/workspace, copied into a test's own
// folder, and a way to run a walk that must end.
//
//   alpha/   a complete project: standard files, deliverables, notes,
//            sources, an `_archive`, a loose Markdown file, wiki links
//   Beta/    status On-Hold, with `_archive` and `sources/`
//   old/     an archived project
//   .hidden/ a hidden project
//   decisions/, Gamma/   folders without a `_project.md`

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace mvl::test {

inline std::filesystem::path copy_sample_workspace(const std::filesystem::path& into) {
  namespace fs = std::filesystem;
  const fs::path ws = into / "ws";
  fs::copy(fs::path(MVL_FIXTURES_DIR) / "workspace", ws, fs::copy_options::recursive);
  return ws;
}

// Runs `work` on its own thread and reports whether it ended in time. A walk
// caught in a loop is left running (detached); the test fails instead of
// hanging.
inline bool finishes(std::function<void()> work,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

// Makes `folder` unlistable; false when that is impossible here (running as
// root, where permissions do not stop a listing).
inline bool make_unlistable(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::permissions(folder, fs::perms::none);
  std::error_code ec;
  fs::directory_iterator probe(folder, ec);
  if (!ec) {
    fs::permissions(folder, fs::perms::owner_all);
    return false;
  }
  return true;
}

inline void restore_listable(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

}  // namespace mvl::test
