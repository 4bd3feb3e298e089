/*
 * Turns a pending proposal file into a decision: accepting renders it as a Markdown entry and
 * merges that into the journal, rejecting drops it, and both can leave a Resolved record from
 * which undo rebuilds the pending file. The state lives in files: one in the pending folder waits
 * for a decision, one in the resolved folder can still be undone. Accept, reject and undo take the
 * ProjectFileLock before they look at a proposal; accept and undo then take HistoryLock, in that
 * order, around the journal write. The file a retry needs is deleted after the other files are
 * written: the pending file on accept and reject, the record on undo.
 */
#include "distill/proposals.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/event_names.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "distill/condense.h"
#include "distill/journal.h"
#include "documents/activity.h"
#include "documents/history.h"
#include "documents/inbox.h"
#include "files/edit.h"
#include "files/root.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoWorkspaceText = "Brak wybranego workspace";

bool blank(std::string_view text) { return trim_whitespace(text).empty(); }

// A missing clock value counts as second 0, so it gives the local date of the epoch; the fixed
// text is used when local_date itself has no answer.
std::string today(std::optional<std::uint64_t> now) {
  return local_date(static_cast<std::int64_t>(now.value_or(0))).value_or("1970-01-01");
}

// Looks at the name itself without following a link, so a dangling link counts as present. A
// lookup that fails for another reason than not-found counts as present too, which keeps undo from
// writing over something it could not examine.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Follows links, and a failed lookup answers false, so callers treat it like a missing file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// undo_memory_proposal marks the activity as undone with this same command name and argument, so
// the two places must change together.
Undo memory_undo(const std::string& sid) {
  return Undo{"undo_memory_proposal", json::Value{{"sessionId", sid}}};
}

// A missing, unreadable or unparsable file gives the same empty result. Listing therefore prunes a
// damaged record, and undo treats its decision as final.
std::optional<Resolved> read_resolved(const fs::path& root, const fs::path& path) {
  Result<std::string> text = files::read_text(root, path, kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return std::nullopt;
  Result<Resolved> record = json::read_text<Resolved>(*text);
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

// The valid proposals of the pending folder in listing order, each with
// the session id its file is named by.
std::vector<JournalProposal> pending_proposals(const fs::path& root) {
  std::vector<JournalProposal> out;
  const fs::path folder = pending_proposals_dir(root);
  Result<std::vector<files::Entry>> entries = files::list_folder(root, folder, files::Links::none);
  if (!entries.ok()) return out;
  for (const files::Entry& entry : *entries) {
    if (!entry.is_plain_file()) continue;
    const fs::path path = folder / entry.name;
    if (path.extension() != ".json") continue;
    Result<std::string> text = files::read_text(root, path, kMaxTextFileBytes, files::Links::none);
    if (!text.ok()) continue;
    Result<JournalProposal> proposal = json::read_text<JournalProposal>(*text);
    if (!proposal.ok()) continue;
    // The file name wins over the id inside the JSON: `abc.json` gives "abc", so a copied or
    // edited file cannot speak for another session.
    proposal->session_id = path.stem().string();
    out.push_back(std::move(proposal).value());
  }
  return out;
}

Status write_journal(const fs::path& root, std::string_view text) {
  return files::write_file(root, journal_path(root), text);
}

// Removes a file beneath the workspace; one already gone is no error.
Status remove_if_there(const fs::path& root, const fs::path& path) {
  Status removed = files::remove_file(root, path);
  if (!removed.ok() && removed.code() == ErrorCode::not_found) return {};
  return removed;
}

// Whether the memory folder's files can be written beneath the workspace:
// a memory folder (or state folder) that is a link, or no folder, is
// refused before the first write of a decision, never after it.
Status check_memory_folder(const fs::path& root) {
  // The parent comes first, since a link there would redirect the memory folder beneath it. A
  // missing folder ends the check with success: nothing can lie below it, and save_resolved_record
  // makes the folders it needs.
  for (const fs::path& folder : {memory_dir(root).parent_path(), memory_dir(root)}) {
    Result<files::FileStat> st = files::stat_file(root, folder, files::Links::none);
    if (!st.ok()) {
      if (st.code() == ErrorCode::not_found) return ok_status();
      return st.error_record();
    }
    if (st->kind == files::Kind::link) return Error{files::kLinkRefused, ErrorCode::link_refused};
    if (st->kind != files::Kind::folder) return os_error(ENOTDIR);
  }
  return ok_status();
}

}  // namespace

fs::path resolved_dir(const fs::path& root) { return memory_dir(root) / "resolved"; }
fs::path resolved_record_path(const fs::path& root, std::string_view sid) {
  return resolved_dir(root) / fmt::format("{}.json", sid);
}
fs::path journal_path(const fs::path& root) { return root / "journal.md"; }

Status save_resolved_record(const fs::path& root, std::string_view sid, const Resolved& record) {
  MVL_TRY(files::make_folders(root, resolved_dir(root)));
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_compact(record));
  return files::write_file(root, resolved_record_path(root, sid), text,
                           files::WriteOptions::no_links());
}

