/*
 * Checks when a digest falls due, how long a failure holds a project back, and how a pass over the
 * workspace turns digest outcomes into state files. The rule tests call pure functions with fixed
 * UTC times while the process runs in Warsaw's zone. The pass tests write project folders and pool
 * files, script a result per project, run the pass against an in-memory configuration and a
 * hand-set clock, then read the state files back. Scripted results must be in place before the
 * pass starts, since the runner looks them up during the call. A last test runs the pass through
 * the real application with no claude to be found.
 */
#include "curation/digest_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/event_names.h"
#include "app/event_recorder.h"
#include "curation/curator_prompts.h"
#include "support/app_fixture.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Unix seconds of a UTC civil time.
std::uint64_t utc(int y, int mo, int d, int h, int mi, int s) {
  // tm counts years from 1900 and months from 0, hence the two subtractions; utc(1970, 1, 1, 1, 0,
  // 0) gives 3600.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says, so the expected values hold still while
  // WarsawTime is in force. mktime would shift them by one or two hours.
  return static_cast<std::uint64_t>(timegm(&t));
}

// Runs the test in Warsaw's time zone: CET (UTC+1) in winter, CEST (UTC+2)
// from the last Sunday of March to the last Sunday of October.
class WarsawTime {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. had_ is kept apart from saved_ because a TZ that is set but empty is not the same as
  // no TZ.
  WarsawTime() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    had_ = std::getenv("TZ") != nullptr;
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
  }
  // Puts back the exact earlier state, set or unset, and calls tzset again because the C library
  // caches the zone it last read.
  ~WarsawTime() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// gtest builds a new fixture object for each test, so the zone is switched before the test body
// and restored after it.
class DigestRulesTest : public ::testing::Test {
  WarsawTime tz_;
};

