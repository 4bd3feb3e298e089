/*
 * Serves the margin beside a document: it tells which project the document belongs to, suggests
 * related knowledge, and turns passages into tasks or facts. Most commands first resolve the
 * document to its project folder, the one holding a _project.md, and stop if there is none. Adding
 * a task or saving a fact writes the file, logs an activity with the arguments of its undo
 * command, and then emits the files-changed event. The undo commands rebuild the same arguments to
 * close that entry, so the keys on both sides must stay equal.
 */
#include "commands/documents/margin.h"

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/unicode.h"
#include "documents/activity.h"
#include "files/edit.h"
#include "files/root.h"
#include "knowledge/candidates.h"
#include "portal/identity.h"
#include "workspace/convention.h"
#include "workspace/document_head.h"
#include "workspace/front_matter_edit.h"
#include "workspace/guard.h"
#include "workspace/listing.h"
#include "workspace/paths.h"
#include "workspace/tasks.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Made by resolve_doc_project, which has checked that the document and the project folder lie
// within the root.
struct DocProject {
  fs::path root;
  fs::path dir;         // the project folder
  std::string project;  // relative to the root
  fs::path path;        // the document
};

// The folder found counts as a project only if it holds _project.md as a regular file. The error
// code overload does not throw, so a file that cannot be examined means no project.
std::optional<fs::path> doc_project_dir(const fs::path& root, const fs::path& path) {
  const fs::path dir = find_project_root(path, root);
  std::error_code ec;
  if (!fs::is_regular_file(dir / "_project.md", ec)) return std::nullopt;
  return dir;
}

Result<DocProject> resolve_doc_project(CommandContext& ctx, const std::string& file) {
  MVL_ASSIGN_OR_RETURN(auto resolved, resolve_in_workspace(ctx, file));
  const auto& [root, path] = resolved;
  const std::optional<fs::path> dir = doc_project_dir(root, path);
  if (!dir) return Error{"file_outside_project"};
  // The folder is derived from the document's path by a search, so it is tested against the root
  // in its own right.
  if (!is_within_root(root, *dir)) return Error{"outside_workspace", ErrorCode::outside_workspace};
  return DocProject{root, *dir, relative_slash_path(*dir, root), path};
}

// Splits into lines without their endings, "\r\n" included: "a\r\nb\n" gives "a" and "b". Empty
// text gives one empty line. The kind of ending is not kept, nor whether the last line had one, so
// a caller that joins the lines again must look at the original text for that.
std::vector<std::string> split_lf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A final newline makes the loop add an empty piece after it, which is no line of the text.
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  return lines;
}

std::string today_text(CommandContext& ctx) { return format_day(local_day(ctx.clock.unix_secs())); }

}  // namespace

// Accepts a bare Markdown file name and refuses separators and a leading dot, so the result cannot
// climb out of the folder it is joined to. "a.md" with "share" gives "knowledge/a.md"; with any
// other decision it gives ".mervoline/knowledge/a.md".
Result<std::string> fact_rel_path(std::string_view name, std::string_view decision) {
  if (name.find('/') != name.npos || name.find('\\') != name.npos || name.starts_with('.') ||
      name.size() <= 2 || !name.ends_with(".md"))
    return Error{"bad_fact_file"};
  return (decision == "share" ? "knowledge/" : ".mervoline/knowledge/") + std::string(name);
}

// Keeps 16 hex digits, that is 64 bits, of the hash. Receipts hold this short form, so changing
// the length would make earlier receipts fail the comparison in undo_doc_fact.
std::string fact_content_hash(std::string_view bytes) { return blake3_hex(bytes).substr(0, 16); }

// A document outside any project is no error here: the answer then holds just its path relative to
// the root. Within a project the path is relative to the project folder instead.
Result<MarginContext> margin_context(CommandContext& ctx, const std::string& file) {
  MVL_ASSIGN_OR_RETURN(auto resolved, resolve_in_workspace(ctx, file));
  const auto& [root, path] = resolved;
  MarginContext out;
  const std::optional<fs::path> dir = doc_project_dir(root, path);
  if (!dir) {
    out.relPath = relative_slash_path(path, root);
    return out;
  }
  // Sharing is read from the head of _project.md. If that cannot be read or parsed, the flag keeps
  // its default.
  if (auto head = read_file_head(*dir, *dir / "_project.md")) {
    if (auto fm = parse_front_matter(*head)) {
      const auto it = fm->scalars.find("sharing");
      out.shared = it != fm->scalars.end() && it->second == "team";
    }
  }
  out.project = relative_slash_path(*dir, root);
  out.projectDir = unicode::lossy_utf8(dir->native());
  out.relPath = relative_slash_path(path, *dir);
  std::error_code ec;
  out.hasTasks = fs::is_regular_file(*dir / "TASKS.md", ec);
  return out;
}

