// Digest records: strict reading, the omissions of writing, the golden
// proposal file, the pending-proposal loader, fact keys and the curation
// switch of a project.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/hash.h"
#include "curation/fact_files.h"
#include "curation/projects.h"
#include "curation/proposal_records.h"
#include "curation/proposals.h"
#include "curation/state_files.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Reading and writing this text must give the same bytes, so layout is part of the contract:
// two-space indent, Polish letters unescaped, no newline at the end. The suggestions keys sort as
// text, which puts "10" before "2". The second fact has no kwel, label, corrects or corrected and
// its keys are absent, while the unset journal fields under decisions are written as null.
constexpr std::string_view kGolden = R"({
  "id": "Alpha-d20151",
  "project": "Alpha",
  "date": "d20151",
  "created_secs": 1741084800,
  "reply": {
    "journal": "Zespół ustalił zasady wydań.",
    "status_suggestions": [
      {
        "kind": "task_done",
        "path": "Napisać changelog",
        "current": "open",
        "suggested": "done",
        "reason": "Changelog jest gotowy."
      }
    ],
    "facts": [
      {
        "statement": "Release needs two reviewers.",
        "kind": "decision",
        "importance": 0.7,
        "quote": "we agreed: two reviewers",
        "sid": "abc-123",
        "kwel": {
          "supported": 0.9,
          "durable": 1.0,
          "duplicate_of": "card-1",
          "confidence": 0.5,
          "decision_id": "dec-7"
        },
        "label": "sesja 04.03 10:00 · Claude Code",
        "corrects": [
          "card-1"
        ],
        "corrected": [
          {
            "id": "card-1",
            "statement": "One reviewer is enough."
          }
        ]
      },
      {
        "statement": "Builds run on Debian 12.",
        "kind": "reference",
        "importance": 1.0,
        "quote": "",
        "sid": "abc-123"
      }
    ]
  },
  "decisions": {
    "facts": {
      "0123456789ab": {
        "decision": "keep",
        "file": "d20151-builds-run-on-debian-12.md",
        "at": 1741090000,
        "origin": "bulk",
        "batch": "b1741090000"
      }
    },
    "journal": null,
    "journal_entries": [],
    "journal_at": null,
    "suggestions": {
      "0": "accepted",
      "10": "rejected",
      "2": "accepted"
    },
    "suggestions_at": 1741090100,
    "applied": {
      "0": {
        "prev_status": null,
        "task_from": [
          "Do zrobienia",
          3
        ],
        "task_to": [
          "Zrobione",
          0
        ],
        "task_added": null
      }
    }
  }
})";

// Ties the reader and the writer together: a change in key order, number format or null handling
// on either side shows up here as a byte difference.
TEST(ProposalRecords, GoldenFileReadsAndWritesBackByteForByte) {
  Result<DigestProposal> read = read_proposal_text(kGolden);
  ASSERT_TRUE(read.ok()) << read.error();
  const DigestProposal& p = read.value();
  EXPECT_EQ(p.reply.facts.size(), 2u);
  // A task place is a two-element array of a text and a number, read as a pair, so second is the 3
  // after "Do zrobienia".
  EXPECT_EQ(p.decisions.applied.at("0").task_from->second, 3u);
  Result<std::string> written = write_proposal_file_text(p);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), kGolden);
  // The same record compact, as a command result.
  Result<std::string> compact = json::write_compact(p);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(compact.value().find('\n'), std::string::npos);
  // Position 1 is right after the opening brace, which pins id as the first key and no space after
  // colons or commas.
  EXPECT_EQ(compact.value().find("\"id\":\"Alpha-d20151\",\"project\""), 1u);
  // Layout carries no meaning for the reader: the compact form gives back an equal record.
  EXPECT_EQ(read_proposal_text(compact.value()).value(), p);
}