// With an interval of 24 the rule is not "24 hours have passed" but "an 18:00 local time lies
// after the last digest and not after now". A digest at 17:59 is therefore due again one minute
// later, while one at 18:05 waits for the next evening.
TEST_F(DigestRulesTest, DailyDueRuleInLocalTime) {
  struct Case {
    const char* what;
    std::uint64_t last;
    std::uint64_t now;
    bool due;
  };
  const std::uint64_t digested_1805 = utc(2026, 12, 18, 17, 5, 0);  // 18:05 CET
  // A project never digested is the exception: at 17:59:59 yesterday's 18:00 has long passed since
  // time 0, yet it is not due until today's 18:00. The row "two days ago, 09:00" is due before
  // 18:00 because the 18:00 of the day before was missed.
  const Case cases[] = {
      {"never digested, 17:59:59", 0, utc(2026, 12, 19, 16, 59, 59), false},
      {"never digested, 18:00:00", 0, utc(2026, 12, 19, 17, 0, 0), true},
      {"digested 18:05, same evening", digested_1805, utc(2026, 12, 18, 21, 0, 0), false},
      {"digested 18:05, next day 17:59:59", digested_1805, utc(2026, 12, 19, 16, 59, 59), false},
      {"digested 18:05, next day 18:00:00", digested_1805, utc(2026, 12, 19, 17, 0, 0), true},
      {"digested 17:59 the same day, now 18:00", utc(2026, 12, 19, 16, 59, 0),
       utc(2026, 12, 19, 17, 0, 0), true},
      {"two days ago, 09:00", utc(2026, 12, 17, 17, 5, 0), utc(2026, 12, 19, 8, 0, 0), true},
      // Spring forward on 2027-03-28 (02:00 CET -> 03:00 CEST): the day has
      // 23 hours, 18:00 CEST is 16:00 UTC.
      {"spring day, 17:59:59 CEST", utc(2027, 3, 27, 17, 5, 0), utc(2027, 3, 28, 15, 59, 59),
       false},
      {"spring day, 18:00:00 CEST", utc(2027, 3, 27, 17, 5, 0), utc(2027, 3, 28, 16, 0, 0), true},
      // Fall back on 2026-10-25: 25 hours, 18:00 CET is 17:00 UTC.
      {"autumn day, 17:59:59 CET", utc(2026, 10, 24, 16, 5, 0), utc(2026, 10, 25, 16, 59, 59),
       false},
      {"autumn day, 18:00:00 CET", utc(2026, 10, 24, 16, 5, 0), utc(2026, 10, 25, 17, 0, 0), true},
      {"last digest in the future", utc(2026, 12, 20, 17, 0, 0), utc(2026, 12, 19, 17, 30, 0),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_due(c.last, c.now, 24), c.due) << c.what;
}

// Intervals other than 24 compare the age with the interval: 5 h 59 min is too young for 6 hours,
// exactly 6 hours is enough. Here a project never digested is due at once, unlike under the daily
// rule.
TEST_F(DigestRulesTest, IntervalDueRule) {
  const std::uint64_t now = utc(2026, 12, 19, 12, 0, 0);
  EXPECT_FALSE(digest_due(now - (5 * 3600 + 59 * 60), now, 6));
  EXPECT_TRUE(digest_due(now - 6 * 3600, now, 6));
  EXPECT_TRUE(digest_due(0, now, 6));
  // An interval of 0 is due even in the very second of the last digest.
  EXPECT_TRUE(digest_due(now, now, 0));
  // A plain unsigned now - last would wrap to an enormous age here and make the project due.
  EXPECT_FALSE(digest_due(now + 100, now, 6));  // a last time ahead counts as just now
}

// The arguments are now, interval, last, whereas digest_due takes last, now, interval; both are
// plain numbers, so the compiler won't catch a swap.
TEST_F(DigestRulesTest, NextDigestTime) {
  // Daily: the first 18:00:00 local strictly after now.
  EXPECT_EQ(next_digest_secs(utc(2026, 12, 19, 17, 0, 0), 24, 0), utc(2026, 12, 20, 17, 0, 0));
  EXPECT_EQ(next_digest_secs(utc(2026, 12, 19, 16, 59, 59), 24, 0), utc(2026, 12, 19, 17, 0, 0));
  // 23:30 UTC on the 18th is already 00:30 on the 19th in Warsaw, so the answer is the 19th's
  // 18:00. Working from the UTC date would look at the wrong day.
  EXPECT_EQ(next_digest_secs(utc(2026, 12, 18, 23, 30, 0), 24, 0), utc(2026, 12, 19, 17, 0, 0));
  // Across the clock changes: 23 and 25 hours after the previous 18:00.
  EXPECT_EQ(next_digest_secs(utc(2027, 3, 27, 18, 0, 0), 24, 0), utc(2027, 3, 28, 16, 0, 0));
  // 18:00 on the 24th is 16:00 UTC (CEST) and on the 25th 17:00 UTC (CET). Adding 24 hours to the
  // earlier one would land on 17:00 local.
  EXPECT_EQ(next_digest_secs(utc(2026, 10, 24, 17, 0, 0), 24, 0), utc(2026, 10, 25, 17, 0, 0));
  // A clock reading of 0 gives 0 back, not an evening in January 1970.
  EXPECT_EQ(next_digest_secs(0, 24, 0), 0u);
  // Other intervals: max(last, now - I) + I.
  const std::uint64_t now = utc(2026, 12, 19, 12, 0, 0);
  // The last digest was one hour ago, so two of the three hours remain.
  EXPECT_EQ(next_digest_secs(now, 3, now - 3600), now + 2 * 3600);
  // With no last digest the formula gives (now - 3 h) + 3 h, that is, now.
  EXPECT_EQ(next_digest_secs(now, 3, 0), now);
  EXPECT_EQ(next_digest_secs(100, 3, 0), 3u * 3600);
}

// The wait is 3600 * 2^(count - 1), cut at 86400: five failures give 57600, six would give 115200
// and are capped. A count of 0 is treated as 1, and a count as large as 40 must still land on the
// cap.
TEST(DigestBackoffTest, DoublesFromAnHourUpToADay) {
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {0, 3600}, {1, 3600}, {2, 7200}, {3, 14400}, {5, 57600}, {6, 86400}, {40, 86400}};
  for (const auto& [count, secs] : cases) EXPECT_EQ(digest_backoff_secs(count), secs) << count;
  // The fields are the time of the failure, the number of failures and the error text. One failure
  // holds back for 3600 seconds, and the end is exclusive: 3540 seconds later it still holds, at
  // 3600 the project may be tried.
  const DigestFailure one{1000, 1, "x"};
  EXPECT_TRUE(digest_backing_off(one, 1000 + 59 * 60));
  EXPECT_FALSE(digest_backing_off(one, 1000 + 60 * 60));
  EXPECT_TRUE(digest_backing_off(one, 10));  // a failure in the future holds back
}