// Puts the task into the first column that is not a done column and reports the line where it
// landed. The board is changed through files::edit, whose callback chooses the column, refuses a
// duplicate and finds the line number, all from the same text.
Result<DocTaskReceipt> add_doc_task(CommandContext& ctx, const std::string& file,
                                    const std::string& text) {
  MVL_ASSIGN_OR_RETURN(const DocProject doc, resolve_doc_project(ctx, file));
  const fs::path tasks = doc.dir / "TASKS.md";
  // This read only tests that the board is there, before the text is judged; its content is
  // dropped, since the edit below gets the board anew.
  if (!files::read_text(doc.root, tasks).ok()) return Error{"no_tasks_file"};
  // A task is one line of the board; a line break left in the text would split it into several.
  const std::string task = one_line(text);
  if (task.empty()) return Error{"empty_task"};
  const std::string line = "- [ ] " + task;
  // Both are filled in by the callback below and read after the edit has succeeded.
  std::optional<std::string> column;
  std::size_t at = 0;
  // Under the project's lock across processes, written only as read.
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(doc.dir));
  files::EditOptions options;
  options.project = doc.dir;
  MVL_TRY(files::edit(
      held, "TASKS.md",
      [&](const std::optional<std::string>& board) -> Result<std::optional<std::string>> {
        if (!board) return Error{"no_tasks_file"};
        // Cleared at the start so that each run of the callback depends only on the board it is
        // given.
        column.reset();
        for (const TaskColumn& c : parse_tasks(*board)) {
          if (!is_done_column(c.title)) {
            column = c.title;
            break;
          }
        }
        if (!column) return Error{"no_open_column"};
        const std::vector<std::string> old_lines = split_lf(*board);
        // The whole trimmed line must match, in whichever column it stands; a ticked task with the
        // same text does not. The number counts from 1, so a match at index 4 reports
        // "task_exists_at: 5".
        for (std::size_t i = 0; i < old_lines.size(); ++i) {
          if (trim_whitespace(old_lines[i]) == line)
            return Error{"task_exists_at: " + std::to_string(i + 1)};
        }
        std::optional<std::string> updated = insert_task_line(*board, *column, line);
        if (!updated) return Error{"column_missing: " + *column};
        const std::vector<std::string> new_lines = split_lf(*updated);
        at = 0;
        while (at < new_lines.size() && at < old_lines.size() && new_lines[at] == old_lines[at])
          ++at;
        return updated;
      },
      options));
  // The column is set here, since the callback fails without one.
  DocTaskReceipt receipt{at + 1, *column, task};
  append_activity(
      ctx, ActivityNote{"doc_task", task, doc.project, unicode::lossy_utf8(tasks.native()), *column,
                        make_undo("undo_doc_task", json::Value{{"file", file},
                                                               {"line", receipt.line},
                                                               {"text", receipt.text}})});
  events::emit(ctx.events, events::kFilesChanged);
  return receipt;
}

// Removes the task's line and closes its log entry. If no such line is left, because the task was
// ticked, reworded or deleted, the file is not written and no event is sent, but the entry is
// closed all the same.
Status undo_doc_task(CommandContext& ctx, const std::string& file, std::uint64_t line,
                     const std::string& text) {
  MVL_ASSIGN_OR_RETURN(const DocProject doc, resolve_doc_project(ctx, file));
  const fs::path tasks = doc.dir / "TASKS.md";
  MVL_ASSIGN_OR_RETURN(const std::string board, files::read_text(doc.root, tasks));
  const std::string target = "- [ ] " + one_line(text);
  std::vector<std::string> lines = split_lf(board);
  std::optional<std::size_t> remove;
  // The recorded line is tried first. The test for 1 comes first because line is unsigned and 0 -
  // 1 would wrap.
  if (line >= 1 && line <= lines.size() && trim_whitespace(lines[line - 1]) == target) {
    remove = line - 1;
  } else {
    // The board may have gained or lost lines since, so the first line with the same text is taken
    // instead.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (trim_whitespace(lines[i]) == target) {
        remove = i;
        break;
      }
    }
  }
  if (remove) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*remove));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    // split_lf dropped the final newline, so it is put back if the board had one. When the task
    // was the sole line, the file becomes empty.
    if (!board.empty() && board.back() == '\n' && !lines.empty()) out += '\n';
    MVL_TRY(files::write_file(doc.root, tasks, out));
    events::emit(ctx.events, events::kFilesChanged);
  }
  mark_activity_undone(ctx, "undo_doc_task",
                       json::Value{{"file", file}, {"line", line}, {"text", text}});
  return ok_status();
}

