/*
 * Stores digest proposals as files in a temporary workspace and checks which of their facts come
 * back as candidates for one session. save() fills the pending digest folder, and
 * session_fact_candidates() then reads that folder, so the files must be in place before the
 * query. Ages are measured from the fixed kNow, which lets a proposal sit exactly on the 14-day
 * limit.
 */
#include "curation/session_candidates.h"

#include <gtest/gtest.h>

#include "curation/fact_files.h"
#include "curation/proposals.h"
#include "curation/state_files.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

constexpr std::uint64_t kDay = 86'400;
constexpr std::uint64_t kNow = 1'000 * kDay;

Fact fact(std::string statement, std::string sid, std::optional<FactVerdict> kwel = {}) {
  Fact f;
  f.statement = std::move(statement);
  f.kind = "decision";
  // The expected candidates hold "as said", so these spaces have to be trimmed on the way out.
  f.quote = "  as said  ";
  f.sid = std::move(sid);
  f.kwel = kwel;
  return f;
}

FactVerdict verdict(double supported, double confidence) {
  FactVerdict v;
  v.supported = supported;
  v.confidence = confidence;
  return v;
}

FactDecision decided(std::string decision) {
  return FactDecision{std::move(decision), std::nullopt, 1, "single", std::nullopt};
}

class SessionCandidates : public test::TempDirTest {
 protected:
  void save(std::string id, std::uint64_t created, std::vector<Fact> facts,
            std::map<std::string, FactDecision> decisions = {}) {
    DigestProposal p;
    p.id = id;
    p.project = "Alpha";
    p.date = "d1";
    p.created_secs = created;
    p.reply.facts = std::move(facts);
    p.decisions.facts = std::move(decisions);
    // ASSERT_TRUE returns from this helper only; the test body goes on after a failed save.
    ASSERT_TRUE(save_digest_proposal(pending_digest_dir(workspace()) / (id + ".json"), p).ok());
  }
};

TEST_F(SessionCandidates, DecisionsAgeAndTheNewestProposal) {
  // 30 days old: only the decided facts count, a rejected one never.
  save("old", kNow - 30 * kDay,
       {fact("Kept fact", "s1"), fact("Undecided old", "s1"), fact("Rejected", "s1"),
        fact("Shared twice", "s1")},
       {{fact_key("Kept fact"), decided("keep")},
        {fact_key("Rejected"), decided("reject")},
        {fact_key("Shared twice"), decided("share")}});
  // Exactly 14 days old, newer: wins for "Shared twice".
  save("new", kNow - 14 * kDay,
       {fact("  Shared twice ", " s1 ", verdict(0.9, 0.7)), fact("Other session", "s2"),
        fact("Weak verdict", "s1", verdict(0.4, 0.69))});

  // The newer proposal leads and its undecided facts count at exactly 14 days. The session id " s1
  // " matches "s1" once trimmed, and the older "Shared twice" is dropped as a duplicate by its
  // key.
  const std::vector<FactCandidate> got = session_fact_candidates(workspace(), "s1", kNow);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (FactCandidate{"new", fact_key("Shared twice"), "Shared twice", "as said",
                                   std::nullopt, 0.9}));
  EXPECT_EQ(got[1].statement, "Weak verdict");
  // A verdict of 0.9 at confidence 0.7 gives a score, while 0.4 at 0.69 gives none; the fact
  // itself stays listed.
  EXPECT_EQ(got[1].score, std::nullopt);
  EXPECT_EQ(got[2], (FactCandidate{"old", fact_key("Kept fact"), "Kept fact", "as said",
                                   std::string("keep"), std::nullopt}));

  // Without a clock every proposal is recent.
  EXPECT_EQ(session_fact_candidates(workspace(), "s1", std::nullopt).size(), 4u);
  // A missing workspace gives an empty list, not an error.
  EXPECT_TRUE(session_fact_candidates(dir() / "missing", "s1", kNow).empty());
}

}  // namespace
}  // namespace mvl
