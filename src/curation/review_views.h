#pragma once
// Pending proposals as the session review shows them, and the small fact
// filters the digest run and the review share.
//
// A view is built from one loaded proposal: facts de-duplicated by key
// (the first wins), a stale proposal (older than 14 days) showing only its
// decided facts, each fact's recorded decision, its similarity to what the
// project already knows and the cards it corrects; suggestions numbered
// from 0 with their decisions; the days left of the review window.
// Written compact; never read back. Pure but for reading the project's
// `_project.md` and fact files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "curation/proposal_records.h"
#include "curation/proposals.h"
#include "curation/review.h"

namespace mvl {

struct SessionFact {
  std::string key;
  std::string statement;
  std::string kind;
  std::string quote;
  std::string sid;
  std::optional<std::string> source;
  bool similar = false;
  std::optional<std::string> duplicate;
  std::vector<SphereCard> corrects;
  std::optional<FactDecision> decision;
};

constexpr auto json_record(SessionFact*) {
  using R = SessionFact;
  using namespace json::fields;
  return record("SessionFact", required("key", &R::key), required("statement", &R::statement),
                required("kind", &R::kind), required("quote", &R::quote), required("sid", &R::sid),
                nullable("source", &R::source), required("similar", &R::similar),
                nullable("duplicate", &R::duplicate), required("corrects", &R::corrects),
                nullable("decision", &R::decision));
}

struct DigestSuggestionView {
  std::uint64_t index = 0;
  std::string kind;
  std::string path;
  std::string current;
  std::string suggested;
  std::string reason;
  std::optional<std::string> decision;
};

constexpr auto json_record(DigestSuggestionView*) {
  using R = DigestSuggestionView;
  using namespace json::fields;
  return record("DigestSuggestionView", required("index", &R::index), required("kind", &R::kind),
                required("path", &R::path), required("current", &R::current),
                required("suggested", &R::suggested), required("reason", &R::reason),
                nullable("decision", &R::decision));
}

struct DigestProposalView {
  std::string id;
  std::string project;
  bool project_shared = false;
  std::uint64_t created_secs = 0;
  std::uint64_t days_left = 0;
  std::optional<std::string> journal;
  std::optional<std::string> journal_decision;
  std::vector<DigestSuggestionView> suggestions;
  std::vector<SessionFact> facts;
};

constexpr auto json_record(DigestProposalView*) {
  using R = DigestProposalView;
  using namespace json::fields;
  return record("DigestProposalView", required("id", &R::id), required("project", &R::project),
                required("project_shared", &R::project_shared),
                required("created_secs", &R::created_secs), required("days_left", &R::days_left),
                nullable("journal", &R::journal),
                nullable("journal_decision", &R::journal_decision),
                required("suggestions", &R::suggestions), required("facts", &R::facts));
}

using FactDecisions = std::map<std::string, FactDecision>;

// True when the proposal is not stale or the fact has a decision.
bool keep_if_key_in_set(bool stale, const FactDecisions& decisions, const Fact& fact);
// True when the fact has no decision.
bool keep_if_key_not_in_set(const FactDecisions& decisions, const Fact& fact);
// Inserts the statement keys of both lists.
void fact_key_set(const std::vector<Fact>& first, const std::vector<Fact>& second,
                  std::set<std::string>& keys);
// For each card id in order: the first corrected card with that id, or the
// id with an empty statement.
std::vector<SphereCard> lookup_pairs_by_key(const std::vector<std::string>& corrects,
                                            const std::vector<SphereCard>& corrected);
// The facts of a fresh curator reply that may be proposed: one of the four
// kinds, a non-blank statement; card ids cleaned, corrected cards, verdict
// and label dropped.
std::vector<Fact> sanitize_reply_facts(const std::vector<Fact>& facts);

// `existing`: the slug word sets of the project's statements.
std::vector<SessionFact> fact_views(const std::vector<Fact>& facts, std::set<std::string>& seen,
                                    bool stale, const FactDecisions& decisions,
                                    const std::vector<SlugWords>& existing);
std::vector<DigestSuggestionView> suggestion_views(
    const std::vector<StatusSuggestion>& list, std::uint64_t first,
    const std::map<std::string, std::string>& decisions);
DigestProposalView digest_proposal_view(const std::filesystem::path& root, std::uint64_t now,
                                        const StoredProposal& stored);
// The same with the word sets of the project's statements already made.
DigestProposalView digest_proposal_view(const std::filesystem::path& root, std::uint64_t now,
                                        const StoredProposal& stored,
                                        const std::vector<SlugWords>& existing);

// The session review: prunes settled proposals (under the review lock),
// then lists the views, newest first. The peek lists without pruning.
std::vector<DigestProposalView> build_session_review(ReviewLock& lock,
                                                     const std::filesystem::path& root,
                                                     std::uint64_t now);
std::vector<DigestProposalView> peek_session_review(const std::filesystem::path& root,
                                                    std::uint64_t now);

}  // namespace mvl