// The result is put unquoted into the `topics: [a, b]` list, where a comma would split one topic
// in two and a bracket or quote would break the list. They become spaces, so `api,core` turns into
// `api core`. Clipping runs first, so the limit of 60 applies to the raw text.
std::string yaml_list_item(std::string_view text) {
  std::string item = clip_text(text, 60);
  for (char& c : item) {
    if (c == '"' || c == ',' || c == '[' || c == ']') c = ' ';
  }
  return collapse_whitespace(item);
}

std::vector<std::string> clean_topics(const std::vector<std::string>& topics) {
  std::vector<std::string> out;
  for (const std::string& topic : topics) {
    // A topic that cleans down to nothing is dropped, so the list has no empty slot such as `[a, ,
    // b]`.
    if (std::string item = yaml_list_item(topic); !item.empty()) out.push_back(std::move(item));
  }
  return out;
}

std::vector<std::string> non_blank_strings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    if (!blank(item)) out.push_back(item);
  }
  return out;
}

// A line holding just `---` would read as the fence around an entry's header, so it becomes a
// dash, also when indented. Line ends become "\n": "a\r\n---\r\nb" gives "a\n—\nb". The last piece
// has no line feed after it and keeps a trailing "\r" if there is one.
std::string lines_without_rules(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (pos != 0) out.push_back('\n');
    if (trim_whitespace(line) == "---") {
      out.append("—");
    } else {
      out.append(line);
    }
    if (last) break;
    pos = end + 1;
  }
  return out;
}

// The same proposal and date give the same bytes, without any clock or random part. Acceptance
// depends on this: it searches the journal for the exact entry to see whether an earlier run
// already wrote it.
std::string journal_entry(const JournalProposal& p, std::string_view today_date) {
  std::string out = "---\n";
  out += "date: " + clip_text(blank(p.date) ? today_date : std::string_view(p.date), 20) + "\n";
  if (p.project && !blank(*p.project)) out += "project: " + clip_text(*p.project, 120) + "\n";
  out += "topics: [";
  const std::vector<std::string> topics = clean_topics(p.topics);
  for (std::size_t i = 0; i < topics.size(); ++i) {
    if (i > 0) out += ", ";
    out += topics[i];
  }
  out += "]\n";
  // Any status other than "in-progress", an empty or unknown one included, is written as
  // "completed".
  out += std::string("status: ") + (p.status == "in-progress" ? "in-progress" : "completed") + "\n";
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"decisions", &p.decisions}, {"artifacts", &p.artifacts}};
  for (const auto& [key, list] : lists) {
    const std::vector<std::string> items = non_blank_strings(*list);
    // An empty list leaves out its key altogether, while `topics` is written even when it has no
    // items.
    if (items.empty()) continue;
    out += std::string(key) + ":\n";
    for (const std::string& item : items) {
      std::string clipped = clip_text(item, 500);
      // The item stands between double quotes, so its own are turned into single ones: `use "fast"
      // mode` becomes `use 'fast' mode`.
      std::replace(clipped.begin(), clipped.end(), '"', '\'');
      out += "  - \"" + clipped + "\"\n";
    }
  }
  out += "---\n";
  std::string title = clip_text(p.title, 120);
  out += "### Session: " + (title.empty() ? std::string("Sesja") : title) + "\n";
  out += lines_without_rules(trim_whitespace(p.body)) + "\n";
  return out;
}

// Reads and parses the pending files on each call, so broken ones are left out and the number
// agrees with the list.
std::size_t count_pending_proposals(const fs::path& root) { return pending_proposals(root).size(); }

std::vector<JournalProposal> list_memory_proposals(CommandContext& ctx) {
  const fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return {};
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  std::error_code ec;
  // Without a clock no age can be told, so nothing is pruned, not even unreadable records.
  if (now) {
    std::vector<fs::path> stale;
    const fs::path folder = resolved_dir(root);
    if (auto entries = files::list_folder(root, folder, files::Links::none); entries.ok()) {
      for (const files::Entry& entry : *entries) {
        if (entry.is_folder()) continue;
        const std::optional<Resolved> record = read_resolved(root, folder / entry.name);
        // The subtraction is unsigned, so a record dated in the future gets age 0 and stays
        // instead of wrapping to a huge age. With now = 100000, a record at 13600 has age 86400
        // and stays; one at 13599 has age 86401 and goes.
        const std::uint64_t age = record && record->at < *now ? *now - record->at : 0;
        if (!record || age > kResolvedKeepSecs) stale.push_back(folder / entry.name);
      }
    }
    for (const fs::path& path : stale) (void)files::remove_file(root, path);
  }
  std::vector<JournalProposal> proposals = pending_proposals(root);
  // The sort is stable: proposals created in the same second keep their listing order.
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const JournalProposal& a, const JournalProposal& b) {
                     return a.created_at > b.created_at;
                   });
  return proposals;
}