// A reply that can't be parsed is stored under one fixed word, so the detail of the parse error
// doesn't reach the state file. Other errors keep their own text.
TEST(DigestFailureTextTest, OnlyReplyFailuresReadAsMalformed) {
  EXPECT_EQ(
      digest_failure_record_text(parse_digest_reply("Nie znalazłem nic.", 5, 5).error_record()),
      "agent_reply_malformed");
  EXPECT_EQ(digest_failure_record_text(Error{"pending-digest: No space left on device"}),
            "pending-digest: No space left on device");
}

TEST(DigestScreeningTest, KwelWithANoticeSeen) {
  AppConfig c;
  c.curation_digest = true;
  EXPECT_FALSE(digest_screening_used(c));  // no notice yet
  c.kwel_notice_shown = true;
  EXPECT_TRUE(digest_screening_used(c));  // unset counts as kwel
  c.background_analysis = BackgroundAnalysis::agent;
  EXPECT_FALSE(digest_screening_used(c));
  // Emptying the value makes it count as kwel again, so the false below can come only from the
  // digest switch.
  c.background_analysis.reset();
  c.curation_digest = false;
  EXPECT_FALSE(digest_screening_used(c));  // unset counts as off
}

// ---------------------------------------------------------------------------
// The pass

class SetClock final : public Clock {
 public:
  // Atomic because the test with two passes reads the clock from two threads.
  std::optional<std::uint64_t> unix_secs() const override { return now.load(); }
  Duration elapsed() const override { return Duration{0}; }
  // Returns at once, so nothing that sleeps on this clock can hold up a test.
  bool sleep_until(Duration, const StopSignal&) override { return true; }
  std::atomic<std::uint64_t> now{0};
};

