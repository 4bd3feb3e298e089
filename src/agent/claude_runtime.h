#pragma once
// The pinned Claude Code runtime: one fixed release of the `claude` command
// line, downloaded into the application data folder, checked against the
// SHA-256 of the release's manifest and preferred to any `claude` on PATH.
//
//   <data folder>/claude-runtime/2.1.186/claude
//
// The file counts as installed when it is a regular executable file; once
// there it is never verified, replaced or removed again.
//
// Release base: `kClaudeReleaseBase` (a build setting); the environment
// variable MVL_CLAUDE_RELEASE_BASE may replace it only with a loopback
// http/https address (tests, local development). Manifest:
// "<base>/<version>/manifest.json"; executable:
// "<base>/<version>/<platform>/<binary>".
//
// Installing (`ensure_claude_binary`): under one process-wide install lock,
// on a thread of its own; the executable is streamed into a temporary file
// ".claude.<pid>.<n>.download" beside the target while it is hashed, made
// executable (0755) and renamed onto the target only when the digest
// matches. No temporary file survives a failure. Progress goes out as
// `claude-runtime-progress` {done, downloaded, total}: once at the start,
// once per 8 MiB, once at the end of a successful install. A failed install
// falls back to `claude` on PATH, with a log line. The failure is kept in
// `ClaudeRuntimeFailure` (a state of the agent runtime): for the next
// `kRuntimeRetryAfter` by the context's clock, callers asking for the same
// release base get the fallback at once, without another download.
//
// Every function blocks; callers run them off the UI thread. Any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.h"
#include "app/event_names.h"
#include "core/hash.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

inline constexpr std::string_view kPinnedClaudeVersion = "2.1.186";
#ifndef MVL_CLAUDE_RELEASE_BASE_DEFAULT
#define MVL_CLAUDE_RELEASE_BASE_DEFAULT                                                   \
  "https://storage.googleapis.com/claude-code-dist-86c565f3-f756-42ad-8dfa-d59b1c096819/" \
  "claude-code-releases"
#endif
inline constexpr std::string_view kClaudeReleaseBase = MVL_CLAUDE_RELEASE_BASE_DEFAULT;

struct ClaudeRuntimeStatus {
  std::string path;                    // "" when no claude was found
  bool pinned = false;                 // the pinned runtime is the one in use
  std::optional<std::string> version;  // "2.1.186" when pinned; else --version's word

  bool operator==(const ClaudeRuntimeStatus&) const = default;
};

constexpr auto json_record(ClaudeRuntimeStatus*) {
  using namespace json::fields;
  using R = ClaudeRuntimeStatus;
  return record("ClaudeRuntimeStatus", required("path", &R::path), required("pinned", &R::pinned),
                required("version", &R::version));
}

using events::RuntimeProgress;

// How long a failed install of the pinned runtime is not tried again.
inline constexpr std::chrono::milliseconds kRuntimeRetryAfter = std::chrono::minutes(10);

// The last failed install: its release base, when (the clock's `elapsed`)
// and its error text. Behind its own lock.
struct ClaudeRuntimeFailure {
  std::mutex mutex;
  std::optional<std::string> base;
  std::chrono::milliseconds at{0};
  std::string error;
};

struct ClaudeBinary {
  std::filesystem::path path;
  bool pinned = false;
};

struct RuntimeManifestEntry {
  std::string checksum;
  std::string binary;
};

// "linux-x64" or "linux-arm64"; the machine this was built for.
std::string_view claude_platform_key();
// The release base in use: the loopback override when given, else the
// built-in one.
std::string claude_release_base();

std::filesystem::path pinned_runtime_path(const std::filesystem::path& data_dir);
// The path of the pinned runtime when it is a regular executable file.
std::optional<std::filesystem::path> installed_claude_runtime();

// The pinned runtime, installed first when missing; else claude on PATH.
Result<ClaudeBinary> ensure_claude_binary(CommandContext& ctx);

// The first word of `<path> --version` (10 s limit); nothing when it cannot
// run, fails or prints nothing.
std::optional<std::string> claude_version(const std::filesystem::path& path);

Result<RuntimeManifestEntry> parse_runtime_manifest(std::string_view text,
                                                    std::string_view platform);

using ProgressSink = std::function<void(const RuntimeProgress&)>;

// The executable being written: bytes go into a temporary file beside the
// target while they are hashed (a progress event whenever the count is
// 8 MiB or more beyond the last one); `commit` checks the digest against the
// expected one (white space trimmed, ASCII case ignored), makes the file
// 0755 and renames it onto the target. A download that is not committed
// removes its temporary file when it ends.
class RuntimeDownload {
 public:
  static Result<std::unique_ptr<RuntimeDownload>> begin(const std::filesystem::path& target,
                                                        std::uint64_t total, ProgressSink progress);
  RuntimeDownload(const RuntimeDownload&) = delete;
  RuntimeDownload& operator=(const RuntimeDownload&) = delete;
  ~RuntimeDownload();

  Status add(std::string_view bytes);
  Status commit(std::string_view expected);

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  RuntimeDownload(std::filesystem::path target, std::filesystem::path temp, int fd,
                  std::uint64_t total, ProgressSink progress);
  Status flush();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_;
  std::uint64_t total_;
  ProgressSink progress_;
  std::string buffer_;  // the write buffer, at most 8 KiB
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_event_ = 0;
  Sha256Hasher hasher_;
  bool committed_ = false;
};

// ".<file name>.<pid>.<n>.download" beside the target.
std::filesystem::path temp_download_path(const std::filesystem::path& target);

// Manifest, then executable, from the release base into `target`.
Status fetch_pinned_runtime(CommandContext& ctx, std::string_view platform,
                            const std::filesystem::path& target);

// The status without installing anything.
ClaudeRuntimeStatus claude_runtime_status(CommandContext& ctx);
// Installs when needed, then the status of what is in use.
Result<ClaudeRuntimeStatus> ensure_claude_runtime(CommandContext& ctx);

}  // namespace mvl
