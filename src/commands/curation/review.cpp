/*
 * Carries out the user's decisions on digest proposals and their undo. A command finds the
 * workspace root, lets the curation functions do the change, and only after that succeeds writes
 * an activity entry and emits events, so a failed step returns early and announces nothing as
 * done. Logged activities hold the name and arguments of the command that reverses them, and that
 * undo command later marks the entry by the same name and arguments. Suggestions need more:
 * applying one yields a record of what it changed, which is stored with the decision and read back
 * to revert it.
 */
#include "commands/curation/review.h"

#include "app/event_names.h"
#include "commands/documents/front_matter.h"
#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "curation/projects.h"
#include "documents/activity.h"
#include "documents/comments.h"
#include "documents/inbox.h"
#include "documents/task_board.h"
#include "files/root.h"
#include "workspace/front_matter_edit.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Cap on the journal text used as an activity title; the journal entry itself is not cut by it.
constexpr std::size_t kTitleChars = 200;

// A clock that cannot be read gives 0, so a decision is still made, only with the time 0.
std::uint64_t now_of(CommandContext& ctx) { return ctx.clock.unix_secs().value_or(0); }

// The author and day written into fact files, with the decision's time.
FactCapture review_capture(CommandContext& ctx) {
  FactCapture capture;
  capture.at = now_of(ctx);
  // The day is derived from the same reading as the time, so the two cannot disagree across
  // midnight. A failed conversion falls back to the first day of Unix time.
  capture.captured = local_date(static_cast<std::int64_t>(capture.at)).value_or("1970-01-01");
  if (const std::optional<CommentIdentity> me = read_cached_identity()) {
    // A name of only spaces counts as missing and the email is used instead. With no cached
    // identity at all the author keeps its default and the decision goes on.
    capture.author = me->name && !trim_whitespace(*me->name).empty() ? *me->name : me->email;
  }
  return capture;
}

// Used both when an activity is logged and when it is marked undone, so the two argument objects
// always have the same keys. Change the keys here, not at one of the callers.
json::Value fact_args(const std::string& id, const std::string& key) {
  return json::Value{{"id", id}, {"key", key}};
}
json::Value suggestion_args(const std::string& id, std::uint64_t index) {
  return json::Value{{"id", id}, {"index", index}};
}

void emit_curation(CommandContext& ctx) { events::emit(ctx.events, events::kCurationChanged); }
void emit_files(CommandContext& ctx) { events::emit(ctx.events, events::kFilesChanged); }

fs::path project_md(const fs::path& project_dir) { return project_dir / "_project.md"; }

// Applies an accepted suggestion to the workspace; what it changed.
Result<Applied> apply_suggestion(CommandContext& ctx, const fs::path& root,
                                 const std::string& project, const StatusSuggestion& s) {
  // Stays empty when the workspace already matched the suggestion; the revert reads that as
  // nothing to put back.
  Applied applied;
  MVL_ASSIGN_OR_RETURN(const fs::path project_dir, project_folder(root, project));
  if (s.kind == "task_add") {
    MVL_ASSIGN_OR_RETURN(const std::optional<TaskPosition> added,
                         add_suggested_task(root, project, s.path));
    // No position means no line was added, so undoing must not remove one that was there before.
    if (added) applied.task_added = std::make_pair(added->column, added->line);
  } else if (s.kind == "task_done") {
    // A failed close is accepted if the task turns out to be done already. The slots then stay
    // unset, and undoing leaves the board as it is. Otherwise the error from the close is
    // returned.
    Result<TaskSlots> slots = close_suggested_task(root, project, s.path);
    if (slots.ok()) {
      applied.task_from = std::make_pair(slots.value().from.column,
                                         static_cast<std::uint64_t>(slots.value().from.index));
      applied.task_to = std::make_pair(slots.value().to.column,
                                       static_cast<std::uint64_t>(slots.value().to.index));
    } else if (!task_already_done(root, project, s.path)) {
      return std::move(slots).take_error();
    }
  } else if (s.kind == "file_status") {
    MVL_ASSIGN_OR_RETURN(const fs::path file, resolve_suggestion_path(root, project_dir, s.path));
    // Must be read before the write below, which replaces the value that undoing needs.
    applied.prev_status = read_file_status(root, file);
    MVL_TRY(apply_file_status(root, file, s.suggested, local_day(now_of(ctx))));
  } else if (s.kind == "project_status") {
    applied.prev_status = read_file_status(root, project_md(project_dir));
    MVL_TRY(set_project_status(ctx, path_text(project_dir), s.suggested));
  } else {
    // An unknown kind fails before the decision is recorded, so the suggestion stays undecided.
    return Error{"nieznana sugestia: " + s.kind};
  }
  return applied;
}

