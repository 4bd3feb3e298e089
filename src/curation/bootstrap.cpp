/*
 * Builds a new project's first proposal from its agent session history. `bootstrap_project`
 * prepares the inputs (seeded description, session list, working folder, shared states) and hands
 * them to `bootstrap_curation`, which cuts the sessions into fragments, picks some by topic,
 * summarises them in batches and merges the kept replies. `save_bootstrap_proposal` stores the
 * merged reply for review, and the digest ledger offsets move after that save. Claude does the
 * merge when it can and `merge_batch_replies` steps in otherwise, so one readable batch reply is
 * enough for a proposal.
 */
#include "curation/bootstrap.h"

#include <fmt/format.h>
#include <algorithm>
#include <set>
#include <utility>

#include "agent/claude_once.h"
#include "agent/codex.h"
#include "agent/transcripts.h"
#include "app/event_names.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "curation/curator_prompts.h"
#include "files/root.h"
#include "files/state_file.h"
#include "os/folders.h"
#include "workspace/collections.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// A read error gives an empty string, so a project without `_project.md` or `TASKS.md` still gets
// its prompts, with those sections empty.
std::string read_or_empty(const fs::path& file) {
  Result<std::string> text = files::read_text(file.parent_path(), file);
  return text.ok() ? std::move(text).value() : std::string();
}

std::uint64_t task_additions(const DigestReply& reply) {
  return static_cast<std::uint64_t>(
      std::count_if(reply.status_suggestions.begin(), reply.status_suggestions.end(),
                    [](const StatusSuggestion& s) { return s.kind == "task_add"; }));
}

