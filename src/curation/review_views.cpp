/*
 * Joins stored proposals with the decisions recorded beside them to make the views the session
 * review shows. Both public listings hand their proposals to one helper, which prepares each
 * project's word sets once and passes them to `digest_proposal_view`. That function works out the
 * proposal's age, then calls `suggestion_views` and `fact_views`. Suggestions find their decisions
 * by position and facts by `fact_key`, so changing either scheme detaches decisions already
 * stored.
 */
#include "curation/review_views.h"

#include "core/file_read.h"
#include "core/text.h"
#include "curation/fact_files.h"
#include "curation/projects.h"
#include "files/root.h"
#include "workspace/convention.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDaySecs = 86400;
// Only the `days_left` countdown uses this; staleness is tested against `kFactReviewWindowSecs`,
// so a change to the review window has to reach both.
constexpr std::uint64_t kReviewDays = 14;
constexpr std::uint64_t kMaxProjectFileBytes = std::uint64_t{4} << 20;

// A project whose `_project.md` can't be read, has no front matter or lacks the `sharing` key
// counts as not shared. The value is compared exactly.
bool project_shared(const fs::path& project_dir) {
  Result<std::string> text =
      files::read_text(project_dir, project_dir / "_project.md", kMaxProjectFileBytes);
  if (!text.ok()) return false;
  const std::optional<FrontMatter> front = parse_front_matter(text.value());
  if (!front) return false;
  const auto it = front->scalars.find("sharing");
  return it != front->scalars.end() && it->second == "team";
}

}  // namespace

bool keep_if_key_in_set(bool stale, const FactDecisions& decisions, const Fact& fact) {
  return !stale || decisions.contains(fact_key(fact.statement));
}

bool keep_if_key_not_in_set(const FactDecisions& decisions, const Fact& fact) {
  return !decisions.contains(fact_key(fact.statement));
}

void fact_key_set(const std::vector<Fact>& first, const std::vector<Fact>& second,
                  std::set<std::string>& keys) {
  for (const Fact& fact : first) keys.insert(fact_key(fact.statement));
  for (const Fact& fact : second) keys.insert(fact_key(fact.statement));
}

std::vector<SphereCard> lookup_pairs_by_key(const std::vector<std::string>& corrects,
                                            const std::vector<SphereCard>& corrected) {
  std::vector<SphereCard> out;
  for (const std::string& id : corrects) {
    // The bare id is the fallback, so the result keeps the length and order of `corrects`, repeats
    // included. With corrects a, b and one corrected card b "x", the result is a "", b "x".
    SphereCard card{id, ""};
    for (const SphereCard& c : corrected) {
      if (c.id == id) {
        card.statement = c.statement;
        break;
      }
    }
    out.push_back(std::move(card));
  }
  return out;
}

std::vector<Fact> sanitize_reply_facts(const std::vector<Fact>& facts) {
  std::vector<Fact> out;
  for (const Fact& fact : facts) {
    if (fact.kind != "decision" && fact.kind != "procedure" && fact.kind != "gotcha" &&
        fact.kind != "reference") {
      continue;
    }
    // Trimming only tests for blankness; the statement is kept with its outer spaces.
    if (trim_whitespace(fact.statement).empty()) continue;
    // The values go by position, so a field added to or moved within `Fact` has to be matched
    // here.
    Fact kept{fact.statement,
              fact.kind,
              fact.importance,
              fact.quote,
              fact.sid,
              std::nullopt,
              std::nullopt,
              clean_card_ids(fact.corrects),
              {}};
    out.push_back(std::move(kept));
  }
  return out;
}

std::vector<SessionFact> fact_views(const std::vector<Fact>& facts, std::set<std::string>& seen,
                                    bool stale, const FactDecisions& decisions,
                                    const std::vector<SlugWords>& existing) {
  std::vector<SessionFact> out;
  for (const Fact& fact : facts) {
    std::string key = fact_key(fact.statement);
    // The key is recorded even when the stale filter below drops the fact; within one call a
    // repeat has the same decision and would be dropped too. A caller that reuses `seen` for
    // another list de-duplicates across both.
    if (!seen.insert(key).second) continue;
    if (!keep_if_key_in_set(stale, decisions, fact)) continue;
    SessionFact view;
    if (auto it = decisions.find(key); it != decisions.end()) view.decision = it->second;
    const std::optional<std::string> scope = fact.kwel ? fact.kwel->duplicate_scope : std::nullopt;
    // A decided fact keeps `similar` false and `duplicate` empty. A scope of "project" sets
    // `similar` without comparing words; with another scope or none the word sets decide, and the
    // scope is still passed on.
    if (!view.decision) {
      view.similar = scope == "project" || is_near_duplicate_of(fact.statement, existing);
      view.duplicate = scope;
    }
    view.key = std::move(key);
    view.statement = fact.statement;
    view.kind = fact.kind;
    view.quote = fact.quote;
    view.sid = fact.sid;
    view.source = fact.label;
    view.corrects = lookup_pairs_by_key(fact.corrects, fact.corrected);
    out.push_back(std::move(view));
  }
  return out;
}

