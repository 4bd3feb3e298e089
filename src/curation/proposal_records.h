#pragma once
// The records of the knowledge digest: a pending proposal of one project
// with the curator's reply and the reviewer's decisions, the curator's raw
// answer, the sessions pooled for a digest and the digest's failure record.
//
// Reading is strict (core/json_record.h): unknown keys are skipped (and so
// dropped by the next write), a key given twice fails with "duplicate field
// `x`" and a missing required key with "missing field `x`"; such a fault
// makes the whole document unreadable. Writing follows the declaration
// order below; the keys marked "left out" are omitted, never written as
// null. Proposal files are pretty-printed (two-space indent); command
// results carry the same records compact.
//
// Plain records; no I/O here (curation/proposals.h and curation/state_files.h
// read and write the files).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// The judgement service's verdict on one fact.
struct FactVerdict {
  double supported = 0;
  double durable = 0;
  std::optional<std::string> duplicate_of;     // left out when none
  std::optional<std::string> duplicate_scope;  // left out when none
  double confidence = 0;
  std::string decision_id;  // missing reads as ""; always written

  bool operator==(const FactVerdict&) const = default;
};

constexpr auto json_record(FactVerdict*) {
  using R = FactVerdict;
  using namespace json::fields;
  return record("FactVerdict", required("supported", &R::supported),
                required("durable", &R::durable), omitted("duplicate_of", &R::duplicate_of),
                omitted("duplicate_scope", &R::duplicate_scope),
                required("confidence", &R::confidence), defaulted("decision_id", &R::decision_id));
}

// A team knowledge card that a fact corrects.
struct SphereCard {
  std::string id;
  std::string statement;

  bool operator==(const SphereCard&) const = default;
};

constexpr auto json_record(SphereCard*) {
  using R = SphereCard;
  using namespace json::fields;
  return record("SphereCard", required("id", &R::id), required("statement", &R::statement));
}

// One proposed fact.
struct Fact {
  std::string statement;
  std::string kind;
  double importance = 0;
  std::string quote;
  std::string sid;
  std::optional<FactVerdict> kwel;    // left out when none
  std::optional<std::string> label;   // left out when none
  std::vector<std::string> corrects;  // left out when empty; null refused
  std::vector<SphereCard> corrected;  // left out when empty; null refused

  bool operator==(const Fact&) const = default;
};

constexpr auto json_record(Fact*) {
  using R = Fact;
  using namespace json::fields;
  return record("Fact", required("statement", &R::statement), required("kind", &R::kind),
                required("importance", &R::importance), required("quote", &R::quote),
                required("sid", &R::sid), omitted("kwel", &R::kwel), omitted("label", &R::label),
                omit_empty("corrects", &R::corrects), omit_empty("corrected", &R::corrected));
}

// One proposed change of a task or a status: `kind` is "task_done",
// "task_add", "project_status" or "file_status".
struct StatusSuggestion {
  std::string kind;
  std::string path;
  std::string current;
  std::string suggested;
  std::string reason;

  bool operator==(const StatusSuggestion&) const = default;
};

constexpr auto json_record(StatusSuggestion*) {
  using R = StatusSuggestion;
  using namespace json::fields;
  return record("StatusSuggestion", required("kind", &R::kind), required("path", &R::path),
                required("current", &R::current), required("suggested", &R::suggested),
                required("reason", &R::reason));
}

// The curator's normalised reply.
struct DigestReply {
  std::optional<std::string> journal;  // written null when none
  std::vector<StatusSuggestion> status_suggestions;
  std::vector<Fact> facts;

  bool operator==(const DigestReply&) const = default;
};

constexpr auto json_record(DigestReply*) {
  using R = DigestReply;
  using namespace json::fields;
  return record("DigestReply", nullable("journal", &R::journal),
                required("status_suggestions", &R::status_suggestions),
                required("facts", &R::facts));
}

// A fact as the curator answers it: only the members it is asked for are
// read (a verdict, label or cards of its own are ignored).
struct RawFact {
  std::string statement;
  std::string kind;
  double importance = 0;
  std::string quote;
  std::string sid;
  std::vector<std::string> corrects;
};

constexpr auto json_record(RawFact*) {
  using R = RawFact;
  using namespace json::fields;
  return record("Fact", required("statement", &R::statement), required("kind", &R::kind),
                required("importance", &R::importance), required("quote", &R::quote),
                required("sid", &R::sid), omit_empty("corrects", &R::corrects));
}

// The curator's answer as first read (never written): missing lists are empty.
struct RawDigestReply {
  std::optional<json::Value> journal;
  std::vector<StatusSuggestion> status_suggestions;
  std::vector<RawFact> facts;
};

