#pragma once
// Fact files of a project and the list of the files shared from this
// desktop.
//
// A project keeps private facts in `<project>/.mervoline/knowledge` and
// facts shared with the team in `<project>/knowledge`, one Markdown file
// each with front matter. Sharing moves a private file into the shared
// folder, turning its first "visibility: private" into "visibility: team"
// and a "shared_at: <Unix seconds>" line, and lists "knowledge/<name>" in
// `<project>/.mervoline/shared-by-me.json` (a JSON array of texts, in the
// order added), which the selection of returned knowledge reads.
//
// A project is named by its folder name inside the workspace root. Errors:
// "bad_fact_file", "fact_gone", "fact_file_exists" and I/O error texts. The
// shared-by-me list reports no failure. Plain functions; no lock of their
// own (callers that must serialise edits of one project do so).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "curation/proposal_records.h"
#include "workspace/collections.h"

namespace mvl {

// ---------------------------------------------------------------------------
// Text helpers (pure, never fail)

// Control characters become spaces, runs of white space one space, no
// leading or trailing space.
std::string one_line(std::string_view text);

// Card ids as a curator may write them: trimmed, surrounding "[" / "]"
// stripped, 1 to 80 ASCII letters, digits, "-" and "_", distinct, at most 3.
std::vector<std::string> clean_card_ids(const std::vector<std::string>& ids);

// Whether the text's slug words (at least 2) overlap one of the others'
// by a Jaccard share of 0.5 or more.
bool is_near_duplicate(std::string_view text, const std::vector<std::string>& others);

// The same test against word sets made once (`slug_word_sets`), for a list
// compared with many texts.
// A set holds each distinct word's 64-bit hash, sorted: two different words
// sharing a hash (odds of about one in 10^19 per pair) would count as one.
using SlugWords = std::vector<std::uint64_t>;
std::vector<SlugWords> slug_word_sets(const std::vector<std::string>& texts);
bool is_near_duplicate_of(std::string_view text, const std::vector<SlugWords>& others);

// The key of a fact is `fact_key` of workspace/collections.h.

// The file-name slug of a statement: Polish letters folded, lower-cased,
// letters and digits of any script kept, every run of other characters one
// "-", none leading or trailing; the first 60 characters. May be empty.
std::string slugify(std::string_view text);

// ---------------------------------------------------------------------------
// Session labels

// Labels of agent sessions, resolved once per run: a registered state
// shared by every thread that asks (its lock is held only around look-ups
// and inserts).
struct SessionLabelCache {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> labels;
};

// "sesja 04.03 10:00 · Claude Code" from the first timestamp among the
// first 30 lines of the Claude Code transcript, "sesja · Claude Code"
// without one, else the Codex label; none for an empty id or one with "/"
// or ".." (the disk is not touched then).
std::optional<std::string> agent_session_label(SessionLabelCache& cache,
                                               std::string_view session_id);

// ---------------------------------------------------------------------------
// Fact files

std::filesystem::path private_fact_dir(const std::filesystem::path& project_dir);
std::filesystem::path shared_fact_dir(const std::filesystem::path& project_dir);

// The first content line of every ".md" file of the shared folder, then of
// the private folder (not recursive; unreadable files skipped).
std::vector<std::string> project_fact_statements(const std::filesystem::path& project_dir);

// "<date>-<slug>.md", or with "-1", "-2"... before ".md" while the name is
// taken in either folder of the project.
std::string free_fact_file_name(const std::filesystem::path& project_dir, std::string_view date,
                                std::string_view statement);

// The private form of a proposed fact's file (front matter, statement,
// quote block).
std::string session_fact_text(SessionLabelCache& labels, const Fact& fact,
                              std::string_view captured, const std::optional<std::string>& author,
                              std::string_view origin);

// Writes `content` under the first free name into the project's private
// folder (created when missing); returns the bare file name.
Result<std::string> write_fact_file(const std::filesystem::path& root, std::string_view project,
                                    std::string_view date, std::string_view statement,
                                    std::string_view content);

// `write_fact_file` of the private form, named by the proposal's date.
Result<std::string> write_session_fact_file(SessionLabelCache& labels,
                                            const std::filesystem::path& root,
                                            const DigestProposal& proposal, const Fact& fact,
                                            std::string_view captured,
                                            const std::optional<std::string>& author,
                                            std::string_view origin);

// Deletes the file a decision wrote (shared folder for "share", else the
// private one); success when it has no file or the file is gone already.
// "bad_fact_file" for a name that is not plain.
Status remove_fact_file(const std::filesystem::path& root, std::string_view project,
                        const FactDecision& decision);

// Serialises the read-change-write of a project's small lists (the
// shared-by-me list and the dismissed returns): a registered state.
struct KnowledgeListsLock {
  std::mutex mutex;
};

// Moves the private fact `name` of the project to the shared folder as
// `target`, shared at `now_secs`; the shared file is created only when no
// file of that name exists. Lists "knowledge/<target>" as shared by me.
Status share_fact_file(KnowledgeListsLock& lists, const std::filesystem::path& root,
                       std::string_view project, std::string_view name, std::string_view target,
                       std::uint64_t now_secs);

// `shared-by-me.json` of a project folder: empty when missing or unreadable.
std::vector<std::string> read_shared_by_me(const std::filesystem::path& project_dir);
// Appends the path when it is not listed yet; rewrites the list either way.
void add_shared_by_me(KnowledgeListsLock& lists, const std::filesystem::path& project_dir,
                      std::string_view rel_path);
// Removes every entry equal to the path; rewrites the list only then.
void unlist_shared_by_me(KnowledgeListsLock& lists, const std::filesystem::path& project_dir,
                         std::string_view rel_path);

}  // namespace mvl