// Puts back what an accepted suggestion changed.
Status revert_suggestion(CommandContext& ctx, const fs::path& root, const std::string& project,
                         const StatusSuggestion& s, const Applied& applied) {
  MVL_ASSIGN_OR_RETURN(const fs::path project_dir, project_folder(root, project));
  if (s.kind == "task_add") {
    if (!applied.task_added) return ok_status();
    const fs::path tasks = project_dir / "TASKS.md";
    MVL_ASSIGN_OR_RETURN(const std::string text, files::read_text(root, tasks));
    // The recorded column and line locate the task. When they no longer fit the text, no edit
    // comes back and the board is left unwritten.
    const std::optional<std::string> edited =
        remove_task_line(text, applied.task_added->first, applied.task_added->second);
    if (!edited) return Error{"task_changed"};
    MVL_TRY(check_write_target(root, tasks));
    return files::write_file(root, tasks, *edited);
  }
  if (s.kind == "task_done") {
    // Both slots are needed to move the task back. They are missing when it was already done at
    // acceptance, and the undo then succeeds without touching the board.
    if (!applied.task_from || !applied.task_to) return ok_status();
    return reopen_suggested_task(
        root, project, s.path,
        TaskSlot{applied.task_from->first, static_cast<std::size_t>(applied.task_from->second)},
        TaskSlot{applied.task_to->first, static_cast<std::size_t>(applied.task_to->second)});
  }
  if (s.kind == "file_status" || s.kind == "project_status") {
    // Starts as the project's own file and is replaced only for a file suggestion, so one check
    // serves both kinds.
    fs::path file = project_md(project_dir);
    if (s.kind == "file_status") {
      MVL_ASSIGN_OR_RETURN(file, resolve_suggestion_path(root, project_dir, s.path));
    }
    // Compares the status before acceptance, the status now and the suggested one. An error stops
    // the undo with the file unchanged, while an empty result means there is nothing to write and
    // counts as success.
    MVL_ASSIGN_OR_RETURN(
        const std::optional<std::string> restore,
        check_status_undo(applied.prev_status, read_file_status(root, file), s.suggested));
    if (!restore) return ok_status();
    if (s.kind == "project_status")
      return set_project_status(ctx, path_text(project_dir), *restore);
    return apply_file_status(root, file, *restore, local_day(now_of(ctx)));
  }
  return Error{"nieznana sugestia: " + s.kind};
}

// Gives the path shown with the activity. A path that cannot be resolved becomes an empty string,
// not an error, because the decision is already stored when this runs.
std::string suggestion_target(const fs::path& root, const std::string& project,
                              const StatusSuggestion& s) {
  Result<fs::path> project_dir = project_folder(root, project);
  if (!project_dir.ok()) return std::string();
  if (s.kind == "task_add" || s.kind == "task_done")
    return path_text(project_dir.value() / "TASKS.md");
  if (s.kind == "project_status") return path_text(project_md(project_dir.value()));
  Result<fs::path> file = resolve_suggestion_path(root, project_dir.value(), s.path);
  return file.ok() ? path_text(file.value()) : std::string();
}

}  // namespace