constexpr auto json_record(RawDigestReply*) {
  using R = RawDigestReply;
  using namespace json::fields;
  return record("Raw", nullable("journal", &R::journal),
                defaulted("status_suggestions", &R::status_suggestions),
                defaulted("facts", &R::facts));
}

// The decision on one proposed fact: `decision` "keep", "share" or
// "reject"; `file` the plain name of the fact file (none for "reject");
// `origin` "single" or "bulk"; `batch` "b<secs>" of a keep-all run.
struct FactDecision {
  std::string decision;
  std::optional<std::string> file;
  std::uint64_t at = 0;
  std::string origin;
  std::optional<std::string> batch;

  bool operator==(const FactDecision&) const = default;
};

constexpr auto json_record(FactDecision*) {
  using R = FactDecision;
  using namespace json::fields;
  return record("FactDecision", required("decision", &R::decision), nullable("file", &R::file),
                required("at", &R::at), required("origin", &R::origin),
                nullable("batch", &R::batch));
}

// What accepting a status suggestion changed, kept for its undo.
struct Applied {
  std::optional<std::string> prev_status;
  std::optional<std::pair<std::string, std::uint64_t>> task_from;
  std::optional<std::pair<std::string, std::uint64_t>> task_to;
  std::optional<std::pair<std::string, std::string>> task_added;

  bool operator==(const Applied&) const = default;
};

constexpr auto json_record(Applied*) {
  using R = Applied;
  using namespace json::fields;
  return record("Applied", nullable("prev_status", &R::prev_status),
                nullable("task_from", &R::task_from), nullable("task_to", &R::task_to),
                nullable("task_added", &R::task_added));
}

// What the reviewer decided on a proposal. Every key may be missing on
// reading; all seven are written. The maps come out in byte order of keys.
struct Decisions {
  std::map<std::string, FactDecision> facts;  // by fact key
  std::optional<std::string> journal;         // "accepted" / "rejected"
  std::vector<std::string> journal_entries;   // inserted entries, oldest first
  std::optional<std::uint64_t> journal_at;
  std::map<std::string, std::string> suggestions;  // index -> "accepted" / "rejected"
  std::optional<std::uint64_t> suggestions_at;
  std::map<std::string, Applied> applied;  // index -> what accepting changed

  bool operator==(const Decisions&) const = default;
};

constexpr auto json_record(Decisions*) {
  using R = Decisions;
  using namespace json::fields;
  return record("Decisions", defaulted("facts", &R::facts), defaulted("journal", &R::journal),
                defaulted("journal_entries", &R::journal_entries),
                defaulted("journal_at", &R::journal_at), defaulted("suggestions", &R::suggestions),
                defaulted("suggestions_at", &R::suggestions_at), defaulted("applied", &R::applied));
}

// One pending digest of one project, stored as `<id>.json`.
struct DigestProposal {
  std::string id;
  std::string project;
  std::string date;  // "d<days since 1970-01-01 UTC>"
  std::uint64_t created_secs = 0;
  DigestReply reply;
  Decisions decisions;

  bool operator==(const DigestProposal&) const = default;
};

constexpr auto json_record(DigestProposal*) {
  using R = DigestProposal;
  using namespace json::fields;
  return record("DigestProposal", required("id", &R::id), required("project", &R::project),
                required("date", &R::date), required("created_secs", &R::created_secs),
                required("reply", &R::reply), defaulted("decisions", &R::decisions));
}

// A session waiting for the next digest of a project.
struct PoolEntry {
  std::string sid;
  std::filesystem::path transcript;

  bool operator==(const PoolEntry&) const = default;
};

constexpr auto json_record(PoolEntry*) {
  using R = PoolEntry;
  using namespace json::fields;
  return record("PoolEntry", required("sid", &R::sid), required("transcript", &R::transcript));
}

// The last failure of a project's digest (or of the agent, "*agent").
struct DigestFailure {
  std::uint64_t at = 0;
  std::uint32_t count = 0;
  std::string error;

  bool operator==(const DigestFailure&) const = default;
};

constexpr auto json_record(DigestFailure*) {
  using R = DigestFailure;
  using namespace json::fields;
  return record("DigestFailure", required("at", &R::at), required("count", &R::count),
                required("error", &R::error));
}

// The day tag of a time: "d" and the whole days since 1970-01-01 UTC.
std::string digest_day_tag(std::uint64_t secs);

// The file text of a proposal (pretty, two-space indent) and its reader.
Result<std::string> write_proposal_file_text(const DigestProposal& proposal);
Result<DigestProposal> read_proposal_text(std::string_view text);

}  // namespace mvl