// `decision` carries the user's edits, but its session id and date are overwritten here. A failure
// before the journal write leaves the pending file in place, so the acceptance can be tried again.
Result<std::string> apply_memory_proposal(CommandContext& ctx, HistoryLock& lock,
                                          const std::string& sid, JournalProposal decision) {
  if (!looks_like_session_id(sid)) return Error{kBadProposalSessionId};
  const fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return Error{kNoWorkspaceText};
  const fs::path journal = journal_path(root);
  // The decisions of one workspace are taken one at a time across
  // processes: the same proposal accepted by several at once adds one entry.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_TRY(check_memory_folder(root));
  const fs::path pending = pending_proposal_path(root, sid);
  if (!is_file(pending)) {
    // No pending file means the proposal was decided or is gone. If the record says accepted, this
    // call answers with the journal path like the first one did and writes nothing; a rejected one
    // answers "proposal_gone".
    const std::optional<Resolved> done = read_resolved(root, resolved_record_path(root, sid));
    if (done && done->decision == "accepted") return path_text(journal);  // accepted already
    return Error{"proposal_gone"};
  }
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  decision.session_id = sid;
  // The proposal as it was saved, before the user's edits. It goes into the record, so undo brings
  // back the original; if it cannot be read, the edited decision takes its place.
  std::optional<JournalProposal> kept = read_pending_proposal(root, sid);
  if (kept) kept->session_id = sid;
  // The entry's date is the local date of the proposal's creation, never a
  // date sent with the decision.
  const std::uint64_t created = kept ? kept->created_at : 0;
  decision.date = created > 0 ? today(created) : today(now);
  // Built once, before the loop, so that each attempt looks for and inserts the same text.
  const std::string entry = journal_entry(decision, decision.date);
  const std::optional<Resolved> earlier = read_resolved(root, resolved_record_path(root, sid));

  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
  bool written = false;
  // An attempt is used up when the journal changed between its two reads. After five such attempts
  // the call fails with the pending file still there.
  for (int attempt = 0; attempt < 5 && !written; ++attempt) {
    // Only a missing journal starts from the template: one that cannot be
    // read as text is never replaced.
    MVL_ASSIGN_OR_RETURN(const files::Snapshot read, files::read_snapshot(held, "journal.md"));
    std::optional<std::string> before = read.text;
    if (before && !unicode::is_valid_utf8(*before))
      return Error{std::string(kInvalidUtf8StreamText)};
    std::string text = before ? *before : std::string();
    if (!before) {
      std::string name = file_name_lossy(root);
      text = journal_template(name.empty() ? default_project_label() : name);
    }
    // The entry stands already: this acceptance ran before and was cut
    // short after writing the journal (killed, or its pending file not
    // deleted).
    if (before && before->find(entry) != std::string::npos) {
      // An accepted record from the earlier run is kept, because it may hold the journal text from
      // before the entry. Otherwise a new one is made without that text, which is no longer at
      // hand, and with the hash of the journal as it stands.
      if (!earlier || earlier->decision != "accepted") {
        Resolved record{kept.value_or(decision), "accepted",     entry, std::nullopt,
                        text_hash16(*before),    now.value_or(0)};
        (void)save_resolved_record(root, sid, record);
      }
      written = true;
      break;
    }
    // Despite its name the result is the whole new journal text with the entry in it, not an
    // offset; it is what gets written below.
    const std::string updated = journal_insert_offset(text, entry);
    {
      std::lock_guard hold(lock.mutex);
      (void)record_file_version(root, journal, now);
      // An agent may have changed the journal without any lock since it
      // was read: then it is read and the entry inserted again.
      MVL_ASSIGN_OR_RETURN(const files::Snapshot again, files::read_snapshot(held, "journal.md"));
      // `continue` also releases HistoryLock, so others can use it before the next attempt reads
      // the journal afresh.
      if (again.fingerprint != read.fingerprint) continue;
      MVL_TRY(held.write("journal.md", updated, files::WriteOptions::no_links()));
      (void)record_file_version(root, journal, now);
    }
    // `before` is empty when there was no journal, and the hash is that of the text just written;
    // undo compares against both. A failed save is ignored: the entry stays accepted, but cannot
    // be undone.
    Resolved record{kept.value_or(decision), "accepted",     entry, before,
                    text_hash16(updated),    now.value_or(0)};
    (void)save_resolved_record(root, sid, record);
    written = true;
  }
  if (!written) return Error{files::kFileChangedDuringEdit};
  // Comes after the journal and the record. If the run stops before this, the pending file remains
  // and a repeat with the same entry finds it in the journal.
  MVL_TRY(remove_if_there(root, pending));

  ActivityNote note;
  note.kind = "memory_accept";
  note.title = decision.title;
  note.project = decision.project;
  note.target = path_text(journal);
  note.undo = memory_undo(sid);
  append_activity(ctx, std::move(note));
  events::emit(ctx.events, events::kMemoryProposalsChanged);
  return path_text(journal);
}