// Errors are compared by their beginning only, so a message may go on after the named key.
TEST(ProposalRecords, StrictReadingNamesTheKey) {
  // Each text isolates one rule. The second case also lacks `file`, yet the error names `origin`,
  // because a decision without a file is valid. In the third the null file is likewise not what
  // gets reported.
  const std::pair<std::string, std::string> cases[] = {
      // A decision given twice in one fact decision.
      {R"({"decision":"keep","decision":"share","at":1,"origin":"single"})",
       "duplicate field `decision`"},
      {R"({"decision":"keep","at":1})", "missing field `origin`"},
      {R"({"file":null,"at":1,"origin":"single"})", "missing field `decision`"},
  };
  for (const auto& [text, error] : cases) {
    Result<FactDecision> r = json::read_text<FactDecision>(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
  }
  // Both lists of a stored reply are required even when there is nothing in them. The journal is
  // not: the second text below lacks it too, and the error still names `status_suggestions`.
  Result<DigestReply> no_facts = json::read_text<DigestReply>(R"({"status_suggestions":[]})");
  ASSERT_FALSE(no_facts.ok());
  EXPECT_TRUE(no_facts.error().starts_with("missing field `facts`")) << no_facts.error();
  Result<DigestReply> no_sugg = json::read_text<DigestReply>(R"({"facts":[]})");
  ASSERT_FALSE(no_sugg.ok());
  EXPECT_TRUE(no_sugg.error().starts_with("missing field `status_suggestions`"));

  // A raw reply without lists is empty; one bad fact spoils the whole reply.
  Result<RawDigestReply> raw = json::read_text<RawDigestReply>("{}");
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw.value().facts.empty() && raw.value().status_suggestions.empty());
  EXPECT_FALSE(raw.value().journal.has_value());
  // The first fact is complete and the second lacks importance. The read fails as a whole instead
  // of returning the one good fact.
  EXPECT_FALSE(json::read_text<RawDigestReply>(
                   R"({"facts":[{"statement":"a","kind":"k","importance":1,"quote":"","sid":"s"},)"
                   R"({"statement":"b","kind":"k","quote":"","sid":"s"}]})")
                   .ok());

  // Null: none for optional texts, refused for lists.
  const std::string fact_head =
      R"({"statement":"a","kind":"k","importance":1,"quote":"","sid":"s")";
  // fact_head is left without its closing brace so that each case can append one more key and
  // close the object itself.
  EXPECT_FALSE(json::read_text<Fact>(fact_head + R"(,"corrects":null})").ok());
  Result<Fact> null_label = json::read_text<Fact>(fact_head + R"(,"label":null})");
  ASSERT_TRUE(null_label.ok());
  EXPECT_FALSE(null_label.value().label.has_value());
  EXPECT_FALSE(json::read_text<Decisions>(R"({"facts":null})").ok());

  // Failure ranges.
  EXPECT_FALSE(json::read_text<DigestFailure>(R"({"at":1,"count":4294967296,"error":"e"})").ok());
  // Times and counts are unsigned whole numbers. The count above is 2^32, one past the largest
  // 32-bit value, and must be refused rather than wrapped to 0. A negative or fractional time is
  // refused too.
  EXPECT_FALSE(json::read_text<DigestFailure>(R"({"at":-1,"count":1,"error":"e"})").ok());
  EXPECT_FALSE(json::read_text<DigestFailure>(R"({"at":1.5,"count":1,"error":"e"})").ok());
}

TEST(ProposalRecords, OmissionsOnWriting) {
  // The four empty members at the end are kwel, label, corrects and corrected. Unset optionals and
  // empty lists both lose their key on writing.
  Fact bare{"S", "gotcha", 0.5, "q", "sid", {}, {}, {}, {}};
  EXPECT_EQ(json::write_compact(bare).value(),
            R"({"statement":"S","kind":"gotcha","importance":0.5,"quote":"q","sid":"sid"})");
  // The two unset members in the middle vanish, but decision_id is a plain text and is written
  // even when empty. The whole number 1.0 keeps its decimal part.
  FactVerdict verdict{0.5, 0.25, {}, {}, 1.0, ""};
  EXPECT_EQ(json::write_compact(verdict).value(),
            R"({"supported":0.5,"durable":0.25,"confidence":1.0,"decision_id":""})");
  // Whole numbers are accepted where fractions are expected, and a missing decision_id reads as
  // the empty text.
  EXPECT_EQ(json::read_text<FactVerdict>(R"({"supported":1,"durable":1,"confidence":1})")
                .value()
                .decision_id,
            "");
  // Here an unset journal is written as null and empty lists stay, unlike the optional parts of a
  // fact. Both list keys have to be written, since the strict reader would refuse its own output
  // without them.
  EXPECT_EQ(json::write_compact(DigestReply{}).value(),
            R"({"journal":null,"status_suggestions":[],"facts":[]})");
  // Unknown keys are read past and gone after the next write; missing
  // decisions read as nothing decided and come out with all seven keys.
  Result<DigestProposal> p = read_proposal_text(
      R"({"id":"a","project":"A","date":"d1","created_secs":5,"extra":[1,{"x":2}],)"
      R"("reply":{"status_suggestions":[],"facts":[]}})");
  ASSERT_TRUE(p.ok()) << p.error();
  // A proposal nobody has decided on equals a default Decisions, so callers need no separate case
  // for the absent key.
  EXPECT_EQ(p.value().decisions, Decisions{});
  EXPECT_EQ(json::write_compact(p.value()).value(),
            R"({"id":"a","project":"A","date":"d1","created_secs":5,)"
            R"("reply":{"journal":null,"status_suggestions":[],"facts":[]},)"
            R"("decisions":{"facts":{},"journal":null,"journal_entries":[],"journal_at":null,)"
            R"("suggestions":{},"suggestions_at":null,"applied":{}}})");
}