// Keeps the configuration in memory behind a mutex, since two passes may load it at the same time.
// load hands out a copy, so a pass goes on with the values it read even if the store changes
// meanwhile.
class MemoryConfig final : public ConfigStore {
 public:
  AppConfig load() const override {
    std::lock_guard lock(mutex_);
    return config_;
  }
  Status save(const AppConfig& c) override {
    std::lock_guard lock(mutex_);
    config_ = c;
    return {};
  }
  // The change runs with the lock held, so it must not call load, save or update on the same
  // store: std::mutex is not recursive.
  Status update(const std::function<bool(AppConfig&)>& change) override {
    std::lock_guard lock(mutex_);
    change(config_);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  AppConfig config_;
};

class DigestPassTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(workspace());
    AppConfig c;
    c.workspace_root = workspace();
    c.curation_digest = true;
    c.digest_interval_hours = 24;
    c.background_analysis = BackgroundAnalysis::off;
    ASSERT_TRUE(config_.save(c).ok());
    // Half an hour past the daily 18:00, so a project that was never digested is due from the
    // start.
    clock_.now = utc(2026, 12, 19, 17, 30, 0);  // 18:30 CET
  }

  // Writes the front matter with `curation` exactly as given, which lets tests try odd spellings.
  // The pool file holds an empty list: for the pass its existence is enough to call the digest.
  // With pooled = false the project is on but has no material.
  void project(const std::string& name, const std::string& curation = "on", bool pooled = true) {
    fs::create_directories(workspace() / name);
    std::ofstream(workspace() / name / "_project.md")
        << "---\ntitle: " << name << "\nstatus: active\ncuration: " << curation << "\n---\n";
    if (pooled) {
      fs::create_directories(digest_memory_dir(workspace()) / "digest-pool");
      std::ofstream(digest_pool_file(workspace(), name)) << "[]";
    }
  }

  // A digest that answers from `outcomes` by project (default: a proposal)
  // and counts its calls.
  DigestRunner runner() {
    // The call is counted before the outcome is looked up, so failed tries count too. An agent
    // failure wins over a project error, and both win over "nothing to propose".
    return [this](DigestRequest& r) -> Result<bool> {
      std::lock_guard lock(mutex_);
      ++calls_[r.project];
      EXPECT_EQ(r.workspace, workspace());
      EXPECT_FALSE(r.working_dir.empty());
      if (auto it = agent_failures_.find(r.project); it != agent_failures_.end()) {
        // Tells the pass that the agent is at fault and not this project, which makes it stop
        // trying other projects.
        r.agent_failed = true;
        return Error{it->second};
      }
      if (auto it = errors_.find(r.project); it != errors_.end()) return it->second;
      return !nothing_.contains(r.project);
    };
  }

  // Returns what run_digest_pass returns: false when another pass was already running, true
  // otherwise, even if there was nothing to do. An empty `digest` stands for the scripted runner,
  // and `asked` marks a pass the user requested.
  bool pass(DigestRunner digest = {}, bool asked = false) {
    return run_digest_pass(DigestPassInputs{config_,
                                            clock_,
                                            events_,
                                            flags_,
                                            digest ? std::move(digest) : runner(),
                                            {},
                                            [this]() -> Result<fs::path> {
                                              fs::create_directories(dir() / "work");
                                              return dir() / "work";
                                            },
                                            asked});
  }

  MemoryConfig config_;
  SetClock clock_;
  EventRecorder events_;
  CurationFlags flags_;
  // Guards calls_ while passes run on several threads; the tests read it without the lock once
  // their passes have returned.
  std::mutex mutex_;
  std::map<std::string, int> calls_;
  // The scripted outcomes, keyed by project name. A project found in none of the three gets a
  // proposal.
  std::map<std::string, Error> errors_;
  std::map<std::string, std::string> agent_failures_;
  std::set<std::string> nothing_;

 private:
  // The pass works out 18:00 in local time, so under another zone the clock set in SetUp might
  // fall before it.
  WarsawTime tz_;
};

// Shows where each outcome lands. A proposal stamps the last time, "nothing" stamps both files,
// and a failure stamps neither but gets a failure entry. Quiet has no pool and is treated like
// "nothing" without a digest call.
TEST_F(DigestPassTest, OutcomesMoveTheStateFiles) {
  project("Alfa");
  project("Beta");
  project("Gamma");
  project("Delta");
  project("Quiet", "on", false);
  nothing_ = {"Beta"};
  errors_["Gamma"] = Error{"digest JSON: missing field `journal`", ErrorCode::reply_malformed};
  errors_["Delta"] = Error{"pending-digest: Permission denied"};
  DigestFailures old;
  old["Alfa"] = DigestFailure{1, 9, "old"};  // long past its back-off
  ASSERT_TRUE(save_digest_failures(workspace(), old).ok());

  ASSERT_TRUE(pass());
  const std::uint64_t now = clock_.now;
  const DigestTimes last = load_digest_last(workspace());
  EXPECT_EQ(last, (DigestTimes{{"Alfa", now}, {"Beta", now}, {"Quiet", now}}));
  EXPECT_EQ(load_digest_nothing(workspace()), (DigestTimes{{"Beta", now}, {"Quiet", now}}));
  const DigestFailures failures = load_digest_failures(workspace());
  // Alfa's old entry is gone: its success removed it, leaving the two projects that failed just
  // now.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures.at("Gamma"), (DigestFailure{now, 1, "agent_reply_malformed"}));
  EXPECT_EQ(failures.at("Delta"), (DigestFailure{now, 1, "pending-digest: Permission denied"}));
  // Five projects changed state, but the pass reports it in a single event.
  EXPECT_EQ(events_.count(events::kCurationChanged), 1u);
  EXPECT_GE(events_.count(events::kBackgroundChanged), 1u);
  EXPECT_FALSE(flags_.pass_running.load());

  // The same period again: nothing is due, only the failed ones back off.
  calls_.clear();
  // The clock hasn't moved: three projects carry a last time equal to now, and the two failures
  // are 0 seconds into their first hour.
  ASSERT_TRUE(pass());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DigestPassTest, BackoffOfFiftyNineMinutesSkipsAndSixtyRetries) {
  project("Alfa");
  DigestFailures failures;
  failures["Alfa"] = DigestFailure{clock_.now - 59 * 60, 1, "agent_reply_malformed"};
  ASSERT_TRUE(save_digest_failures(workspace(), failures).ok());
  ASSERT_TRUE(pass());
  EXPECT_EQ(calls_["Alfa"], 0);

  // The failure is now exactly 3600 seconds old, which ends the first back-off. The successful
  // retry also removes the entry.
  clock_.now += 60;
  ASSERT_TRUE(pass());
  EXPECT_EQ(calls_["Alfa"], 1);
  EXPECT_TRUE(load_digest_failures(workspace()).empty());
}