// Needs no HistoryLock, since the journal is not touched. Rejecting a proposal that is already
// gone, or without a workspace folder, succeeds and still sends the event.
Status reject_memory_proposal(CommandContext& ctx, const std::string& sid) {
  if (!looks_like_session_id(sid)) return Error{kBadProposalSessionId};
  const fs::path root = ctx.config.load().workspace_root;
  if (is_folder_path(root)) {
    MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                         files::ProjectFileLock::acquire(root));
    MVL_TRY(check_memory_folder(root));
    // A pending file that cannot be read as a proposal gets no note and no record, yet is still
    // deleted below, so that rejection cannot be undone.
    if (std::optional<JournalProposal> proposal = read_pending_proposal(root, sid)) {
      proposal->session_id = sid;
      ActivityNote note;
      note.kind = "memory_reject";
      note.title = proposal->title;
      note.project = proposal->project;
      note.undo = memory_undo(sid);
      append_activity(ctx, std::move(note));
      // Entry, earlier text and hash stay empty: undoing a rejection just restores the pending
      // file.
      Resolved record{*proposal,    "rejected",   std::nullopt,
                      std::nullopt, std::nullopt, ctx.clock.unix_secs().value_or(0)};
      (void)save_resolved_record(root, sid, record);
    }
    const fs::path pending = pending_proposal_path(root, sid);
    if (is_file(pending)) MVL_TRY(remove_if_there(root, pending));
  }
  events::emit(ctx.events, events::kMemoryProposalsChanged);
  return {};
}

// Works out the restored journal before writing anything, so a refusal changes no file. Then it
// restores the pending file, writes the journal and deletes the record; a second undo finds no
// record and answers "decision_final".
Status undo_memory_proposal(CommandContext& ctx, HistoryLock& lock, const std::string& sid) {
  const fs::path root = ctx.config.load().workspace_root;
  if (!looks_like_session_id(sid)) return Error{kBadProposalSessionId};
  if (!is_folder_path(root)) return Error{"decision_final"};
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_TRY(check_memory_folder(root));
  const fs::path record_path = resolved_record_path(root, sid);
  std::optional<Resolved> record = read_resolved(root, record_path);
  if (!record) return Error{"decision_final"};
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  const fs::path journal = journal_path(root);
  {
    std::lock_guard hold(lock.mutex);
    const bool accepted = record->decision == "accepted";
    std::optional<std::string> restored;
    if (accepted) {
      if (!record->entry || !record->after_hash) return Error{"nothing_to_undo"};
      // Stays empty when the journal is missing or unreadable; remove_journal_entry decides what
      // that means.
      std::optional<std::string> current;
      if (Result<std::string> text = files::read_text(root, journal); text.ok())
        current = std::move(text).value();
      MVL_ASSIGN_OR_RETURN(restored, remove_journal_entry(record->before, *record->after_hash,
                                                          current, *record->entry));
    }
    const fs::path pending = pending_proposal_path(root, sid);
    // Remembers whether this call made the pending file, so that a failed journal write removes
    // that one and not a file that was there before.
    bool wrote_pending = false;
    if (!exists_at(pending)) {
      JournalProposal proposal = record->proposal;
      proposal.session_id = sid;
      MVL_TRY(save_pending_proposal(root, proposal));
      wrote_pending = true;
    }
    if (accepted) {
      (void)record_file_version(root, journal, now);
      Status written;
      // No restored text means that the journal should not exist, as when the acceptance created
      // it, so the file is deleted rather than written empty.
      if (!restored) {
        written = remove_if_there(root, journal);
      } else {
        written = write_journal(root, *restored);
      }
      if (!written.ok()) {
        if (wrote_pending) (void)remove_if_there(root, pending);
        return written;
      }
      (void)record_file_version(root, journal, now);
    }
    // Deleted last, so that a failure up to here leaves the record for another undo.
    MVL_TRY(remove_if_there(root, record_path));
  }
  (void)mark_activity_undone(ctx, "undo_memory_proposal", json::Value{{"sessionId", sid}});
  events::emit(ctx.events, events::kMemoryProposalsChanged);
  events::emit(ctx.events, events::kFilesChanged);
  return {};
}

}  // namespace mvl