// The key is the first 12 hex digits, 48 bits, of the hash. Decisions are stored under it, so a
// change to the trimming or the length would detach the decisions already on disk from their
// facts.
TEST(FactKey, IsTheTrimmedTextsBlake3Prefix) {
  EXPECT_EQ(fact_key("Release needs two reviewers."),
            blake3_hex("Release needs two reviewers.").substr(0, 12));
  // Facts that differ only in outer whitespace share a key, and so share one decision.
  EXPECT_EQ(fact_key("  Release needs two reviewers.\n"), fact_key("Release needs two reviewers."));
  // b3sum of the empty input.
  EXPECT_EQ(fact_key(" \n"), "af1349b9f5f9");
}

class PendingProposalsTest : public test::TempDirTest {};

// Builds a proposal with an empty reply and nothing decided. The id is free of the file name,
// which lets the tests store one id in several files.
DigestProposal proposal(std::string id, std::uint64_t created) {
  DigestProposal p;
  p.id = std::move(id);
  p.project = "Alpha";
  p.date = digest_day_tag(created);
  p.created_secs = created;
  return p;
}

TEST_F(PendingProposalsTest, LoadsNewestFirstAndSkipsWhatCannotBeRead) {
  const fs::path dir = pending_digest_dir(workspace());
  // Before anything is saved the answer is an empty list, not an error.
  EXPECT_TRUE(load_digest_proposals(workspace()).empty());
  ASSERT_TRUE(save_digest_proposal(dir / "old.json", proposal("same", 100)).ok());
  // The saves run in the order 100, 200, 150, so the expected 200, 150, 100 can only come from
  // sorting by created_secs.
  ASSERT_TRUE(save_digest_proposal(dir / "new.json", proposal("same", 200)).ok());
  ASSERT_TRUE(save_digest_proposal(dir / "mid.json", proposal("mid", 150)).ok());
  // Valid JSON but without the required keys, so this file is skipped and the rest still load. The
  // .txt file below holds a good proposal and is passed over for its extension. Five files, three
  // results.
  write_file(dir / "broken.json", "{\"id\":\"x\"}");
  write_file(dir / "other.txt", read_file(dir / "mid.json"));
  // Saving goes through a temporary file that must not be left behind.
  EXPECT_FALSE(fs::exists(dir / "old.tmp"));

  const std::vector<StoredProposal> all = load_digest_proposals(workspace());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].proposal.created_secs, 200u);
  EXPECT_EQ(all[1].proposal.id, "mid");
  // Two files with one id: the newer one is the proposal.
  Result<StoredProposal> same = load_digest_proposal(workspace(), "same");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value().file, dir / "new.json");
  // The error text is a fixed code that tests and callers can compare as a whole.
  EXPECT_EQ(load_digest_proposal(workspace(), "nope").error(), "proposal_gone");
  // 1741084800 / 86400 is 20151 whole days since the epoch, with 38400 seconds left over that the
  // tag drops.
  EXPECT_EQ(digest_day_tag(1741084800), "d20151");
}

