#pragma once
// The client of the portal's judgement service (Kwel): whether a question
// may be asked at all (background analysis, first-use notice), the service
// address and credential (the desktop token, or an install key the program
// registers for itself in `kwel-install.json`), the decision and status
// requests, the error codes and back-off, the process-wide `KwelState`, and
// the availability reported to the front end as "background-changed".
//
// Locks: `KwelState::lock()` (blocking) guards the record; it is held for
// the local checks, the cache and the budget, released for the network and
// taken again for the outcome; `set_kwel_available` runs after it is
// released. `KwelState::client` only serialises the install-key look-up,
// removal, registration and save, never a decision or status request, so a
// status fetch cannot wait on a registration that waits on it.
//
// Back-off after a failure (seconds): 401, 404/405, no portal 600
// ("no_portal"); 403 or "kwel_disabled" 600; 429 the answer's wait kept in
// 1..86400 ("rate_limited"); unavailable 180, 360, 720, then 900
// ("kwel_unavailable"). Every request is bounded: 3 s to connect, 4 s in all.
// Times come from the context's clock, so tests run on a hand clock.
//
// Callers: the commands of commands/curation/kwel.h and the digest's
// screening (curation/kwel_screening.h), from task or worker threads.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"
#include "kwel/cache.h"
#include "kwel/kinds.h"
#include "portal/http.h"
#include "workspace/config.h"

namespace mvl {

enum class KwelError {
  kwel_off,
  kwel_disabled,
  rate_limited,
  kwel_unavailable,
  no_portal,
  invalid_input,
  notice_pending
};

std::string_view kwel_error_text(KwelError error);

enum class KwelFailureKind {
  invalid,
  unauthorized,
  disabled,
  rate_limited,
  unavailable,
  no_portal
};

struct KwelFailure {
  KwelFailureKind kind = KwelFailureKind::unavailable;
  std::uint64_t wait = 0;  // rate_limited only, seconds
};

struct KwelCredential {
  std::string base_url;      // without trailing '/'
  bool install_key = false;  // else the desktop token
  std::string secret;
};

struct InstallKey {
  std::string server;
  std::string key;
};

constexpr auto json_record(InstallKey*) {
  using R = InstallKey;
  using namespace json::fields;
  return record("InstallKey", required("server", &R::server), required("key", &R::key));
}

struct KwelServiceStatus {
  bool enabled = false;
  std::string region = "us";
  std::optional<std::uint32_t> daily_limit;
  std::optional<std::uint32_t> used_today;
  KwelError refusal = KwelError::kwel_unavailable;  // when not enabled
};

struct KwelStatus {
  bool enabled = false;
  std::string mode;
  std::optional<std::string> reason;
  std::string region = "us";
  std::optional<std::uint32_t> daily_limit;
  std::optional<std::uint32_t> used_today;
  bool notice = false;
  bool notice_shown = false;
};

constexpr auto json_record(KwelStatus*) {
  using R = KwelStatus;
  using namespace json::fields;
  return record("KwelStatus", required("enabled", &R::enabled), required("mode", &R::mode),
                omitted("reason", &R::reason), required("region", &R::region),
                omitted("dailyLimit", &R::daily_limit), omitted("usedToday", &R::used_today),
                required("notice", &R::notice), required("noticeShown", &R::notice_shown));
}

enum class KwelAvailability { unknown, yes, no };

struct KwelRecord {
  std::string situation_key;
  KwelLedger ledger;
  std::uint64_t status_time = 0;
  std::optional<KwelServiceStatus> status;
  std::uint64_t backoff_until = 0;
  std::uint32_t failures = 0;
  std::optional<KwelError> backoff_reason;
  KwelAvailability available = KwelAvailability::unknown;
};

// The process-wide judgement state (a registered state of the subsystem).
class KwelState {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  KwelRecord& record() { return record_; }  // only with lock() held
  std::mutex client;                        // the install-key lock

 private:
  std::mutex mutex_;
  KwelRecord record_;
};

// "{dashboard_url without trailing '/'}|{signed in}|{backend_profile}".
std::string kwel_situation_key(const AppConfig& config);
// Locks the state, resetting the back-off and status when the key changed.
std::unique_lock<std::mutex> kwel_state(KwelState& state, const AppConfig& config);

// Records the availability; emits "background-changed" when it changed.
void set_kwel_available(CommandContext& ctx, KwelState& state, KwelAvailability available);

// The effective background analysis.
BackgroundAnalysis effective_background_analysis(const AppConfig& config);

// What the tray's analysis line reads: the effective analysis is "kwel" and,
// under `kwel_state`, no back-off runs at `now` and an enabled status is
// stored. Never asks the service.
bool kwel_usable_now(KwelState& state, const AppConfig& config, std::uint64_t now);

struct KwelPortalBase {
  std::string base_url;
  std::optional<std::string> token;
};
std::optional<KwelPortalBase> kwel_portal_base(std::string_view dashboard_url,
                                               const std::optional<std::string>& profile,
                                               const std::optional<std::string>& token);

Result<std::filesystem::path> install_key_path();
std::optional<std::string> load_install_key(std::string_view base_url);
Status save_install_key(std::string_view base_url, std::string_view key);
Status remove_install_key();

std::optional<std::string> parse_install_key_reply(std::string_view body);
KwelFailure parse_kwel_error(long status, std::optional<std::uint64_t> retry_after,
                             std::string_view body);
std::optional<std::uint64_t> parse_retry_after(std::string_view value);
// Enabled/refused, or none for no portal.
std::optional<KwelServiceStatus> parse_kwel_status(std::string_view body);

std::variant<std::string, KwelFailure> register_kwel_install(KwelState& state,
                                                             std::string_view base_url);
std::variant<KwelCredential, KwelFailure> ensure_kwel_install(CommandContext& ctx, KwelState& state,
                                                              const AppConfig& config);
// With a kind: the decision request; without: the status request.
std::variant<std::string, KwelFailure> post_kwel_decision(KwelState& state,
                                                          const KwelCredential& credential,
                                                          const std::optional<std::string>& kind,
                                                          const json::Value& input);

// The whole road of one question.
std::variant<KwelDecision, KwelError> request_kwel_decision(
    CommandContext& ctx, KwelState& state, std::string_view kind, const json::Value& input,
    const std::optional<std::filesystem::path>& project);

KwelStatus kwel_status(CommandContext& ctx, KwelState& state);

// "kwel", "agent", "off" after trimming; else "Nieznany tryb analizy w tle".
Status set_background_analysis(CommandContext& ctx, KwelState& state, std::string_view mode);
Status dismiss_kwel_notice(CommandContext& ctx);
// False (nothing stored) when the window is not visible.
Result<bool> mark_kwel_notice_shown(CommandContext& ctx, std::string_view window);

}  // namespace mvl
