#pragma once
// Actions from the margin of a document and the project view on the
// project's fact files. Synchronous. `file` is a document's full path as
// the front end holds it; it must lie inside the workspace ("Path outside
// workspace") and, but for margin_context, inside a project
// ("file_outside_project").
//
//   margin_context(file) -> MarginContext
//   knowledge_candidates(file, text, sphere, limit?) (async) ->
//        [KnowledgeCandidate] (knowledge/candidates.h), best first, at most
//        `limit` and never more than 6; the project's knowledge notes and,
//        with `sphere`, the cards of the enabled synced collections in
//        <workspace>/.mervoline/knowledge
//   add_doc_task(file, text) -> DocTaskReceipt; the task goes into the
//        first open column; logs "doc_task" (undo undo_doc_task {file, line,
//        text}); "no_tasks_file", "empty_task", "no_open_column",
//        "task_exists_at: <line>", "column_missing: <title>"
//   undo_doc_task(file, line, text) -> null; removes the line it added (at
//        `line` when it still holds the task, else the first open task line
//        of that text); closes the entry
//   save_doc_fact(file, statement, paragraph, decision, supersedes?) ->
//        DocFactReceipt; "unknown_decision: <d>", "empty_fact"; logs
//        "doc_fact_share" / "doc_fact_keep" (undo undo_doc_fact {file,
//        name, decision, hash})
//   undo_doc_fact(file, name, decision, hash?) -> null; deletes the fact
//        unless it changed since ("file_changed: <relative path>"); a
//        missing or empty hash never deletes (answered as changed);
//        "bad_fact_file"; a fact already gone just closes the entry
//   promote_fact(project, file, asName?) -> null; shares the private fact
//        file `file` of the project as knowledge/<asName or file>; closes an
//        open activity entry whose undo is this very call, else logs
//        "fact_promote"; emits "files-changed". Errors: "no_workspace",
//        "outside_workspace" (the project folder not below the root), and
//        those of share_fact_file: "bad_fact_file", "fact_gone",
//        "fact_file_exists", I/O texts.

#include <cstdint>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json_record.h"
#include "core/result.h"
#include "curation/fact_files.h"
#include "knowledge/candidates.h"

namespace mvl {

void register_margin_commands(CommandTable& table);

inline constexpr std::size_t kMaxKnowledgeCandidates = 6;

// The search of knowledge_candidates as one piece of blocking work.
Result<std::vector<KnowledgeCandidate>> knowledge_candidates_task(
    CommandContext& ctx, CardCache& cache, const std::string& file, const std::string& text,
    bool sphere, std::optional<std::uint64_t> limit);

struct MarginContext {
  std::optional<std::string> project;
  std::optional<std::string> projectDir;
  std::string relPath;
  bool shared = false;
  bool hasTasks = false;
};

constexpr auto json_record(MarginContext*) {
  using R = MarginContext;
  using namespace json::fields;
  return record("MarginContext", nullable("project", &R::project),
                nullable("projectDir", &R::projectDir), required("relPath", &R::relPath),
                required("shared", &R::shared), required("hasTasks", &R::hasTasks));
}

struct DocTaskReceipt {
  std::uint64_t line = 0;
  std::string column;
  std::string text;
};

constexpr auto json_record(DocTaskReceipt*) {
  using R = DocTaskReceipt;
  using namespace json::fields;
  return record("DocTaskReceipt", required("line", &R::line), required("column", &R::column),
                required("text", &R::text));
}

struct DocFactReceipt {
  std::string file;
  std::string decision;
  std::string path;
  std::string hash;
};

constexpr auto json_record(DocFactReceipt*) {
  using R = DocFactReceipt;
  using namespace json::fields;
  return record("DocFactReceipt", required("file", &R::file), required("decision", &R::decision),
                required("path", &R::path), required("hash", &R::hash));
}

// "knowledge/<name>" for "share", ".mervoline/knowledge/<name>" otherwise;
// "bad_fact_file" for a name with a separator, a leading "." or no ".md".
Result<std::string> fact_rel_path(std::string_view name, std::string_view decision);

// The first 16 hex digits of the BLAKE3 of the bytes.
std::string fact_content_hash(std::string_view bytes);

Result<MarginContext> margin_context(CommandContext& ctx, const std::string& file);
Result<DocTaskReceipt> add_doc_task(CommandContext& ctx, const std::string& file,
                                    const std::string& text);
Status undo_doc_task(CommandContext& ctx, const std::string& file, std::uint64_t line,
                     const std::string& text);
Result<DocFactReceipt> save_doc_fact(CommandContext& ctx, KnowledgeListsLock& lists,
                                     const std::string& file, const std::string& statement,
                                     std::uint32_t paragraph, const std::string& decision,
                                     const std::optional<std::string>& supersedes);
Status undo_doc_fact(CommandContext& ctx, KnowledgeListsLock& lists, const std::string& file,
                     const std::string& name, const std::string& decision,
                     const std::optional<std::string>& hash);

Status promote_fact(CommandContext& ctx, KnowledgeListsLock& lists, const std::string& project,
                    const std::string& file, const std::optional<std::string>& as_name);

}  // namespace mvl
