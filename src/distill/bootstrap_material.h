#pragma once
// The material of a project's first curation: the agent sessions of the
// project's recent history, read and condensed, cut into fragments, the
// fragments that best match the project's topic and carry decisions chosen
// within a byte budget, and the batches of excerpts that the curator reads.
// The daily digest builds its session excerpts with the same helpers
// (`front_matter_free_text`, `chunk_session_text`, `select_excerpts`,
// `push_lines`).
//
// Everything here is a plain function: no locks, no state; any thread.
// Only `seed_project_description` writes (the project's `_project.md`);
// the readers never fail on a session they cannot open (it contributes no
// text). Sizes are in bytes of UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mvl {

// History window of the first curation, in days.
inline constexpr int kBootstrapHistoryDays = 30;
// Transcript lines condensed at a time.
inline constexpr std::size_t kCondenseBatchLines = 60;
// A fragment is closed before a line that would take it past this size.
inline constexpr std::size_t kFragmentMaxBytes = 3000;
// Bytes of fragment text chosen for the curator at most.
inline constexpr std::size_t kSelectionBudgetBytes = 220000;
// Bytes of one batch of excerpts, session headers included.
inline constexpr std::size_t kExcerptBatchBytes = 55000;
// Batches kept; later ones (the newest material) are dropped.
inline constexpr std::size_t kMaxExcerptBatches = 4;

// The sentence project scaffolding writes where the description goes.
inline constexpr std::string_view kProjectDescriptionPlaceholder =
    "2–4 sentences: what and why, for whom, and what success looks like.";

// One agent session of the project.
struct BootstrapSession {
  std::string id;
  std::filesystem::path path;  // the transcript or rollout file
  std::uint64_t modified = 0;  // last write, Unix seconds; 0 when unknown

  bool operator==(const BootstrapSession&) const = default;
};

// One piece of a session's condensed text.
struct SessionFragment {
  std::string session;
  std::string text;
  std::uint64_t modified = 0;  // the session's
  std::size_t position = 0;    // index of the fragment within its session

  bool operator==(const SessionFragment&) const = default;
};

// When `_project.md` of the project folder still holds the placeholder
// sentence and the hint (white space runs collapsed to single spaces) is
// not empty: the first occurrence becomes the hint, the file is written
// atomically and the answer is true. Otherwise false; the file is read
// only when the hint is not empty, and its read or write error is the
// error.
Result<bool> seed_project_description(const std::filesystem::path& project_dir,
                                      std::string_view hint);

// The sessions of the project (`rel_path`, "/"-separated, inside
// `workspace_root`) written within the last `days` days: Claude Code
// transcripts under `claude_root` and, with a Codex store, Codex rollouts,
// started in the project folder or in a folder linked to the project.
// Oldest first (ties by id).
std::vector<BootstrapSession> collect_project_sessions(
    const std::filesystem::path& workspace_root, std::string_view rel_path,
    const std::filesystem::path& claude_root,
    const std::optional<std::filesystem::path>& codex_root, int days);

// The meaningful lines of a `_project.md` text, joined by "\n": the body
// after the front matter (a text opening with "---" and a line break ends
// it at the next "\n---"; without that marker the whole text is the body),
// each line trimmed, without empty lines, headings ("#...") and the
// scaffold placeholders ("...", "- ...", "- Goal 1", "- Goal 2" and the
// description sentence).
std::string front_matter_free_text(std::string_view project_md);

// A session file condensed to "U:"/"A:"/"T:"/"S:" lines: a Codex rollout's
// lines are first turned into transcript lines; lines carrying only tool
// results or tool calls are skipped; the rest is condensed 60 lines at a
// time, each non-blank condensed text followed by a line break. The file is
// streamed, never held whole. An unopenable file gives an empty text; a
// read error keeps what was read before it.
std::string read_session_text(const std::filesystem::path& session_file);

// The user and agent lines ("U: ", "A: ") of a condensed text, in
// fragments of at most 3000 bytes each (a longer line is a fragment of its
// own), each line followed by a line break.
std::vector<SessionFragment> chunk_session_text(std::string_view session_id, std::uint64_t modified,
                                                std::string_view condensed);

// The number of decision stems (Polish and English: "decyz", "because",
// ...) that the lower-cased text contains, each counted once.
std::size_t decision_stem_count(std::string_view text);

// The fragments worth reading: weight 2 × keyword score against the topic
// + 0.25 × decision stems; candidates (weight above 0, and a score above 0
// or at least two stems) taken best first while they fit the byte budget
// (one that does not fit is skipped, smaller ones after it still count);
// returned in reading order (session time, session id, position).
std::vector<SessionFragment> select_excerpts(const std::vector<SessionFragment>& fragments,
                                             std::string_view topic, std::size_t budget);

// The chosen fragments in batches of at most 55000 bytes, each session's
// run under a "--- sesja <id> ---" header (repeated at the top of a new
// batch); at most the first four batches.
std::vector<std::string> join_session_excerpts(const std::vector<SessionFragment>& chosen);

// Appends each line followed by a line break.
void push_lines(const std::vector<std::string>& lines, std::string& text);

}  // namespace mvl