// The path of a task suggestion as compared: lower-cased, white space runs
// collapsed to one space.
std::string task_path_key(std::string_view path) {
  std::string out;
  for (std::string_view word : split_whitespace(unicode::to_lower(path))) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

DigestReply merge_batch_replies(const std::vector<DigestReply>& replies) {
  DigestReply merged;
  for (const DigestReply& reply : replies) {
    // A reply without a journal adds nothing, not even a blank line: of three replies with the
    // middle one null, the first and third journals end up one blank line apart.
    if (!reply.journal) continue;
    merged.journal = merged.journal ? *merged.journal + "\n\n" + *reply.journal : *reply.journal;
  }

  std::set<std::string> fact_keys;
  for (const DigestReply& reply : replies) {
    for (const Fact& fact : reply.facts) {
      // The first fact of a key stays with its own importance and later repeats are dropped: 0.4
      // followed by 0.9 under the same key leaves the 0.4 one.
      if (fact_keys.insert(fact_key(fact.statement)).second) merged.facts.push_back(fact);
    }
  }
  // The sort has to come before the cut, so that the limit of 12 drops the least important facts:
  // of 15, the last three go. Being stable, it leaves facts of equal importance in reply order.
  std::stable_sort(merged.facts.begin(), merged.facts.end(),
                   [](const Fact& a, const Fact& b) { return a.importance > b.importance; });
  if (merged.facts.size() > kMergeFactLimit) merged.facts.resize(kMergeFactLimit);

  std::set<std::pair<std::string, std::string>> seen;
  std::size_t additions = 0;
  // Points into `replies`, which the caller keeps alive, so the status is copied once at the end.
  // A later status replaces an earlier one, and with replies ordered oldest first the newest
  // period decides.
  const StatusSuggestion* project_status = nullptr;
  for (const DigestReply& reply : replies) {
    for (const StatusSuggestion& suggestion : reply.status_suggestions) {
      if (suggestion.kind == "project_status") {
        project_status = &suggestion;
        continue;
      }
      // Other kinds, `file_status` among them, are left out of the local merge.
      if (suggestion.kind != "task_done" && suggestion.kind != "task_add") continue;
      if (!seen.emplace(suggestion.kind, task_path_key(suggestion.path)).second) continue;
      // Only additions that got past the duplicate check are counted, so repeats don't use up the
      // limit. With a limit of 5 the sixth distinct addition is skipped, while a `task_done` after
      // it still passes.
      if (suggestion.kind == "task_add" && additions++ >= kMergeTaskLimit) continue;
      merged.status_suggestions.push_back(suggestion);
    }
  }
  if (project_status) merged.status_suggestions.push_back(*project_status);
  return merged;
}

std::string bootstrap_candidates_json(const std::vector<DigestReply>& replies) {
  json::Value candidates = json::Value::array();
  std::size_t period = 0;
  for (const DigestReply& reply : replies) {
    json::Value item = json::Value::object();
    // Numbering starts at 1 and counts the replies passed in, so an unreadable batch leaves no
    // gap: batches 1 and 3 kept out of three become periods 1 and 2.
    item["okres"] = ++period;
    item["journal"] = reply.journal ? json::Value(*reply.journal) : json::Value(nullptr);
    json::Value facts = json::Value::array();
    for (const Fact& fact : reply.facts) {
      facts.push_back({{"statement", fact.statement},
                       {"kind", fact.kind},
                       {"importance", fact.importance},
                       {"quote", fact.quote},
                       {"sid", fact.sid}});
    }
    item["facts"] = std::move(facts);
    json::Value tasks = json::Value::array();
    for (const StatusSuggestion& suggestion : reply.status_suggestions) {
      // Only new tasks are offered to the merge; a period's finished tasks and status changes
      // don't reach it.
      if (suggestion.kind == "task_add") tasks.push_back(suggestion.path);
    }
    item["tasks"] = std::move(tasks);
    candidates.push_back(std::move(item));
  }
  // Invalid UTF-8 in a reply is written as the replacement character; the default strict handler
  // would throw here.
  return candidates.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string bootstrap_proposal_id(std::string_view rel_path, std::uint64_t now) {
  std::string project(rel_path);
  // The id becomes a file name in the pending folder, where a slash would point into a subfolder:
  // `acme/site` gives `acme_site-history-` followed by the day tag.
  std::replace(project.begin(), project.end(), '/', '_');
  return fmt::format("{}-history-{}", project, digest_day_tag(now));
}

Status save_bootstrap_proposal(ReviewLock& review, SessionLabelCache& labels, const fs::path& root,
                               std::string_view rel_path, const DigestReply& merged,
                               std::uint64_t now) {
  DigestProposal proposal;
  proposal.id = bootstrap_proposal_id(rel_path, now);
  proposal.project = std::string(rel_path);
  proposal.date = digest_day_tag(now);
  proposal.created_secs = now;
  proposal.reply = merged;
  const fs::path file = pending_digest_dir(root) / (proposal.id + ".json");

  // Held from reading the earlier proposal until the new file is renamed into place, so a decision
  // made under the same lock can't fall between the two steps and be overwritten.
  ReviewGuard guard(review);
  // The id is the same for the whole day, so a second curation that day meets the first one's
  // file. When there is no readable earlier proposal, the merged reply is stored without
  // decisions.
  if (Result<std::string> text = files::read_text(root, file); text.ok()) {
    if (Result<DigestProposal> earlier = read_proposal_text(*text); earlier.ok()) {
      proposal.decisions = earlier->decisions;
      std::vector<Fact> facts;
      std::set<std::string> kept;
      for (const Fact& fact : earlier->reply.facts) {
        const std::string key = fact_key(fact.statement);
        // Decisions refer to facts by key, so a decided fact stays listed while undecided old ones
        // give way to the new reply. Example: two old facts, one decided, and three new ones, one
        // sharing the decided key, leave three: the decided fact and two new. The list may
        // therefore exceed `kMergeFactLimit`.
        if (proposal.decisions.facts.contains(key) && kept.insert(key).second)
          facts.push_back(fact);
      }
      for (const Fact& fact : merged.facts) {
        if (!kept.contains(fact_key(fact.statement))) facts.push_back(fact);
      }
      proposal.reply.facts = std::move(facts);
    }
  }
  // Labels are set last so that carried-over facts and new ones get them alike.
  for (Fact& fact : proposal.reply.facts) fact.label = agent_session_label(labels, fact.sid);
  MVL_ASSIGN_OR_RETURN(const std::string bytes, write_proposal_file_text(proposal));
  return write_tmp_rename(file, bytes);
}

void pool_recent_bootstrap_sessions(DigestLedgerLock& ledger, const fs::path& root,
                                    std::string_view rel_path,
                                    const std::vector<BootstrapSession>& sessions,
                                    std::optional<std::uint64_t> now) {
  for (const BootstrapSession& session : sessions) {
    // The first comparison keeps the unsigned subtraction from wrapping when a file's time lies
    // ahead of the clock; such a session counts as recent. One written exactly 172800 seconds ago
    // is still handed over, one a second older is not.
    if (now && session.modified<*now&& * now - session.modified> kLedgerHandOverSecs) continue;
    std::error_code ec;
    if (!fs::is_regular_file(session.path, ec)) continue;
    const std::uintmax_t size = fs::file_size(session.path, ec);
    if (ec) continue;
    (void)set_digest_ledger_offset(ledger, root, rel_path, session.id, size);
  }
}

Result<BootstrapOutcome> bootstrap_curation(const fs::path& root, std::string_view rel_path,
                                            const std::vector<BootstrapSession>& sessions,
                                            std::string_view hint, BootstrapServices& services,
                                            const fs::path& work_dir,
                                            const BootstrapProgressFn& progress) {
  const fs::path project_dir = root / fs::path(std::string(rel_path));
  const std::string project_md = read_or_empty(project_dir / "_project.md");
  const std::string tasks_md = read_or_empty(project_dir / "TASKS.md");
  // The topic steers which excerpts are chosen, so it joins the path, the description without its
  // front matter and the hint.
  const std::string topic =
      fmt::format("{}\n{}\n{}", rel_path, front_matter_free_text(project_md), hint);

  BootstrapOutcome outcome;
  std::vector<SessionFragment> fragments;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    progress("reading", i, sessions.size());
    const std::string text = read_session_text(sessions[i].path);
    std::vector<SessionFragment> cut =
        chunk_session_text(sessions[i].id, sessions[i].modified, text);
    fragments.insert(fragments.end(), std::make_move_iterator(cut.begin()),
                     std::make_move_iterator(cut.end()));
  }
  outcome.sessions = sessions.size();
  outcome.fragments = fragments.size();

  const std::vector<SessionFragment> chosen =
      select_excerpts(fragments, topic, kSelectionBudgetBytes);
  outcome.chosen = chosen.size();
  const std::vector<std::string> batches = join_session_excerpts(chosen);
  outcome.batches = batches.size();

  std::vector<DigestReply> kept;
  for (std::size_t k = 0; k < batches.size(); ++k) {
    progress("summarising", k, batches.size());
    const std::string prompt =
        bootstrap_period_prompt(rel_path, project_md, tasks_md, batches[k], kBootstrapHistoryDays);
    bool read = false;
    for (int attempt = 0; attempt < kBatchAttempts && !read; ++attempt) {
      // A failed run ends the whole curation here, before anything is stored. Only a reply that
      // arrives but can't be parsed uses up an attempt and is asked for again.
      MVL_ASSIGN_OR_RETURN(const std::string reply, services.run(work_dir, prompt));
      Result<DigestReply> parsed = parse_digest_reply(reply, kPeriodFactLimit, kPeriodTaskLimit);
      if (!parsed.ok()) continue;
      kept.push_back(std::move(parsed).value());
      read = true;
    }
    if (!read) ++outcome.failed;
  }
  // Nothing kept and at least one failure means that no batch could be read. Nothing kept and no
  // failure means there were no batches, which is a normal empty result handled below.
  if (kept.empty() && outcome.failed > 0) return Error{kHistoryUnreadable};
  progress("summarising", batches.size(), batches.size());

  if (kept.empty()) {
    pool_recent_bootstrap_sessions(services.ledger, root, rel_path, sessions, services.now);
    return outcome;
  }
  progress("finishing", 0, 1);

  std::optional<DigestReply> merged;
  if (kept.size() >= 2) {
    const std::string prompt =
        bootstrap_merge_prompt(rel_path, project_md, tasks_md, bootstrap_candidates_json(kept),
                               kMergeFactLimit, kMergeTaskLimit);
    if (Result<std::string> reply = services.run(work_dir, prompt); reply.ok()) {
      Result<DigestReply> parsed = parse_digest_reply(*reply, kMergeFactLimit, kMergeTaskLimit);
      // A merge reply with neither journal nor facts is rejected even if it lists tasks. Then, as
      // after a failed run or an unreadable reply, the local merge takes over; this run is not
      // repeated.
      if (parsed.ok() && (parsed->journal || !parsed->facts.empty()))
        merged = std::move(parsed).value();
    }
  }
  if (!merged) merged = merge_batch_replies(kept);

  outcome.facts = merged->facts.size();
  outcome.tasks = task_additions(*merged);
  // Saving comes before the ledger step: if it fails, the function returns with the offsets
  // untouched.
  MVL_TRY(save_bootstrap_proposal(services.review, services.labels, root, rel_path, *merged,
                                  services.now.value_or(0)));
  pool_recent_bootstrap_sessions(services.ledger, root, rel_path, sessions, services.now);
  return outcome;
}

Result<fs::path> bootstrap_work_dir(std::optional<TempDir>& scratch) {
  if (std::optional<fs::path> data = app_data_dir()) {
    const fs::path dir = *data / "curation-digest";
    if (ensure_private_dir(dir).ok()) return dir;
  }
  MVL_ASSIGN_OR_RETURN(TempDir made, TempDir::create_swept("mvl-bootstrap-"));
  scratch = std::move(made);
  return scratch->path();
}

Result<BootstrapOutcome> bootstrap_project(CommandContext& ctx, BootstrapProgress& progress,
                                           const fs::path& root, const fs::path& project_dir,
                                           const std::string& rel_path, const std::string& hint) {
  if (!split_whitespace(hint).empty()) {
    MVL_TRY(check_write_target(root, project_dir / "_project.md"));
  }
  // Seeding precedes the session search, so a project without sessions ends in an error but keeps
  // its changed description.
  MVL_ASSIGN_OR_RETURN(const bool seeded, seed_project_description(project_dir, hint));
  if (seeded) events::emit(ctx.events, events::kFilesChanged);

  MVL_ASSIGN_OR_RETURN(const fs::path claude_root, claude_projects_dir());
  const std::optional<fs::path> codex_root = codex_sessions_dir();
  const std::vector<BootstrapSession> sessions =
      collect_project_sessions(root, rel_path, claude_root, codex_root, kBootstrapHistoryDays);
  if (sessions.empty()) return Error{kNoSessions};

  // Declared at this level so that a temporary working folder outlasts `bootstrap_curation`, which
  // runs claude in it.
  std::optional<TempDir> scratch;
  MVL_ASSIGN_OR_RETURN(const fs::path work_dir, bootstrap_work_dir(scratch));

  ReviewLock* review = ctx.states.find<ReviewLock>();
  DigestLedgerLock* ledger = ctx.states.find<DigestLedgerLock>();
  SessionLabelCache* labels = ctx.states.find<SessionLabelCache>();
  if (!review || !ledger || !labels) return Error{"curation states missing"};
  BootstrapServices services{
      *review,
      *ledger,
      *labels,
      [](const fs::path& cwd, std::string_view prompt) { return run_claude_prompt(cwd, prompt); },
      ctx.clock.unix_secs(),
  };
  // Capturing by reference is fine because `bootstrap_curation` calls this only while it runs and
  // doesn't store it.
  auto report = [&ctx, &progress, &rel_path](std::string_view stage, std::size_t done,
                                             std::size_t total) {
    const events::BootstrapProgress step{rel_path, std::string(stage), done, total};
    {
      // The lock covers only the slot. The event goes out after its release, so a listener that
      // reads the slot doesn't wait on this thread.
      std::lock_guard guard(progress.mutex);
      if (Result<json::Value> value = json::to_value(step); value.ok())
        progress.slot = std::move(value).value();
    }
    events::emit(ctx.events, events::kBootstrapProgress, step);
  };
  MVL_ASSIGN_OR_RETURN(BootstrapOutcome outcome, bootstrap_curation(root, rel_path, sessions, hint,
                                                                    services, work_dir, report));
  // Also sent after a run without batches, which stores no proposal.
  events::emit(ctx.events, events::kCurationChanged);
  return outcome;
}

}  // namespace mvl