// Dates every pending file an hour back, as files a digest wrote earlier.
void age_pending(const fs::path& dir) {
  // Only the modification times move. The contents and created_secs stay, so the order of the
  // proposals is unaffected.
  for (const auto& entry : fs::directory_iterator(dir))
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// One cache lives through the whole test, so each lookup after a change starts from what the cache
// learned before it.
TEST_F(PendingProposalsTest, TheIdCacheAnswersAsTheFullLookUpAndNoticesEveryChange) {
  const fs::path dir = pending_digest_dir(workspace());
  ASSERT_TRUE(save_digest_proposal(dir / "old.json", proposal("same", 100)).ok());
  ASSERT_TRUE(save_digest_proposal(dir / "new.json", proposal("same", 200)).ok());
  ASSERT_TRUE(save_digest_proposal(dir / "mid.json", proposal("mid", 150)).ok());
  // Carries the wanted id but is no complete proposal, so neither lookup may answer with it.
  write_file(dir / "broken.json", "{\"id\":\"same\"}");
  age_pending(dir);
  ProposalIdCache cache;
  // Runs the cached and the full lookup side by side and requires the same outcome, file and
  // content. It returns the file name on success and the error code otherwise, so one comparison
  // covers hits and misses.
  const auto file_of = [&](std::string_view id) {
    Result<StoredProposal> cached = load_digest_proposal(workspace(), id, cache);
    Result<StoredProposal> full = load_digest_proposal(workspace(), id);
    EXPECT_EQ(cached.ok(), full.ok()) << id;
    if (cached.ok() && full.ok()) {
      EXPECT_EQ(cached.value().file, full.value().file) << id;
      EXPECT_EQ(cached.value().proposal, full.value().proposal) << id;
    }
    return cached.ok() ? cached.value().file.filename().string() : cached.error();
  };
  EXPECT_EQ(file_of("same"), "new.json");
  EXPECT_EQ(file_of("same"), "new.json");  // from the cache
  EXPECT_EQ(file_of("nope"), "proposal_gone");

  // Rewritten with another id (a new file through the rename).
  ASSERT_TRUE(save_digest_proposal(dir / "new.json", proposal("renamed", 200)).ok());
  age_pending(dir);
  // With new.json now holding another id, the older file of the same id has to step in.
  // Remembering only the newest file per id would not be enough.
  EXPECT_EQ(file_of("same"), "old.json");
  EXPECT_EQ(file_of("renamed"), "new.json");

  // Edited in place at the same size with its old time put back: the change
  // time still tells.
  const fs::file_time_type before = fs::last_write_time(dir / "mid.json");
  std::string text = read_file(dir / "mid.json");
  const auto at = text.find("\"mid\"");
  ASSERT_NE(at, std::string::npos);
  // The quoted id is five characters before and after, so the file size stays. The id is the first
  // key written, so the first match is the right one.
  text.replace(at, 5, "\"dim\"");
  { std::ofstream(dir / "mid.json", std::ios::binary | std::ios::trunc) << text; }
  fs::last_write_time(dir / "mid.json", before);
  // The old id must stop answering as well as the new one starting to.
  EXPECT_EQ(file_of("mid"), "proposal_gone");
  EXPECT_EQ(file_of("dim"), "mid.json");

  // A file added, then one removed.
  ASSERT_TRUE(save_digest_proposal(dir / "newest.json", proposal("same", 300)).ok());
  // This file is not aged, so the cache must also be right about a file written a moment ago.
  EXPECT_EQ(file_of("same"), "newest.json");
  fs::remove(dir / "newest.json");
  // new.json belongs to "renamed" by now, so old.json is the last file left for this id.
  EXPECT_EQ(file_of("same"), "old.json");
}

TEST_F(PendingProposalsTest, CurationSwitchOfAProject) {
  const fs::path alpha = workspace() / "Alpha";
  // A project without its _project.md counts as switched off.
  EXPECT_FALSE(project_curation_on(alpha));
  write_file(alpha / "_project.md", "---\nstatus: active\ncuration: on\n---\n# Alpha\n");
  EXPECT_TRUE(project_curation_on(alpha));
  write_file(alpha / "_project.md", "---\ncuration: off\n---\n");
  EXPECT_FALSE(project_curation_on(alpha));
  // The line reads like the switch but stands in the body. Only front matter counts.
  write_file(alpha / "_project.md", "# no front matter\ncuration: on\n");
  EXPECT_FALSE(project_curation_on(alpha));

  // A name must be one plain folder directly under the workspace. Both kinds of slash are refused
  // on every platform, as are a leading dot and the empty name, which would mean the workspace
  // itself.
  for (const char* bad : {"", "..", ".hidden", "a/b", "a\\b", "/abs"}) {
    EXPECT_EQ(project_folder(workspace(), bad).error(), "bad_project_name") << bad;
  }
  EXPECT_EQ(project_folder(workspace(), "Alpha").value(), alpha);
}

}  // namespace
}  // namespace mvl
