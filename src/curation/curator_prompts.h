#pragma once
// The curator's prompts and the reading of its answer.
//
// The curator is a one-shot, read-only claude run that reads a project's
// description (`_project.md`), its task board (`TASKS.md`) and condensed
// agent sessions, and answers with one JSON object: a journal entry, status
// suggestions and facts. The prompts are Polish and fixed here; they are
// built by plain substitution (each "{}" of a template replaced, in order, by
// the given text or decimal number, nothing escaped or shortened), so the
// same inputs always give the same bytes.
//
// The daily digest (curation/digest.h) uses `digest_prompt` and reads the
// answer with `parse_digest_reply(answer, kDigestFactLimit,
// kDigestTaskAddLimit)`. The first curation of a new project from its
// history uses `bootstrap_period_prompt` once per period and
// `bootstrap_merge_prompt` to merge the periods' candidates.
//
// Pure functions; no I/O.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "curation/proposal_records.h"

namespace mvl {

// The limits of one daily digest answer.
inline constexpr std::size_t kDigestFactLimit = 8;
inline constexpr std::size_t kDigestTaskAddLimit = 3;
// The limits the bootstrap passes: per period, and for the merge.
inline constexpr std::size_t kBootstrapPeriodDays = 30;
inline constexpr std::size_t kBootstrapPeriodFactLimit = 8;
inline constexpr std::size_t kBootstrapPeriodTaskAddLimit = 3;
inline constexpr std::size_t kBootstrapMergeFactLimit = 12;
inline constexpr std::size_t kBootstrapMergeTaskAddLimit = 5;

// The digest template (eight placeholders) and the merge template (six),
// verbatim.
std::string_view digest_template();
std::string_view merge_template();

// Replaces each "{}" of `tmpl`, in order, by the next of `values`; a "{}"
// without a value stays as it is, values without a "{}" are ignored.
std::string fill_template(std::string_view tmpl, const std::vector<std::string>& values);

// The daily digest's prompt for one project: the digest template with the
// project name, the material intro of today's sessions, the journal
// description, the limits 3 and 8, the two files' raw texts and the
// session text.
std::string digest_prompt(std::string_view project, std::string_view project_md,
                          std::string_view tasks_md, std::string_view session_text);

// One period of the bootstrap: the digest template with the history intro
// naming `days`, the project-state journal description, the limits 3 and 8.
std::string bootstrap_period_prompt(std::string_view project, std::string_view project_md,
                                    std::string_view tasks_md, std::string_view excerpts,
                                    std::size_t days);

// The bootstrap's merge of the periods' candidates (JSON text) into one
// proposal, with the given limits.
std::string bootstrap_merge_prompt(std::string_view project, std::string_view project_md,
                                   std::string_view tasks_md, std::string_view candidates_json,
                                   std::size_t fact_limit, std::size_t task_add_limit);

// Reads the curator's answer: white space trimmed, one code fence removed
// ("```json" or "```" at the start, every trailing "```"), then the JSON
// object read strictly; when that fails, Polish quotations wrongly closed by
// a plain double quote are closed with "”" and the text read once more.
// The only error is "digest JSON: <the first reading's message>", of code
// reply_malformed (a fact or suggestion missing a member, text around the
// object, prose).
// Journal: a text, or an object's text `body`, trimmed and not empty.
// Suggestions pass `sanitize_status_suggestions`. Facts of the four kinds
// with a non-blank statement are kept, their `corrects` cleaned (at most 3
// well-formed card ids), sorted by importance (highest first, stable) and
// cut to `fact_limit`.
Result<DigestReply> parse_digest_reply(std::string_view answer, std::size_t fact_limit,
                                       std::size_t task_add_limit);

// Keeps, in order, the suggestions of the four kinds with a non-blank path.
// A task addition whose path is one word ending in ".md" (case ignored) and
// whose `suggested` is not blank takes that text as its path (`suggested`
// then empty); task additions past `task_add_limit` are dropped, the kept
// ones have their white space collapsed and are cut to 200 characters.
std::vector<StatusSuggestion> sanitize_status_suggestions(std::vector<StatusSuggestion> suggestions,
                                                          std::size_t task_add_limit);

// The quotation repair of `parse_digest_reply`, on its own.
std::string repair_polish_quotes(std::string_view text);

}  // namespace mvl