Result<fs::path> resolve_suggestion_path(const fs::path& root, const fs::path& project_dir,
                                         const std::string& path) {
  const fs::path given(path);
  fs::path file;
  std::error_code ec;
  // Example with root /w and project /w/p: "a.md" becomes /w/p/a.md if that exists, otherwise
  // /w/a.md. A failed existence test counts as absent. An absolute path skips the lookup but not
  // the checks below.
  if (given.is_absolute()) {
    file = given;
  } else if (fs::exists(project_dir / given, ec)) {
    file = project_dir / given;
  } else {
    file = root / given;
  }
  // The guard's lexical test leaves ".." alone: the path is normalised
  // first, and an existing file must also resolve inside the workspace.
  file = file.lexically_normal();
  // With root /w and project /w/p, an existing "../../x" normalises to /x and is refused here,
  // although the joined text began with /w.
  if (!is_within_root(root, file)) return Error{kOutsideWorkspace};
  if (fs::exists(file, ec) && !resolves_inside(root, file)) return Error{kOutsideWorkspace};
  return file;
}

Result<FactDecision> decide_session_fact(CommandContext& ctx, ReviewLock& review,
                                         KnowledgeListsLock& lists, SessionLabelCache& labels,
                                         ProposalIdCache& ids, const std::string& id,
                                         const std::string& key, const std::string& decision) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  const FactCapture capture = review_capture(ctx);
  // The id cache is handed over only for a single decision; keeping all facts builds the same
  // bundle without it.
  ReviewStates states{review, lists, labels, &ids};
  // The activity's title and project come from the same read of the
  // proposal as the decision.
  MVL_ASSIGN_OR_RETURN(
      DecidedFact decided,
      decide_and_describe_fact(states, root, id, key, decision, "single", std::nullopt, capture));
  // Set only when the decision produced a file. The file field is a bare name, so the folder has
  // to be chosen again from the decision: the shared one for "share", the private one for anything
  // else.
  std::optional<std::string> target;
  if (decided.decision.file) {
    const fs::path project_dir = root / decided.project;
    const fs::path dir = decided.decision.decision == "share" ? shared_fact_dir(project_dir)
                                                              : private_fact_dir(project_dir);
    target = path_text(dir / *decided.decision.file);
  }
  append_activity(
      ctx, ActivityNote{"fact_" + decided.decision.decision, decided.statement, decided.project,
                        target, std::nullopt, make_undo("undo_session_fact", fact_args(id, key))});
  emit_curation(ctx);
  if (decided.decision.decision == "share") emit_files(ctx);
  // Moved out last, since the target, the activity and the event choice above still read it.
  return std::move(decided.decision);
}

Status undo_session_fact(CommandContext& ctx, ReviewLock& review, const std::string& id,
                         const std::string& key) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // Runs before the activity is marked, so a refused undo leaves the entry open. The result of the
  // marking is ignored: by then the decision is already gone.
  MVL_TRY(undo_fact_decision(review, root, id, key));
  (void)mark_activity_undone(ctx, "undo_session_fact", fact_args(id, key));
  emit_curation(ctx);
  // Sent whatever the decision was, because the undo reports only success and not whether a shared
  // file was involved.
  emit_files(ctx);
  return ok_status();
}

Result<BatchReceipt> keep_all_session_facts(CommandContext& ctx, ReviewLock& review,
                                            KnowledgeListsLock& lists, SessionLabelCache& labels) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  ReviewStates states{review, lists, labels};
  MVL_ASSIGN_OR_RETURN(BatchReceipt receipt, keep_all_facts(states, root, review_capture(ctx)));
  // One entry covers the whole batch and its undo removes the batch together. Three kept facts log
  // the detail "3"; with none kept there is nothing to undo and no entry, though the event still
  // goes out.
  if (receipt.count > 0) {
    append_activity(
        ctx, ActivityNote{"facts_keep_all", "", std::nullopt, std::nullopt,
                          std::to_string(receipt.count),
                          make_undo("undo_session_batch", json::Value{{"batch", receipt.batch}})});
  }
  emit_curation(ctx);
  return receipt;
}

Result<std::uint64_t> undo_session_batch(CommandContext& ctx, ReviewLock& review,
                                         const std::string& batch) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const std::uint64_t removed, undo_fact_batch(review, root, batch));
  (void)mark_activity_undone(ctx, "undo_session_batch", json::Value{{"batch", batch}});
  emit_curation(ctx);
  return removed;
}