std::vector<DigestSuggestionView> suggestion_views(
    const std::vector<StatusSuggestion>& list, std::uint64_t first,
    const std::map<std::string, std::string>& decisions) {
  std::vector<DigestSuggestionView> out;
  std::uint64_t n = first;
  for (const StatusSuggestion& s : list) {
    DigestSuggestionView view{n, s.kind, s.path, s.current, s.suggested, s.reason, std::nullopt};
    // Decisions are keyed by the number as decimal text: with `first` 3, the second suggestion
    // looks up "4". The count advances for decided and undecided entries alike, which ties numbers
    // to list positions.
    if (auto it = decisions.find(std::to_string(n)); it != decisions.end())
      view.decision = it->second;
    out.push_back(std::move(view));
    ++n;
  }
  return out;
}

DigestProposalView digest_proposal_view(const fs::path& root, std::uint64_t now,
                                        const StoredProposal& stored) {
  Result<fs::path> project_dir = project_folder(root, stored.proposal.project);
  return digest_proposal_view(root, now, stored,
                              project_dir.ok()
                                  ? slug_word_sets(project_fact_statements(project_dir.value()))
                                  : std::vector<SlugWords>{});
}

DigestProposalView digest_proposal_view(const fs::path& root, std::uint64_t now,
                                        const StoredProposal& stored,
                                        const std::vector<SlugWords>& existing) {
  const DigestProposal& p = stored.proposal;
  Result<fs::path> project_dir = project_folder(root, p.project);
  // A creation time ahead of `now` gives age 0; the plain unsigned subtraction would wrap to a
  // huge age and make the proposal stale.
  const std::uint64_t age = now > p.created_secs ? now - p.created_secs : 0;
  const bool stale = age > kFactReviewWindowSecs;
  const std::uint64_t days = age / kDaySecs;
  DigestProposalView view;
  view.id = p.id;
  view.project = p.project;
  view.project_shared = project_dir.ok() && project_shared(project_dir.value());
  view.created_secs = p.created_secs;
  // Whole days are counted, so an age of 13.5 days (1166400 s) gives 13 and leaves 1. The test
  // comes before the subtraction because an unsigned 14 - 20 would wrap.
  view.days_left = days > kReviewDays ? 0 : kReviewDays - days;
  view.journal = p.reply.journal;
  view.journal_decision = p.decisions.journal;
  view.suggestions = suggestion_views(p.reply.status_suggestions, 0, p.decisions.suggestions);
  // A new set for each proposal, so a fact found in two proposals shows in both views.
  std::set<std::string> seen;
  view.facts = fact_views(p.reply.facts, seen, stale, p.decisions.facts, existing);
  return view;
}

namespace {

std::vector<DigestProposalView> review_views(const fs::path& root, std::uint64_t now,
                                             const std::vector<StoredProposal>& proposals) {
  // What a project already knows is read once per listing, not once per
  // proposal: a project with many pending proposals is listed fast.
  std::map<std::string, std::vector<SlugWords>> known;
  std::vector<DigestProposalView> out;
  out.reserve(proposals.size());
  for (const StoredProposal& stored : proposals) {
    auto it = known.find(stored.proposal.project);
    if (it == known.end()) {
      Result<fs::path> dir = project_folder(root, stored.proposal.project);
      // A folder that can't be resolved is stored as an empty list, so it isn't tried again for
      // the project's next proposal.
      it = known
               .emplace(stored.proposal.project,
                        dir.ok() ? slug_word_sets(project_fact_statements(dir.value()))
                                 : std::vector<SlugWords>{})
               .first;
    }
    out.push_back(digest_proposal_view(root, now, stored, it->second));
  }
  return out;
}

}  // namespace

std::vector<DigestProposalView> build_session_review(ReviewLock& lock, const fs::path& root,
                                                     std::uint64_t now) {
  // The pruning pass reads every proposal; the views are built from that
  // same read rather than a second one.
  std::vector<StoredProposal> kept;
  (void)load_and_prune_proposals(lock, root, now, kept);
  return review_views(root, now, kept);
}

std::vector<DigestProposalView> peek_session_review(const fs::path& root, std::uint64_t now) {
  return review_views(root, now, load_digest_proposals(root));
}

}  // namespace mvl