// Builds a Markdown file with the fact and its source and writes it through write_fact_file; the
// decision "share" then moves it on through share_fact_file. The hash in the receipt is taken
// after that step, so it describes the file where it finally lies, and undo_doc_fact can tell
// whether it has been edited since.
Result<DocFactReceipt> save_doc_fact(CommandContext& ctx, KnowledgeListsLock& lists,
                                     const std::string& file, const std::string& statement,
                                     std::uint32_t paragraph, const std::string& decision,
                                     const std::optional<std::string>& supersedes) {
  MVL_ASSIGN_OR_RETURN(const DocProject doc, resolve_doc_project(ctx, file));
  // The source goes into the front matter, where a line break in a file name would start a new
  // field.
  const std::string source = one_line(relative_slash_path(doc.path, doc.dir));
  std::optional<std::string> author;
  if (const std::optional<Identity> identity = get_identity()) {
    author = identity->name && !trim_whitespace(*identity->name).empty() ? *identity->name
                                                                         : identity->email;
  }
  const std::string today = today_text(ctx);
  // Checked before anything is written, as the decision also picks the folder and becomes part of
  // the activity's kind.
  if (decision != "share" && decision != "keep") return Error{"unknown_decision: " + decision};
  if (trim_whitespace(statement).empty()) return Error{"empty_fact"};
  const std::string para = std::to_string(paragraph);
  std::string text = "---\nkind: fact\nimportance: 0.5\nsource_doc: " + source +
                     "\nsource_paragraph: " + para + "\nvisibility: private\ncaptured: " + today +
                     "\n";
  // Optional fields are left out when nothing remains after one_line, rather than written with an
  // empty value.
  if (author && !one_line(*author).empty()) text += "author: " + one_line(*author) + "\n";
  if (supersedes && !one_line(*supersedes).empty())
    text += "supersedes: " + one_line(*supersedes) + "\nreason: card_outdated\n";
  text += "origin: single\n---\n\n" + one_line(statement) + "\n\n> " + source + ", ¶" + para + "\n";
  MVL_ASSIGN_OR_RETURN(const std::string name,
                       write_fact_file(doc.root, doc.project, today, statement, text));
  if (decision == "share") {
    MVL_TRY(share_fact_file(lists, doc.root, doc.project, name, name,
                            ctx.clock.unix_secs().value_or(0)));
  }
  // The name is the one write_fact_file returned, and the decision tells in which of the two
  // folders the file now is.
  MVL_ASSIGN_OR_RETURN(const std::string rel, fact_rel_path(name, decision));
  MVL_ASSIGN_OR_RETURN(const std::string bytes, files::read_bytes(doc.root, doc.dir / rel));
  DocFactReceipt receipt{name, decision, rel, fact_content_hash(bytes)};
  append_activity(
      ctx, ActivityNote{"doc_fact_" + decision, statement, doc.project,
                        unicode::lossy_utf8((doc.dir / rel).native()),
                        relative_slash_path(doc.path, doc.dir),
                        make_undo("undo_doc_fact", json::Value{{"file", file},
                                                               {"name", receipt.file},
                                                               {"decision", receipt.decision},
                                                               {"hash", receipt.hash}})});
  events::emit(ctx.events, events::kFilesChanged);
  return receipt;
}