Status drop_fact_correction(CommandContext& ctx, ReviewLock& review, const std::string& id,
                            const std::string& key, const std::string& card) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_TRY(drop_correction(review, root, id, key, card));
  // Reached only when the correction was dropped; an error returns before listeners are told to
  // reload.
  emit_curation(ctx);
  return ok_status();
}

Status decide_digest_journal(CommandContext& ctx, ReviewLock& review, HistoryLock& history,
                             const std::string& id, bool accept,
                             const std::optional<std::string>& body) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // Taken before the decision changes the proposal. Without a summary the decision still goes
  // through, but no activity is written.
  const auto summary = journal_summary(root, id);
  const std::uint64_t now = now_of(ctx);
  MVL_TRY(decide_journal(review, root, id, accept, body, now, &history));
  if (summary) {
    const std::string edited = body ? one_line(*body) : std::string();
    // An edited body gives the title, and a missing or empty one falls back to the proposed text.
    // The cut comes after that choice, so it applies to both: 250 characters become the first 200.
    const std::string title = take_chars(edited.empty() ? summary->second : edited, kTitleChars);
    std::optional<std::string> target;
    // Only acceptance points at the journal; a rejected entry has no target to open.
    if (accept) target = path_text(root / "journal.md");
    append_activity(ctx, ActivityNote{accept ? "journal_accept" : "journal_reject", title,
                                      summary->first, target, std::nullopt,
                                      make_undo("undo_digest_journal", json::Value{{"id", id}})});
  }
  emit_curation(ctx);
  if (accept) emit_files(ctx);
  return ok_status();
}

Status undo_digest_journal(CommandContext& ctx, ReviewLock& review, HistoryLock& history,
                           const std::string& id) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_TRY(undo_journal_decision(review, root, id, &history, now_of(ctx)));
  (void)mark_activity_undone(ctx, "undo_digest_journal", json::Value{{"id", id}});
  emit_curation(ctx);
  emit_files(ctx);
  return ok_status();
}

Status decide_digest_suggestion(CommandContext& ctx, ReviewLock& review, const std::string& id,
                                std::uint64_t index, bool accept) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  {
    // Held from the check to the recording, and passed to the recording call as the held lock. The
    // block ends before the activity and the events, so those run without it.
    const ReviewGuard held(review);
    // A repeated decision stops here, before a task could be added or a status written a second
    // time.
    if (suggestion_decision(root, id, index)) return Error{"suggestion_decided"};
    std::optional<Applied> applied;
    if (accept) {
      MVL_ASSIGN_OR_RETURN(const auto found, digest_suggestion(root, id, index));
      // Applied before it is recorded: if the change fails, the suggestion remains undecided and
      // can be tried again.
      MVL_ASSIGN_OR_RETURN(applied, apply_suggestion(ctx, root, found.first, found.second));
    }
    MVL_TRY(decide_suggestion(held, root, id, index, accept, now_of(ctx), applied));
  }
  // Read again because a rejection never loaded it and the accepted copy ended with the block. If
  // it cannot be found now, only the activity is skipped; the decision stands.
  if (Result<std::pair<std::string, StatusSuggestion>> found = digest_suggestion(root, id, index);
      found.ok()) {
    const auto& [project, s] = found.value();
    const bool task = s.kind == "task_add" || s.kind == "task_done";
    // The detail names the kind, and for a status also the new value: "task_done" stays as it is,
    // while "file_status" with the suggestion "done" becomes "file_status:done".
    append_activity(
        ctx, ActivityNote{accept ? "suggestion_accept" : "suggestion_reject", s.path, project,
                          suggestion_target(root, project, s),
                          task ? s.kind : s.kind + ":" + s.suggested,
                          make_undo("undo_digest_suggestion", suggestion_args(id, index))});
  }
  emit_curation(ctx);
  if (accept) emit_files(ctx);
  return ok_status();
}