TEST_F(DigestPassTest, APassTheUserAskedForDigestsBeforeTheScheduledTime) {
  clock_.now = utc(2026, 12, 19, 9, 0, 0);  // 10:00 CET, before the daily 18:00
  project("Alfa");
  project("Quiet", "on", false);
  ASSERT_TRUE(pass());
  EXPECT_EQ(calls_["Alfa"], 0);

  ASSERT_TRUE(pass({}, true));
  EXPECT_EQ(calls_["Alfa"], 1);
  // Quiet has no entry: a pass the user asked for brings forward the projects with a pool, while
  // one without still waits for the evening.
  EXPECT_EQ(load_digest_last(workspace()), (DigestTimes{{"Alfa", clock_.now}}));

  // A failing project still waits out its back-off.
  errors_["Alfa"] = Error{"pending-digest: Permission denied"};
  // The first of these passes calls the digest and records the failure; the second finds the fresh
  // entry and skips the project, so the count goes from 1 to 2 and not to 3.
  ASSERT_TRUE(pass({}, true));
  ASSERT_TRUE(pass({}, true));
  EXPECT_EQ(calls_["Alfa"], 2);
}

TEST_F(DigestPassTest, AgentFailureHoldsBackEveryProject) {
  project("Alfa");
  project("Beta");
  project("Quiet", "on", false);
  agent_failures_["Alfa"] = "claude_not_found";
  agent_failures_["Beta"] = "claude_not_found";
  ASSERT_TRUE(pass());
  // The listing order is the file system's: exactly one project was tried.
  EXPECT_EQ(calls_["Alfa"] + calls_["Beta"], 1);
  DigestFailures failures = load_digest_failures(workspace());
  ASSERT_TRUE(failures.contains("*agent"));
  EXPECT_EQ(failures.at("*agent").error, "claude_not_found");
  EXPECT_EQ(load_digest_last(workspace()).count("Quiet"), 1u);  // the second loop still ran

  // Thirty minutes later the agent's back-off stops the loop before any call.
  calls_.clear();
  // The project that wasn't tried has not failed itself, so it takes the "*agent" entry to hold it
  // back here.
  clock_.now += 30 * 60;
  ASSERT_TRUE(pass());
  EXPECT_TRUE(calls_.empty());

  // A proposal clears the agent's entry.
  agent_failures_.clear();
  // 61 minutes after the failure, past the first hour for both the agent's entry and the project's
  // own.
  clock_.now += 31 * 60;
  ASSERT_TRUE(pass());
  failures = load_digest_failures(workspace());
  EXPECT_FALSE(failures.contains("*agent"));
  EXPECT_TRUE(failures.empty());
}

