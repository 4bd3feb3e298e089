#pragma once
// When and for which projects the knowledge digest runs, and the
// bookkeeping that lets the schedule survive restarts and failures.
//
// One pass (`run_digest_pass`) walks the digest pool: each project whose
// curation is on, whose digest is due and that no back-off holds back gets
// one digest of its waiting sessions; the outcome (a proposal, nothing worth
// proposing, a failure) goes to `digest-last.json`, `digest-nothing.json`
// and `digest-failures.json` (curation/state_files.h). Then every curated
// project without a pool file whose digest is due is stamped as digested
// with nothing. The curation timer (shell/timers.h) and the scan-now thread
// call the pass through `CurationPassHook`.
//
// Schedule (all times Unix seconds, 0 = never):
//   interval 24  once per 18:00-to-18:00 period in local time, at the first
//                pass at or after 18:00 (or the first pass of the day when
//                the last period was missed); local midnights and 18:00s are
//                found by converting there and back, so days of 23 or 25
//                hours (clock changes) keep the hour
//   otherwise    every `interval` hours after the last digest; 0 = always
// Back-off after n failures in a row: min(3600 * 2^min(n-1, 5), 86400) s.
// A failure of the curator agent itself (the key "*agent") holds back every
// project.
//
// Concurrency: `CurationFlags::pass_running` lets one pass run at a time; a
// second caller returns at once. The flag is cleared by a guard on every
// way out. The pass runs on its caller's thread, claude runs included; it
// reads and writes its three maps without a lock (whole-file replaces).
//
// Failures are recorded, never raised: the record of a failed digest holds
// the failure's own first line, except that an unreadable curator reply is
// recorded as "agent_reply_malformed" (its detail goes to the log).

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_context.h"  // kDigestHour
#include "app/clock.h"
#include "app/context.h"
#include "app/events.h"
#include "core/json_record.h"
#include "core/result.h"
#include "curation/kwel_screening.h"
#include "curation/state_files.h"
#include "workspace/config.h"
#include "workspace/documents.h"

namespace mvl {

inline constexpr std::uint64_t kDailyDigestInterval = 24;
inline constexpr std::string_view kAgentFailureKey = "*agent";
inline constexpr std::string_view kReplyMalformed = "agent_reply_malformed";

// The process-wide mark of a running pass (a registered state). The
// curator run's own mark is `CuratorAgentFlag` (curation/digest.h).
struct CurationFlags {
  std::atomic<bool> pass_running{false};
};

// Sets an atomic flag for the guard's life; `acquired` is false (and the
// flag left alone) when it was set already.
class FlagGuard {
 public:
  explicit FlagGuard(std::atomic<bool>& flag) : flag_(flag), acquired_(!flag.exchange(true)) {}
  ~FlagGuard() {
    if (acquired_) flag_.store(false);
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  bool acquired() const { return acquired_; }

 private:
  std::atomic<bool>& flag_;
  bool acquired_;
};

// ---------------------------------------------------------------------------
// Schedule rules (pure but for the process's time zone)

// The local date and time of the instant; none for 0 or when it cannot be
// converted.
std::optional<std::tm> local_time_of_unix(std::uint64_t secs);
bool digest_due(std::uint64_t last, std::uint64_t now, std::uint64_t interval_hours);
// The next digest time; 0 when it cannot be computed (now 0, or the next
// local 18:00 does not exist).
std::uint64_t next_digest_secs(std::uint64_t now, std::uint64_t interval_hours, std::uint64_t last);
// The back-off after `count` failures in a row (0 counts as 1).
std::uint64_t digest_backoff_secs(std::uint32_t count);
// Whether the failure still holds its key back at `now`.
bool digest_backing_off(const DigestFailure& failure, std::uint64_t now);
// The text recorded for a failed digest whose error is `error`: an
// unreadable curator reply (reply_malformed) is recorded as kReplyMalformed.
std::string digest_failure_record_text(const Error& error);
// Judgement screening in the digest: background analysis kwel (unset counts
// as kwel) and one of the two notice flags set.
bool digest_screening_used(const AppConfig& config);

// ---------------------------------------------------------------------------
// Status rows

struct ProjectCurationStatus {
  std::string name;
  std::string path;
  bool curation = false;
  std::uint64_t last_digest_secs = 0;
  std::optional<std::string> failed;
  std::uint64_t retry_secs = 0;
  bool nothing = false;

  bool operator==(const ProjectCurationStatus&) const = default;
};

constexpr auto json_record(ProjectCurationStatus*) {
  using R = ProjectCurationStatus;
  using namespace json::fields;
  return record("ProjectCurationStatus", required("name", &R::name), required("path", &R::path),
                required("curation", &R::curation),
                required("last_digest_secs", &R::last_digest_secs), nullable("failed", &R::failed),
                required("retry_secs", &R::retry_secs), required("nothing", &R::nothing));
}

// One row per project, in the given order. The "*agent" entry shows in no
// row.
std::vector<ProjectCurationStatus> collect_project_curation_status(
    const std::vector<ProjectEntry>& projects, const DigestTimes& nothing, const DigestTimes& last,
    const DigestFailures& failures);
// The rows of the workspace's active projects from its state files.
std::vector<ProjectCurationStatus> read_digest_last(const std::filesystem::path& workspace);

// ---------------------------------------------------------------------------
// The pass

// What the pass hands to the digest of one project.
struct DigestRequest {
  std::filesystem::path workspace;
  std::string project;
  std::filesystem::path working_dir;        // where claude runs
  const JudgeContext* screening = nullptr;  // when screening is used
  bool agent_failed = false;                // set by the digest: the agent failed
};
// One digest: true when a proposal was written, false when nothing was
// proposed, or the failure.
using DigestRunner = std::function<Result<bool>(DigestRequest&)>;
// The screening context of one project folder for this pass.
using ScreeningFactory = std::function<std::optional<JudgeContext>(const std::filesystem::path&)>;

struct DigestPassInputs {
  ConfigStore& config;
  Clock& clock;
  EventSink& events;
  CurationFlags& flags;
  DigestRunner digest;         // without one, pool entries are left alone
  ScreeningFactory screening;  // may be empty: no screening context
  // The curator's working folder, made once per pass when a pool entry is
  // there to digest; a failure leaves the pool alone for this pass.
  std::function<Result<std::filesystem::path>()> working_dir;
  // A pass the user asked for: a project with sessions to digest is
  // digested now, not at its next scheduled time (a failing one still
  // waits out its back-off).
  bool asked = false;
};

// One pass; false when another pass was running (nothing done).
bool run_digest_pass(DigestPassInputs inputs);

// One pass over the application's own services and states: the digest of
// one project is `digest_project` (curation/digest.h), screened with the
// team cards of the knowledge mirror read once per pass.
void run_curation_digest(CommandContext& ctx, bool asked = false);

}  // namespace mvl