Status undo_digest_suggestion(CommandContext& ctx, ReviewLock& review, const std::string& id,
                              std::uint64_t index) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  {
    const ReviewGuard held(review);
    // A rejected suggestion changed nothing in the workspace, so its undo skips this part and only
    // clears the decision.
    if (suggestion_decision(root, id, index) == "accepted") {
      MVL_ASSIGN_OR_RETURN(const auto found, digest_suggestion(root, id, index));
      const std::optional<Applied> applied = suggestion_applied(root, id, index);
      // Without the record of what was changed there is nothing to revert by, so the undo is
      // refused and the decision kept.
      if (!applied) return Error{"undo_where_seen"};
      // Must come before the decision is cleared. If the revert fails, for instance because the
      // task line has changed, the suggestion still counts as accepted and keeps its record.
      MVL_TRY(revert_suggestion(ctx, root, found.first, found.second, *applied));
      emit_files(ctx);
    }
    MVL_TRY(clear_suggestion_decision(held, root, id, index));
  }
  (void)mark_activity_undone(ctx, "undo_digest_suggestion", suggestion_args(id, index));
  emit_curation(ctx);
  return ok_status();
}

Status reject_digest_proposal(CommandContext& ctx, const std::string& id) {
  // Uses the configured root without requiring the folder to exist, and the command reports
  // success in either case.
  delete_digest_proposal(configured_root(ctx), id);
  emit_curation(ctx);
  return ok_status();
}

std::vector<DigestProposal> list_digest_proposals_command(CommandContext& ctx) {
  return list_digest_proposals(configured_root(ctx));
}

Result<std::vector<DigestProposalView>> session_review(CommandContext& ctx, ReviewLock& review) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  return build_session_review(review, root, now_of(ctx));
}

// Takes no review lock, unlike session_review, which gets it for its pruning; use this one where
// the listing must not wait for a decision in progress.
Result<std::vector<DigestProposalView>> session_review_peek(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  return peek_session_review(root, now_of(ctx));
}

// The states and arguments are listed in the order of each function's parameters after the
// context. The undo names must equal those given to make_undo above, or logged activities would
// point at commands that do not exist.
void register_review_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  using Index = std::uint64_t;
  table.add("decide_session_fact", K::sync, decide_session_fact, state<ReviewLock>("review"),
            state<KnowledgeListsLock>("lists"), state<SessionLabelCache>("labels"),
            state<ProposalIdCache>("proposal ids"), arg<Text>("id"), arg<Text>("key"),
            arg<Text>("decision"));
  table.add("undo_session_fact", K::sync, undo_session_fact, state<ReviewLock>("review"),
            arg<Text>("id"), arg<Text>("key"));
  table.add("keep_all_session_facts", K::sync, keep_all_session_facts, state<ReviewLock>("review"),
            state<KnowledgeListsLock>("lists"), state<SessionLabelCache>("labels"));
  table.add("undo_session_batch", K::sync, undo_session_batch, state<ReviewLock>("review"),
            arg<Text>("batch"));
  table.add("drop_fact_correction", K::sync, drop_fact_correction, state<ReviewLock>("review"),
            arg<Text>("id"), arg<Text>("key"), arg<Text>("card"));
  // The body is optional: without it the entry is decided with its proposed text.
  table.add("decide_digest_journal", K::sync, decide_digest_journal, state<ReviewLock>("review"),
            state<HistoryLock>("history"), arg<Text>("id"), arg<bool>("accept"),
            arg<std::optional<Text>>("body"));
  table.add("undo_digest_journal", K::sync, undo_digest_journal, state<ReviewLock>("review"),
            state<HistoryLock>("history"), arg<Text>("id"));
  table.add("decide_digest_suggestion", K::sync, decide_digest_suggestion,
            state<ReviewLock>("review"), arg<Text>("id"), arg<Index>("index"), arg<bool>("accept"));
  table.add("undo_digest_suggestion", K::sync, undo_digest_suggestion, state<ReviewLock>("review"),
            arg<Text>("id"), arg<Index>("index"));
  table.add("reject_digest_proposal", K::sync, reject_digest_proposal, arg<Text>("id"));
  // The three listings are registered as async, while the commands that decide or undo are sync.
  table.add("list_digest_proposals", K::async, list_digest_proposals_command);
  table.add("session_review", K::async, session_review, state<ReviewLock>("review"));
  table.add("session_review_peek", K::async, session_review_peek);
}

}  // namespace mvl