// The switch must read exactly "on" once surrounding blanks are trimmed; "On" and "yes" leave the
// project out, and its pool stays on disk.
TEST_F(DigestPassTest, LeavesOthersAlone) {
  project("Off", "On");
  project("Yes", "yes");
  project("Spaced", "  on  ");
  fs::create_directories(digest_memory_dir(workspace()) / "digest-pool");
  std::ofstream(digest_memory_dir(workspace()) / "digest-pool" / "Stray.txt") << "x";
  // "..json" would name the workspace itself, ".hidden.json" a hidden folder.
  std::ofstream(workspace() / "_project.md") << "---\ncuration: on\n---\n";
  // Without its extension this name is a single dot, and the _project.md written above says
  // curation is on there, so nothing but a check of the name holds it back.
  std::ofstream(digest_memory_dir(workspace()) / "digest-pool" / "..json") << "[]";
  project(".hidden");
  ASSERT_TRUE(pass());
  EXPECT_EQ(calls_, (std::map<std::string, int>{{"Spaced", 1}}));
  EXPECT_TRUE(fs::exists(digest_pool_file(workspace(), "Off")));
  EXPECT_TRUE(fs::exists(digest_memory_dir(workspace()) / "digest-pool" / "Stray.txt"));
}

TEST_F(DigestPassTest, DoesNothingWhenSwitchedOffOrWithoutWorkspace) {
  project("Alfa");
  // Without a pool Quiet would still get its times stamped, so the missing state files below show
  // that this part of the pass was skipped as well.
  project("Quiet", "on", false);
  ASSERT_TRUE(config_
                  .update([](AppConfig& c) {
                    c.curation_digest = false;
                    return true;
                  })
                  .ok());
  ASSERT_TRUE(pass());
  ASSERT_TRUE(config_
                  .update([&](AppConfig& c) {
                    c.curation_digest = true;
                    c.workspace_root = dir() / "missing";
                    return true;
                  })
                  .ok());
  ASSERT_TRUE(pass());
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(digest_last_path(workspace())));
  EXPECT_FALSE(fs::exists(digest_nothing_path(workspace())));
}

// The first pass is held inside its first digest until the second has been turned away, so the
// overlap is certain and does not depend on thread timing.
TEST_F(DigestPassTest, TwoPassesAtOnceRunTheCuratorOncePerProject) {
  project("Alfa");
  project("Beta");
  std::promise<void> second_done;
  std::shared_future<void> second = second_done.get_future().share();
  std::atomic<bool> first_call{true};
  DigestRunner counting = runner();
  DigestRunner slow = [&, counting](DigestRequest& r) {
    // The first digest waits until the other pass has come and gone.
    if (first_call.exchange(false)) second.wait_for(std::chrono::seconds(10));
    return counting(r);
  };
  std::atomic<int> passes_run{0};
  const auto one = [&] {
    if (pass(slow)) ++passes_run;
  };
  std::thread a(one);
  while (!flags_.pass_running.load()) std::this_thread::yield();
  // Starts after pass_running is seen set. The first pass can't finish before second_done is set,
  // barring the time limit, so this one meets a running pass.
  std::thread b([&] {
    one();
    // Must come after one(): set earlier, it could let the first pass finish before the second had
    // tried.
    second_done.set_value();
  });
  a.join();
  b.join();
  EXPECT_EQ(passes_run.load(), 1);
  EXPECT_EQ(calls_, (std::map<std::string, int>{{"Alfa", 1}, {"Beta", 1}}));
  EXPECT_FALSE(flags_.pass_running.load());
}

