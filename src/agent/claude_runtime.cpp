/*
 * Finds the pinned claude program or installs it, and falls back to the one on PATH when the
 * install fails. ensure_claude_binary returns a file already in place; otherwise it takes the
 * install lock and runs fetch_pinned_runtime, which reads the manifest, then streams the binary
 * through on_body into a RuntimeDownload. That object hashes and writes the bytes to a temporary
 * file, and its commit gives the file its final name only after the checksum matches. A failed
 * fetch is remembered in shared state, so callers close behind it do not repeat the download.
 */
#include "agent/claude_runtime.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/event_names.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "os/child.h"
#include "os/folders.h"
#include "os/lookup.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Bytes that must arrive after one progress event before the next: 8388608, which is 512 chunks of
// 16384.
constexpr std::uint64_t kProgressStep = 8 * 1024 * 1024;
constexpr std::size_t kWriteBuffer = 8192;
constexpr auto kVersionProbeLimit = std::chrono::seconds(10);

std::atomic<std::uint64_t> g_temp_counter{0};  // temporary names of this process

// Lets one install run at a time within this process. Another process is not held back, but it
// writes under a temporary name of its own.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

void emit_progress(CommandContext& ctx, const RuntimeProgress& progress) {
  events::emit(ctx.events, events::kClaudeRuntimeProgress, progress);
}

// The file type is tested too, because a directory can also pass the X_OK check. stat follows
// links, so a link to an executable counts.
bool is_regular_executable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A loopback http/https address: a host of 127.0.0.1, localhost or [::1].
bool is_loopback_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else return false;
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // In "localhost:80@other" the real host is "other", yet cutting at the last colon would leave
  // "localhost". An authority with user information is therefore refused outright.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // A bracketed host holds colons of its own: without this branch a plain "[::1]" would be cut to
  // "[:". If the "]" is missing, npos + 1 wraps to 0, the host is empty and the address is
  // refused.
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The address without query and fragment, for error texts.
std::string url_for_text(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// State of one request, shared by http_get and on_body through curl's user pointer. It must
// outlive curl_easy_perform, and a fresh one is needed per request because started and body are
// not reset.
struct Transfer {
  std::string body;                          // when no download is given
  RuntimeDownload* download = nullptr;       // streamed into it otherwise
  std::string failure;                       // the download's own error
  std::function<void(curl_off_t)> on_start;  // once, with the Content-Length or -1
  bool started = false;
  CURL* curl = nullptr;
};

// Curl calls this for each piece of the body and treats a return other than the piece's size as an
// abort. on_start has to run before download is tested, since for the binary it is what sets
// download.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!transfer->started) {
    transfer->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (transfer->on_start) transfer->on_start(length);
  }
  if (!transfer->download) {
    transfer->body.append(data, n);
    return n;
  }
  Status added = transfer->download->add(std::string_view(data, n));
  if (!added.ok()) {
    transfer->failure = added.error();
    return 0;  // aborts the transfer
  }
  return n;
}

// GET `url`; 400-599 and transport errors are errors.
Status http_get(CURL* curl, const std::string& url, Transfer& transfer) {
  // Clears the options of the previous request but keeps open connections, so the binary can reuse
  // the manifest's.
  curl_easy_reset(curl);
  transfer.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mervoline-Desktop");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // The read time-out: no byte for 60 s ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must lead to https, even when the first address was plain http on loopback.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  // Comes before the curl code, which would report an aborted transfer merely as a write error.
  if (!transfer.failure.empty()) return Error{transfer.failure};
  if (code != CURLE_OK) {
    return Error{fmt::format("{}: {}", url_for_text(url), curl_easy_strerror(code))};
  }
  // Curl counts a 404 as a completed transfer, so its error page has already gone through on_body.
  // Returning an error here keeps the caller from using those bytes.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) {
    return Error{fmt::format("HTTP status {} for {}", status, url_for_text(url))};
  }
  return ok_status();
}

}  // namespace

std::string_view claude_platform_key() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