// Removes the fact only if its bytes still have the hash from the receipt; otherwise it fails with
// "file_changed" and the entry stays open. If the file cannot be read, nothing is removed and the
// entry is still closed.
Status undo_doc_fact(CommandContext& ctx, KnowledgeListsLock& lists, const std::string& file,
                     const std::string& name, const std::string& decision,
                     const std::optional<std::string>& hash) {
  MVL_ASSIGN_OR_RETURN(const DocProject doc, resolve_doc_project(ctx, file));
  MVL_ASSIGN_OR_RETURN(const std::string rel, fact_rel_path(name, decision));
  Result<std::string> bytes = files::read_bytes(doc.root, doc.dir / rel);
  if (bytes.ok()) {
    // Without a hash nothing shows that the fact is still the one the margin
    // wrote, so it is left alone.
    const bool changed = !hash || hash->empty() || *hash != fact_content_hash(*bytes);
    if (changed) return Error{"file_changed: " + rel};
    FactDecision taken;
    taken.decision = decision;
    taken.file = name;
    MVL_TRY(remove_fact_file(doc.root, doc.project, taken));
    // A kept fact was never put on the list of shared files, so only a shared one is taken off.
    if (decision == "share") unlist_shared_by_me(lists, doc.dir, rel);
  }
  // A missing hash is passed as null, so the key is present in either case.
  mark_activity_undone(ctx, "undo_doc_fact",
                       json::Value{{"file", file},
                                   {"name", name},
                                   {"decision", decision},
                                   {"hash", hash ? json::Value(*hash) : json::Value(nullptr)}});
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

// Shares an existing fact of a project, under as_name if given and under its own name if not. The
// project's folder is checked against the root before anything is shared, as the name comes from
// the caller.
Status promote_fact(CommandContext& ctx, KnowledgeListsLock& lists, const std::string& project,
                    const std::string& file, const std::optional<std::string>& as_name) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  const fs::path dir = root / project;
  if (!is_within_root(root, dir)) return Error{"outside_workspace", ErrorCode::outside_workspace};
  const std::string target = as_name.value_or(file);
  const std::uint64_t now = ctx.clock.unix_secs().value_or(0);
  MVL_TRY(share_fact_file(lists, root, project, file, target, now));
  const json::Value args{{"project", project},
                         {"file", file},
                         {"asName", as_name ? json::Value(*as_name) : json::Value(nullptr)}};
  // If a log entry has this very call as its undo, it is closed. Otherwise the promotion is logged
  // as a new activity, which carries no undo.
  if (!mark_activity_undone(ctx, "promote_fact", args)) {
    // The title is the name without its three-character ending: "budget.md" becomes "budget".
    const std::string title =
        target.ends_with(".md") ? target.substr(0, target.size() - 3) : target;
    append_activity(ctx, ActivityNote{"fact_promote", title, project,
                                      unicode::lossy_utf8((shared_fact_dir(dir) / target).native()),
                                      std::nullopt, std::nullopt});
  }
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

// The work of knowledge_candidates, run on the pool. It fails before any search if the document
// does not resolve in the workspace.
Result<std::vector<KnowledgeCandidate>> knowledge_candidates_task(
    CommandContext& ctx, CardCache& cache, const std::string& file, const std::string& text,
    bool sphere, std::optional<std::uint64_t> limit) {
  MVL_ASSIGN_OR_RETURN(auto resolved, resolve_in_workspace(ctx, file));
  const auto& [root, path] = resolved;
  std::optional<TeamCardSource> teams;
  // The team source is set up only on request; without it the search receives no teams.
  if (sphere) {
    teams =
        TeamCardSource{root / ".mervoline" / "knowledge", ctx.config.load().enabled_collection_ids};
  }
  // The limit can lower the maximum but not raise it: a missing or larger limit gives
  // kMaxKnowledgeCandidates, and 0 gives 0.
  const std::size_t cap =
      limit && *limit < kMaxKnowledgeCandidates ? *limit : kMaxKnowledgeCandidates;
  return collect_knowledge_candidates(cache, root, path, text, teams, cap);
}

Result<std::vector<KnowledgeCandidate>> knowledge_candidates(
    CommandContext& ctx, CardCache& cache, const std::string& file, const std::string& text,
    bool sphere, const std::optional<std::uint64_t>& limit) {
  // The outer result tells whether the job ran on the pool, the inner one how the search ended;
  // both are unpacked so that the caller sees a single result. The lambda borrows the arguments by
  // reference, so this call must not return before the job is over.
  Result<Result<std::vector<KnowledgeCandidate>>> done = run_blocking(
      ctx.pool, [&]() { return knowledge_candidates_task(ctx, cache, file, text, sphere, limit); });
  if (!done.ok()) return std::move(done).take_error();
  return std::move(done).value();
}

// The argument names are also the keys stored with the undo entries. Renaming one here without
// changing the make_undo and mark_activity_undone calls would leave logged entries that no longer
// fit their command.
void register_margin_commands(CommandTable& table) {
  using Text = std::string;
  using K = CommandKind;
  table.add("margin_context", K::sync, margin_context, arg<Text>("file"));
  table.add("knowledge_candidates", K::async, knowledge_candidates, state<CardCache>("cards"),
            arg<Text>("file"), arg<Text>("text"), arg<bool>("sphere"),
            arg<std::optional<std::uint64_t>>("limit"));
  table.add("add_doc_task", K::sync, add_doc_task, arg<Text>("file"), arg<Text>("text"));
  table.add("undo_doc_task", K::sync, undo_doc_task, arg<Text>("file"), arg<std::uint64_t>("line"),
            arg<Text>("text"));
  table.add("save_doc_fact", K::sync, save_doc_fact, state<KnowledgeListsLock>("lists"),
            arg<Text>("file"), arg<Text>("statement"), arg<std::uint32_t>("paragraph"),
            arg<Text>("decision"), arg<std::optional<Text>>("supersedes"));
  table.add("undo_doc_fact", K::sync, undo_doc_fact, state<KnowledgeListsLock>("lists"),
            arg<Text>("file"), arg<Text>("name"), arg<Text>("decision"),
            arg<std::optional<Text>>("hash"));
  table.add("promote_fact", CommandKind::sync, promote_fact, state<KnowledgeListsLock>("lists"),
            arg<Text>("project"), arg<Text>("file"), arg<std::optional<Text>>("asName"));
}

}  // namespace mvl
