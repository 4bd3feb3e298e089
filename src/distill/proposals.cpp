#include "distill/proposals.h"

#include <algorithm>
#include <system_error>

#include "app/event_names.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "distill/condense.h"
#include "distill/journal.h"
#include "documents/activity.h"
#include "documents/history.h"
#include "documents/inbox.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoWorkspaceText = "Brak wybranego workspace";

std::string io_error(const std::error_code& ec) { return os_error_text(ec.value()); }

bool blank(std::string_view text) { return trim_whitespace(text).empty(); }

std::string today(std::optional<std::uint64_t> now) {
  return local_date(static_cast<std::int64_t>(now.value_or(0))).value_or("1970-01-01");
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Undo memory_undo(const std::string& sid) {
  return Undo{"undo_memory_proposal", json::Value{{"sessionId", sid}}};
}

std::optional<Resolved> read_resolved(const fs::path& path) {
  Result<std::string> text = read_file_text(path);
  if (!text.ok()) return std::nullopt;
  Result<Resolved> record = json::read_text<Resolved>(*text);
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

// The valid proposals of the pending folder in listing order, each with
// the session id its file is named by.
std::vector<JournalProposal> pending_proposals(const fs::path& root) {
  std::vector<JournalProposal> out;
  std::error_code ec;
  fs::directory_iterator it(pending_proposals_dir(root), ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    const fs::path& path = entry.path();
    if (path.extension() != ".json") continue;
    Result<std::string> text = read_file_text(path);
    if (!text.ok()) continue;
    Result<JournalProposal> proposal = json::read_text<JournalProposal>(*text);
    if (!proposal.ok()) continue;
    proposal->session_id = path.stem().string();
    out.push_back(std::move(proposal).value());
  }
  return out;
}

Status write_journal(const fs::path& root, std::string_view text) {
  return write_atomic_via(root / ".journal.md.tmp", journal_path(root), text, TempAccess::shared,
                          TempOnFailure::keep);
}

}  // namespace

fs::path resolved_dir(const fs::path& root) { return memory_dir(root) / "resolved"; }
fs::path resolved_record_path(const fs::path& root, std::string_view sid) {
  return resolved_dir(root) / fmt::format("{}.json", sid);
}
fs::path journal_path(const fs::path& root) { return root / "journal.md"; }

Status save_resolved_record(const fs::path& root, std::string_view sid, const Resolved& record) {
  std::error_code ec;
  fs::create_directories(resolved_dir(root), ec);
  if (ec) return Error{io_error(ec)};
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_compact(record));
  return write_atomic_via(resolved_dir(root) / fmt::format(".{}.json.tmp", sid),
                          resolved_record_path(root, sid), text, TempAccess::shared,
                          TempOnFailure::remove);
}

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
  out += std::string("status: ") + (p.status == "in-progress" ? "in-progress" : "completed") + "\n";
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"decisions", &p.decisions}, {"artifacts", &p.artifacts}};
  for (const auto& [key, list] : lists) {
    const std::vector<std::string> items = non_blank_strings(*list);
    if (items.empty()) continue;
    out += std::string(key) + ":\n";
    for (const std::string& item : items) {
      std::string clipped = clip_text(item, 500);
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

std::size_t count_pending_proposals(const fs::path& root) { return pending_proposals(root).size(); }

std::vector<JournalProposal> list_memory_proposals(CommandContext& ctx) {
  const fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return {};
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  std::error_code ec;
  if (now) {
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(resolved_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
      const std::optional<Resolved> record = read_resolved(it->path());
      const std::uint64_t age = record && record->at < *now ? *now - record->at : 0;
      if (!record || age > kResolvedKeepSecs) stale.push_back(it->path());
    }
    for (const fs::path& path : stale) fs::remove(path, ec);
  }
  std::vector<JournalProposal> proposals = pending_proposals(root);
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const JournalProposal& a, const JournalProposal& b) { return a.created_at > b.created_at; });
  return proposals;
}