// An override that is not loopback is ignored without an error. Trailing slashes go because the
// fetch adds its own, and so that the same base with or without one compares equal in the
// remembered failure.
std::string claude_release_base() {
  const char* override_base = std::getenv("MVL_CLAUDE_RELEASE_BASE");
  std::string base = override_base != nullptr && is_loopback_url(override_base)
                         ? std::string(override_base)
                         : std::string(kClaudeReleaseBase);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The version is part of the path, so a runtime of another version does not count as installed.
fs::path pinned_runtime_path(const fs::path& data_dir) {
  return data_dir / "claude-runtime" / std::string(kPinnedClaudeVersion) / "claude";
}

std::optional<fs::path> installed_claude_runtime() {
  std::optional<fs::path> data = app_data_dir();
  if (!data) return std::nullopt;
  fs::path path = pinned_runtime_path(*data);
  if (!is_regular_executable(path)) return std::nullopt;
  return path;
}

// Stays in the target's folder because rename cannot cross file systems. Process 4242 gets
// ".claude.4242.0.download" on its first call; the process id and counter keep parallel downloads
// apart.
fs::path temp_download_path(const fs::path& target) {
  const std::uint64_t n = g_temp_counter.fetch_add(1);
  return target.parent_path() /
         fmt::format(".{}.{}.{}.download", target.filename().string(), ::getpid(), n);
}

// ---------------------------------------------------------------------------
// The download.

RuntimeDownload::RuntimeDownload(fs::path target, fs::path temp, int fd, std::uint64_t total,
                                 ProgressSink progress)
    : target_(std::move(target)),
      temp_(std::move(temp)),
      fd_(fd),
      total_(total),
      progress_(std::move(progress)) {
  buffer_.reserve(kWriteBuffer);
}

Result<std::unique_ptr<RuntimeDownload>> RuntimeDownload::begin(const fs::path& target,
                                                                std::uint64_t total,
                                                                ProgressSink progress) {
  fs::path temp = temp_download_path(target);
  // The folder must already exist; ensure_claude_binary creates it. Mode 0600 keeps the file from
  // being run before commit, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{fmt::format("{}: {}", temp.string(), os_error_text(errno))};
  return std::unique_ptr<RuntimeDownload>(
      new RuntimeDownload(target, std::move(temp), fd, total, std::move(progress)));
}

RuntimeDownload::~RuntimeDownload() {
  if (fd_ >= 0) ::close(fd_);
  // Covers each way out without a finished commit, a checksum mismatch included. After a commit
  // the temporary name is already gone.
  if (!committed_) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

Status RuntimeDownload::flush() {
  std::string_view rest = buffer_;
  // write may take less than it is given: if 5000 of 8192 bytes go out, the loop sends the other
  // 3192.
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{fmt::format("{}: {}", temp_.string(), os_error_text(errno))};
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
  return ok_status();
}

Status RuntimeDownload::add(std::string_view bytes) {
  if (bytes.empty()) return ok_status();
  hasher_.update(bytes);
  downloaded_ += bytes.size();
  const bool report = downloaded_ - last_event_ >= kProgressStep;
  while (!bytes.empty()) {
    // At least 1, since a full buffer is flushed at once. With 8000 bytes held and 1000 arriving,
    // 192 fill the buffer, it is written, and 808 stay for later; commit writes that last part.
    const std::size_t room = kWriteBuffer - buffer_.size();
    buffer_.append(bytes.substr(0, room));
    bytes.remove_prefix(std::min(room, bytes.size()));
    if (buffer_.size() == kWriteBuffer) MVL_TRY(flush());
  }
  if (report) {
    last_event_ = downloaded_;
    if (progress_) progress_(RuntimeProgress{false, downloaded_, total_});
  }
  return ok_status();
}

Status RuntimeDownload::commit(std::string_view expected) {
  MVL_TRY(flush());
  // The destructor then finds -1 and does not close the number again. Syncing before the rename
  // keeps a crash from leaving the final name on unwritten data, and the file must be closed for
  // writing before Linux will run it.
  const int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return Error{fmt::format("{}: {}", temp_.string(), os_error_text(errno))};
  }
  const std::string actual = hasher_.hex();
  if (!ascii_iequals(trim_whitespace(expected), actual)) {
    return Error{fmt::format("Niezgodność sumy kontrolnej claude {}: oczekiwano {}, otrzymano {}",
                             kPinnedClaudeVersion, expected, actual)};
  }
  // Executable before it gets its name: the runtime is never seen half made.
  if (::chmod(temp_.c_str(), 0755) != 0) {
    return Error{fmt::format("{}: {}", temp_.string(), os_error_text(errno))};
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return Error{fmt::format("{}: {}", target_.string(), os_error_text(errno))};
  }
  committed_ = true;
  return ok_status();
}

// ---------------------------------------------------------------------------
// The manifest, the fetch and the install.

Result<RuntimeManifestEntry> parse_runtime_manifest(std::string_view text,
                                                    std::string_view platform) {
  Result<json::Value> manifest = json::parse_lenient(text);
  if (!manifest.ok()) return manifest.error_record().prefixed("Invalid manifest JSON: ");
  const json::Value& root = *manifest;
  const std::string key(platform);
  // Stays null if the root or "platforms" is not an object or the key is absent, so these cases
  // share one error. It points into manifest, which must live until the return.
  const json::Value* entry = nullptr;
  if (root.is_object()) {
    auto platforms = root.find("platforms");
    if (platforms != root.end() && platforms->is_object()) {
      auto found = platforms->find(key);
      if (found != platforms->end()) entry = &*found;
    }
  }
  if (entry == nullptr) return Error{fmt::format("Platform '{}' not in manifest", platform)};
  // The form of the checksum is not tested; a malformed one just fails to match in commit.
  const std::string* checksum = json::text_member(*entry, "checksum");
  if (checksum == nullptr) return Error{fmt::format("No checksum for '{}' in manifest", platform)};
  const std::string* binary = json::text_member(*entry, "binary");
  if (binary == nullptr) return Error{fmt::format("No binary name for '{}' in manifest", platform)};
  // The name becomes part of an address: one path segment, nothing else.
  if (binary->empty() || binary->find_first_of("/?#%\\") != std::string::npos || *binary == "." ||
      *binary == "..") {
    return Error{fmt::format("No binary name for '{}' in manifest", platform)};
  }
  return RuntimeManifestEntry{*checksum, *binary};
}

Status fetch_pinned_runtime(CommandContext& ctx, std::string_view platform,
                            const fs::path& target) {
  CurlHandle handle;
  if (handle.curl == nullptr) return Error{"the HTTP client cannot be built"};
  const std::string base = claude_release_base();

  Transfer manifest_transfer;
  MVL_TRY(http_get(handle.curl, fmt::format("{}/{}/manifest.json", base, kPinnedClaudeVersion),
                   manifest_transfer));
  MVL_ASSIGN_OR_RETURN(RuntimeManifestEntry entry,
                       parse_runtime_manifest(manifest_transfer.body, platform));

  std::unique_ptr<RuntimeDownload> download;
  std::string begin_error;
  std::uint64_t total = 0;
  Transfer binary_transfer;
  auto start = [&](curl_off_t length) {
    // Curl gives -1 for an unknown length; progress events then carry a total of 0.
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    emit_progress(ctx, RuntimeProgress{false, 0, total});
    Result<std::unique_ptr<RuntimeDownload>> begun = RuntimeDownload::begin(
        target, total, [&ctx](const RuntimeProgress& p) { emit_progress(ctx, p); });
    if (begun.ok()) {
      download = std::move(begun).value();
      binary_transfer.download = download.get();
    } else {
      binary_transfer.failure = begun.error();
      begin_error = begun.error();
    }
  };
  binary_transfer.on_start = start;
  // The download exists only once the first bytes came; an empty body
  // starts it here.
  Status got = http_get(
      handle.curl, fmt::format("{}/{}/{}/{}", base, kPinnedClaudeVersion, platform, entry.binary),
      binary_transfer);
  if (!begin_error.empty()) return Error{begin_error};
  MVL_TRY(got);
  // With an empty body on_body may never have run. Starting here sends that case through commit as
  // well, where the hash of zero bytes is compared with the manifest's checksum.
  if (!download) {
    curl_off_t length = -1;
    curl_easy_getinfo(handle.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    start(length);
    if (!begin_error.empty()) return Error{begin_error};
  }
  MVL_TRY(download->commit(entry.checksum));
  emit_progress(ctx, RuntimeProgress{true, total, total});
  return ok_status();
}

Result<ClaudeBinary> ensure_claude_binary(CommandContext& ctx) {
  std::optional<fs::path> data = app_data_dir();
  if (!data) return Error{"Brak katalogu danych aplikacji: no home folder"};
  const fs::path target = pinned_runtime_path(*data);
  if (is_regular_executable(target)) return ClaudeBinary{target, true};

  std::string install_error;
  std::error_code ec;
  // May be null; then no failure is remembered and the next call tries the download again.
  ClaudeRuntimeFailure* failure = ctx.states.find<ClaudeRuntimeFailure>();
  const std::string base = claude_release_base();
  // A failure of a moment ago with the same release base stands.
  const auto recent_failure = [&]() -> std::optional<std::string> {
    if (failure == nullptr) return std::nullopt;
    std::lock_guard lock(failure->mutex);
    if (failure->base == base && ctx.clock.elapsed() - failure->at < kRuntimeRetryAfter) {
      return failure->error;
    }
    return std::nullopt;
  };
  std::optional<std::string> recent = recent_failure();
  std::unique_lock<std::mutex> lock;
  // create_directories also returns false for a folder that exists, so only ec tells an error.
  // After such an error the lock is not taken, the fetch is skipped and the failure is not
  // remembered.
  if (!recent && !fs::create_directories(target.parent_path(), ec) && ec) {
    install_error = io_error_to_string(ec);
  } else if (!recent) {
    lock = std::unique_lock(install_lock());
    // Another caller may have finished the install while this one waited.
    if (is_regular_executable(target)) return ClaudeBinary{target, true};
    // A caller that waited for the lock takes the failure of the one before.
    recent = recent_failure();
  }
  if (recent) {
    install_error = *recent;
  } else if (lock.owns_lock()) {
    Status installed = Error{"runtime_install_failed"};
    try {
      // The references captured here stay valid because join comes before they are read again.
      // Exceptions are caught inside, since one leaving a thread ends the process; the outer catch
      // is for a thread that cannot be started.
      std::thread installer([&] {
        try {
          installed = fetch_pinned_runtime(ctx, claude_platform_key(), target);
        } catch (const std::exception& e) {
          installed = Error{"runtime_install_failed"};
        }
      });
      installer.join();
    } catch (const std::system_error& e) {
      installed = Error{std::string("runtime_install_failed: ") + e.what()};
    }
    if (installed.ok()) return ClaudeBinary{target, true};
    install_error = installed.error();
    // The install lock is still held, so a caller waiting for it finds this failure on its second
    // look and goes straight to PATH.
    if (failure != nullptr) {
      std::lock_guard remember(failure->mutex);
      failure->base = base;
      failure->at = ctx.clock.elapsed();
      failure->error = install_error;
    }
  }

  log_line("[claude_runtime] pinned install failed: {} \u2014 falling back to PATH claude",
           install_error);
  // Finding one here is a success; pinned is false so the caller can tell.
  if (std::optional<std::string> found = find_in_path("claude")) {
    return ClaudeBinary{fs::path(*found), false};
  }
  return Error{fmt::format(
      "Nie udało się pobrać przypiętej wersji claude ({}) i brak 'claude' w PATH. Sprawdź "
      "połączenie lub zainstaluj claude (npm i -g @anthropic-ai/claude-code).",
      install_error)};
}

std::optional<std::string> claude_version(const fs::path& path) {
  ChildCommand command;
  command.program = path.string();
  command.args = {"--version"};
  command.env = current_environment();
  command.time_limit = kVersionProbeLimit;
  Result<ChildResult> run = run_child(command);
  // A probe that fails to run, does not succeed or prints nothing gives no version. Otherwise the
  // first word counts: "X (Y)" gives "X".
  if (!run.ok() || !run->succeeded()) return std::nullopt;
  std::vector<std::string_view> words = split_whitespace(run->out);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

ClaudeRuntimeStatus claude_runtime_status(CommandContext&) {
  if (std::optional<fs::path> pinned = installed_claude_runtime()) {
    return ClaudeRuntimeStatus{pinned->string(), true, std::string(kPinnedClaudeVersion)};
  }
  if (std::optional<std::string> found = find_in_path("claude")) {
    // Only the PATH program is asked for its version, which can block up to the probe limit; the
    // pinned one's is known from its path.
    return ClaudeRuntimeStatus{*found, false, claude_version(*found)};
  }
  return ClaudeRuntimeStatus{};
}

// Unlike claude_runtime_status, this may download and so block for long.
Result<ClaudeRuntimeStatus> ensure_claude_runtime(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(ClaudeBinary binary, ensure_claude_binary(ctx));
  if (binary.pinned) {
    return ClaudeRuntimeStatus{binary.path.string(), true, std::string(kPinnedClaudeVersion)};
  }
  return ClaudeRuntimeStatus{binary.path.string(), false, claude_version(binary.path)};
}

}  // namespace mvl