// The exception leaves the pass, yet the flag must drop on the way out; if it stayed up, later
// passes would be turned away as overlapping. The next pass calls the digest again, so the
// exception left no back-off behind.
TEST_F(DigestPassTest, RunningFlagClearedWhenTheDigestThrows) {
  project("Alfa");
  EXPECT_THROW(pass([](DigestRequest&) -> Result<bool> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(flags_.pass_running.load());
  ASSERT_TRUE(pass());
  EXPECT_EQ(calls_["Alfa"], 1);
}

// Alfa's second failure at 1000 puts its next try at 1000 + 7200. Beta is listed although curation
// is off, and its last flag is true because its last digest found nothing. The "*agent" entry
// makes no row.
TEST_F(DigestPassTest, StatusRows) {
  project("Alfa");
  project("Beta", "off", false);
  DigestFailures failures;
  failures["Alfa"] = DigestFailure{1000, 2, "claude_not_found"};
  failures["*agent"] = DigestFailure{1000, 2, "claude_not_found"};
  ASSERT_TRUE(save_digest_failures(workspace(), failures).ok());
  ASSERT_TRUE(save_digest_last(workspace(), {{"Alfa", 500}, {"Beta", 700}}).ok());
  ASSERT_TRUE(save_digest_nothing(workspace(), {{"Beta", 700}}).ok());
  const std::vector<ProjectCurationStatus> rows = read_digest_last(workspace());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ProjectCurationStatus{"Alfa", (workspace() / "Alfa").string(), true, 500,
                                            "claude_not_found", 1000 + 7200, false}));
  EXPECT_EQ(rows[1], (ProjectCurationStatus{"Beta", (workspace() / "Beta").string(), false, 700,
                                            std::nullopt, 0, true}));
}

}  // namespace
}  // namespace mvl

namespace mvl {
namespace {

// The pass over the application's own digest: without claude anywhere the
// failure is the agent's, recorded with its reason, and nothing is proposed.
class CurationPassAppTest : public test::WorkspaceShellTest {
 protected:
  void SetUp() override {
    WorkspaceShellTest::SetUp();
    // The base SetUp must come first because dir() is used for the folder. With PATH reduced to an
    // empty folder, no claude can be found, whatever is installed on the machine.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    fs::create_directories(dir() / "empty-bin");
    setenv("PATH", (dir() / "empty-bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    WorkspaceShellTest::TearDown();
  }
  std::string saved_path_;
};

TEST_F(CurationPassAppTest, MissingClaudeIsRecordedAsTheAgentsFailure) {
  test::write_file(workspace() / "Alfa/_project.md",
                   "---\ntitle: Alfa\nstatus: active\ncuration: on\n---\n");
  std::string transcript;
  // Three long user messages give the digest enough to get as far as looking for claude; with too
  // little material it would return without needing the agent.
  for (int i = 0; i < 3; ++i) {
    const std::string text = "Ustalamy, że raport kwartalny powstaje z danych magazynu, krok " +
                             std::to_string(i) + ". " + std::string(300, 'x');
    transcript += R"({"type":"user","message":{"role":"user","content":")" + text + "\"}}\n";
  }
  test::write_file(dir() / "sessions/s1.jsonl", transcript);
  ASSERT_TRUE(add_to_digest_pool(workspace(), "Alfa", "s1", dir() / "sessions/s1.jsonl").ok());
  ASSERT_TRUE(update_config([](AppConfig& c) {
                // An interval of 0 is due at any time, so the result doesn't hang on the hour.
                c.digest_interval_hours = 0;
                c.background_analysis = BackgroundAnalysis::off;
                return true;
              }).ok());

  run_curation_digest(app().context());

  const DigestFailures failures = load_digest_failures(workspace());
  ASSERT_TRUE(failures.contains("Alfa")) << failures.size();
  EXPECT_EQ(failures.at("Alfa").error, "claude_not_found");
  // One failed try leaves two entries, one for the project and one for the agent.
  ASSERT_TRUE(failures.contains("*agent"));
  EXPECT_EQ(failures.at("*agent").count, 1u);
  // The pool survives the failure, so the session is still there for a later pass.
  EXPECT_TRUE(fs::exists(digest_pool_file(workspace(), "Alfa")));
  EXPECT_TRUE(load_digest_last(workspace()).empty());
  EXPECT_FALSE(fs::exists(pending_digest_dir(workspace())));
  const CurationFlags* flags = app().context().states.find<CurationFlags>();
  ASSERT_NE(flags, nullptr);
  EXPECT_FALSE(flags->pass_running.load());
}

}  // namespace
}  // namespace mvl