Result<std::string> apply_memory_proposal(CommandContext& ctx, HistoryLock& lock,
                                          const std::string& sid, JournalProposal decision) {
  if (!looks_like_session_id(sid)) return Error{kBadProposalSessionId};
  const fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return Error{kNoWorkspaceText};
  const fs::path pending = pending_proposal_path(root, sid);
  if (!is_file(pending)) return Error{"proposal_gone"};
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  decision.session_id = sid;
  if (blank(decision.date)) decision.date = today(now);
  const std::string entry = journal_entry(decision, decision.date);

  const fs::path journal = journal_path(root);
  std::optional<std::string> before;
  std::string text;
  if (exists_at(journal)) {
    // Only a missing journal starts from the template: one that cannot be
    // read as text is never replaced.
    MVL_ASSIGN_OR_RETURN(text, read_file_text(journal));
    before = text;
  } else {
    std::string name = file_name_lossy(root);
    text = journal_template(name.empty() ? default_project_label() : name);
  }
  std::optional<JournalProposal> kept = read_pending_proposal(root, sid);
  if (kept) kept->session_id = sid;

  // The same proposal accepted before, its pending file left behind by a
  // failed delete, with the journal as that acceptance wrote it: the entry
  // already stands.
  const std::optional<Resolved> earlier = read_resolved(resolved_record_path(root, sid));
  const bool already = earlier && earlier->decision == "accepted" && kept && earlier->proposal == *kept &&
                       before && earlier->after_hash == text_hash16(*before);
  if (!already) {
    const std::string updated = journal_insert_offset(text, entry);
    {
      std::lock_guard hold(lock.mutex);
      (void)record_file_version(root, journal, now);
      MVL_TRY(write_journal(root, updated));
      (void)record_file_version(root, journal, now);
    }
    Resolved record{kept.value_or(decision), "accepted", entry, before, text_hash16(updated), now.value_or(0)};
    (void)save_resolved_record(root, sid, record);
  }
  std::error_code ec;
  fs::remove(pending, ec);
  if (ec) return Error{io_error(ec)};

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

Status reject_memory_proposal(CommandContext& ctx, const std::string& sid) {
  if (!looks_like_session_id(sid)) return Error{kBadProposalSessionId};
  const fs::path root = ctx.config.load().workspace_root;
  if (is_folder_path(root)) {
    if (std::optional<JournalProposal> proposal = read_pending_proposal(root, sid)) {
      proposal->session_id = sid;
      ActivityNote note;
      note.kind = "memory_reject";
      note.title = proposal->title;
      note.project = proposal->project;
      note.undo = memory_undo(sid);
      append_activity(ctx, std::move(note));
      Resolved record{*proposal, "rejected", std::nullopt, std::nullopt, std::nullopt,
                      ctx.clock.unix_secs().value_or(0)};
      (void)save_resolved_record(root, sid, record);
    }
    const fs::path pending = pending_proposal_path(root, sid);
    if (is_file(pending)) {
      std::error_code ec;
      fs::remove(pending, ec);
      if (ec) return Error{io_error(ec)};
    }
  }
  events::emit(ctx.events, events::kMemoryProposalsChanged);
  return {};
}

Status undo_memory_proposal(CommandContext& ctx, HistoryLock& lock, const std::string& sid) {
  const fs::path root = ctx.config.load().workspace_root;
  if (!looks_like_session_id(sid)) return Error{kBadProposalSessionId};
  if (!is_folder_path(root)) return Error{"decision_final"};
  const fs::path record_path = resolved_record_path(root, sid);
  std::optional<Resolved> record = read_resolved(record_path);
  if (!record) return Error{"decision_final"};
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  const fs::path journal = journal_path(root);
  {
    std::lock_guard hold(lock.mutex);
    const bool accepted = record->decision == "accepted";
    std::optional<std::string> restored;
    if (accepted) {
      if (!record->entry || !record->after_hash) return Error{"nothing_to_undo"};
      std::optional<std::string> current;
      if (Result<std::string> text = read_file_text(journal); text.ok()) current = std::move(text).value();
      MVL_ASSIGN_OR_RETURN(restored,
                           remove_journal_entry(record->before, *record->after_hash, current, *record->entry));
    }
    const fs::path pending = pending_proposal_path(root, sid);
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
      if (!restored) {
        std::error_code ec;
        fs::remove(journal, ec);
        if (ec) written = Error{io_error(ec)};
      } else {
        written = write_journal(root, *restored);
      }
      if (!written.ok()) {
        if (wrote_pending) {
          std::error_code ec;
          fs::remove(pending, ec);
        }
        return written;
      }
      (void)record_file_version(root, journal, now);
    }
    std::error_code ec;
    fs::remove(record_path, ec);
    if (ec) return Error{io_error(ec)};
  }
  (void)mark_activity_undone(ctx, "undo_memory_proposal", json::Value{{"sessionId", sid}});
  events::emit(ctx.events, events::kMemoryProposalsChanged);
  events::emit(ctx.events, events::kFilesChanged);
  return {};
}

}  // namespace mvl
