/*
 * Turns a project's past agent sessions into excerpts on a topic, and reads and seeds the
 * project's description. The session functions form a chain: `collect_project_sessions` lists the
 * files, `read_session_text` condenses one, `chunk_session_text` cuts it into fragments,
 * `select_excerpts` picks the relevant ones within a budget and `join_session_excerpts` packs them
 * into batches. Each fragment carries its session, time and position, so the picked ones can be
 * put back in order after ranking. Nothing is kept between calls.
 */
#include "distill/bootstrap_material.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "agent/codex.h"
#include "agent/project_sessions.h"
#include "agent/transcripts.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "distill/condense.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/keywords.h"
#include "workspace/linked_roots.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Matched as substrings of lowered text, so entries are lower case and a stem covers its
// inflections: "decid" finds "decided". Accents are not folded, hence both "powód" and "powod".
// The blank in "plan " keeps "planet" from counting.
constexpr std::array<std::string_view, 30> kDecisionStems = {
    "decyz",    "ustal", "zdecyd", "wybier",   "wybra",    "zamiast", "odrzuc",   "rezygn",
    "dlaczego", "powód", "powod",  "cena",     "koszt",    "budżet",  "budzet",   "termin",
    "strateg",  "zasad", "plan ",  "klient",   "umow",     "decid",   "decision", "instead",
    "because",  "price", "budget", "deadline", "strategy", "agreed"};

// Compared with whole trimmed lines: "- Goal 1" is dropped, "- Goal 10" is kept.
constexpr std::array<std::string_view, 5> kScaffoldPlaceholders = {
    "...", "- ...", "- Goal 1", "- Goal 2", kProjectDescriptionPlaceholder};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether a transcript line carries nothing but tool traffic.
bool only_tool_traffic(std::string_view line) {
  // The raw line is searched, not parsed. A tool result drops the line even if text stands beside
  // it; a tool use drops it only when no text does.
  if (contains(line, R"("type":"tool_result")")) return true;
  return contains(line, R"("type":"tool_use")") && !contains(line, R"("type":"text")");
}

}  // namespace

// Returns true only if the file was changed. A blank hint ends before the file is opened, and a
// file without the placeholder is left as it is, so a description already filled in is not
// overwritten.
Result<bool> seed_project_description(const fs::path& project_dir, std::string_view hint) {
  const std::string collapsed = collapse_whitespace(hint);
  if (collapsed.empty()) return false;
  // The project folder is no link; its file is read and written beneath it.
  MVL_ASSIGN_OR_RETURN(const files::Root project, files::Root::open_unlinked(project_dir));
  MVL_ASSIGN_OR_RETURN(std::string text, project.read_text("_project.md"));
  const std::size_t at = text.find(kProjectDescriptionPlaceholder);
  if (at == std::string::npos) return false;
  text.replace(at, kProjectDescriptionPlaceholder.size(), collapsed);
  MVL_TRY(project.write("_project.md", text));
  return true;
}

std::vector<BootstrapSession> collect_project_sessions(const fs::path& workspace_root,
                                                       std::string_view rel_path,
                                                       const fs::path& claude_root,
                                                       const std::optional<fs::path>& codex_root,
                                                       int days) {
  const fs::path project_dir = workspace_root / fs::path(std::string(rel_path));
  const std::vector<LinkedRoot> linked = load_linked_roots(workspace_root);
  std::vector<fs::path> roots{project_dir};
  for (const LinkedRoot& root : linked) {
    // Linked folders count only if they belong to exactly this project; their sessions are then
    // searched for like those of the project's own folder.
    if (root.project == rel_path) roots.push_back(root.path);
  }
  // Widened before multiplying: 30 days are 2,592,000 seconds, but from 24,856 days on the product
  // would overflow a 32-bit int.
  const std::chrono::nanoseconds max_age = std::chrono::seconds(std::int64_t{days} * 86400);
  std::vector<SessionFile> found = list_claude_sessions(claude_root, roots, max_age);
  if (codex_root) {
    std::vector<SessionFile> codex = list_codex_sessions(*codex_root, roots, max_age);
    found.insert(found.end(), std::make_move_iterator(codex.begin()),
                 std::make_move_iterator(codex.end()));
  }
  const ProjectRef project{std::string(rel_path), canonical_or_same(project_dir)};
  std::vector<BootstrapSession> sessions;
  for (ProjectSession& kept : next_project_session(project, workspace_root, linked, found)) {
    // A session without a known time gets 0 and so sorts as the oldest.
    sessions.push_back(
        {std::move(kept.session.id), std::move(kept.session.path), kept.modified_secs.value_or(0)});
  }
  // Oldest first; the id settles equal times, so the same files give the same order on every run.
  std::sort(sessions.begin(), sessions.end(),
            [](const BootstrapSession& a, const BootstrapSession& b) {
              if (a.modified != b.modified) return a.modified < b.modified;
              return a.id < b.id;
            });
  return sessions;
}

std::string front_matter_free_text(std::string_view project_md) {
  std::string_view body = front_matter_body(without_byte_order_mark(project_md));
  std::string out;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string_view raw = body.substr(0, end);
    // The last line may have no line end; the rest is then set empty, which ends the loop.
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    const std::string_view line = trim_whitespace(raw);
    // Headings and blank lines carry no description: a body of "# Goals", "- Goal 1" and "Ship the
    // beta" yields just "Ship the beta".
    if (line.empty() || line.front() == '#') continue;
    if (std::find(kScaffoldPlaceholders.begin(), kScaffoldPlaceholders.end(), line) !=
        kScaffoldPlaceholders.end()) {
      continue;
    }
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Pieces of the file gather in `pending`, whole lines go through `take_line` into `buffered`, and
// `flush` condenses a full batch and appends its excerpt. Condensing by batches keeps a long
// session from being held in memory line by line.
std::string read_session_text(const fs::path& session_file) {
  const bool codex = is_codex_session_path(session_file);
  std::string text;
  std::vector<std::string> buffered;
  auto flush = [&] {
    if (buffered.empty()) return;
    const CondensedTranscript condensed = condense_transcript(buffered);
    // Cleared before the test for an empty excerpt; otherwise the lines of a batch that yields
    // nothing would be condensed again with the next one.
    buffered.clear();
    if (trim_whitespace(condensed.excerpt).empty()) return;
    text += condensed.excerpt;
    text += '\n';
  };
  auto take_line = [&](std::string line) {
    if (codex) {
      // Codex lines are converted first, because the tool filter and the condenser work on the
      // converted form. Lines without a conversion are skipped.
      std::optional<std::string> converted = read_codex_transcript(line);
      if (!converted) return;
      line = std::move(*converted);
    }
    if (only_tool_traffic(line)) return;
    buffered.push_back(std::move(line));
    if (buffered.size() >= kCondenseBatchLines) flush();
  };
  std::string pending;
  std::vector<std::string> lines;
  // A read error ends the reading; what came before it still counts.
  const Result<files::Root> folder = files::Root::open(session_file.parent_path());
  if (!folder.ok()) return text;
  (void)folder->read_chunks(session_file.filename().native(), [&](std::string_view piece) {
    // A piece can end in the middle of a line; the unfinished part waits here for the next piece.
    pending.append(piece);
    drain_complete_lines(pending, lines);
    for (std::string& line : lines) take_line(std::move(line));
    lines.clear();
  });
  // The last line of a file being written may lack its line end.
  pending += '\n';
  drain_complete_lines(pending, lines);
  for (std::string& line : lines) take_line(std::move(line));
  // The last batch is usually short of the limit and would be lost without this call.
  flush();
  return text;
}

std::vector<SessionFragment> chunk_session_text(std::string_view session_id, std::uint64_t modified,
                                                std::string_view condensed) {
  std::vector<SessionFragment> fragments;
  std::string current;
  auto close = [&] {
    if (!trim_whitespace(current).empty()) {
      fragments.push_back(
          {std::string(session_id), std::move(current), modified, fragments.size()});
    }
    // A moved-from string has no specified content, so it is emptied before the next fragment
    // starts.
    current.clear();
  };
  while (!condensed.empty()) {
    const std::size_t end = condensed.find('\n');
    std::string_view line = condensed.substr(0, end);
    condensed = end == std::string_view::npos ? std::string_view{} : condensed.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_whitespace(line);
    // Only lines marked "U: " or "A: " are kept. A mark with nothing after it is trimmed to two
    // bytes and dropped.
    if (line.size() <= 2 || !(line.starts_with("U: ") || line.starts_with("A: "))) continue;
    // Closes the fragment before the line that would overfill it, so lines are never split. The
    // test for an empty fragment lets a line above the limit stand alone, uncut.
    if (!current.empty() && current.size() + line.size() > kFragmentMaxBytes) close();
    current += line;
    current += '\n';
  }
  close();
  return fragments;
}

// Counts different stems, not occurrences: "price, price" gives 1, "decided on the price because"
// gives 3.
std::size_t decision_stem_count(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  return static_cast<std::size_t>(
      std::count_if(kDecisionStems.begin(), kDecisionStems.end(),
                    [&lower](std::string_view stem) { return contains(lower, stem); }));
}

std::vector<SessionFragment> select_excerpts(const std::vector<SessionFragment>& fragments,
                                             std::string_view topic, std::size_t budget) {
  std::vector<KeywordTokens> tokens;
  tokens.reserve(fragments.size());
  for (const SessionFragment& fragment : fragments) tokens.push_back(keyword_tokens(fragment.text));
  const std::vector<double> scores = keyword_overlap_scores(topic, tokens);

  struct Candidate {
    std::size_t index;
    double weight;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const double score = i < scores.size() ? scores[i] : 0.0;
    const std::size_t stems = decision_stem_count(fragments[i].text);
    const double weight = 2.0 * score + 0.25 * static_cast<double>(stems);
    // A fragment that shares nothing with the topic needs two stems: two weigh 0.5 and get in, one
    // weighs 0.25 and does not. Any overlap with the topic is enough by itself.
    if (weight > 0.0 && (score > 0.0 || stems >= 2)) candidates.push_back({i, weight});
  }
  // Stable, so fragments of equal weight keep their input order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });

  std::vector<SessionFragment> chosen;
  std::size_t total = 0;
  for (const Candidate& candidate : candidates) {
    const std::size_t size = fragments[candidate.index].text.size();
    // Skips and goes on, since a smaller fragment may still fit: with a budget of 1000 and sizes
    // 700, 400 and 200, the first and third are taken.
    if (total + size > budget) continue;
    total += size;
    chosen.push_back(fragments[candidate.index]);
  }
  // Back from rank to time order. This also brings the fragments of a session together, which
  // `join_session_excerpts` relies on to write its header once per run.
  std::sort(chosen.begin(), chosen.end(), [](const SessionFragment& a, const SessionFragment& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    if (a.session != b.session) return a.session < b.session;
    return a.position < b.position;
  });
  return chosen;
}

// Expects the fragments of a session side by side. A batch opens with a header even in the middle
// of a session, so each can be read without the one before.
std::vector<std::string> join_session_excerpts(const std::vector<SessionFragment>& chosen) {
  std::vector<std::string> batches;
  std::string batch;
  const std::string* previous_session = nullptr;
  for (const SessionFragment& fragment : chosen) {
    const std::string header = "--- sesja " + fragment.session + " ---\n";
    const bool new_session = previous_session == nullptr || *previous_session != fragment.session;
    const std::size_t header_size = batch.empty() || new_session ? header.size() : 0;
    // An empty batch is never closed, so a fragment above the limit still gets a batch of its own.
    if (!batch.empty() && header_size + batch.size() + fragment.text.size() > kExcerptBatchBytes) {
      batches.push_back(std::move(batch));
      batch = header;
    } else if (batch.empty() || new_session) {
      batch += header;
    }
    batch += fragment.text;
    previous_session = &fragment.session;
  }
  if (!trim_whitespace(batch).empty()) batches.push_back(std::move(batch));
  // Batches beyond the cap are cut from the end, which in time order holds the latest sessions.
  if (batches.size() > kMaxExcerptBatches) batches.resize(kMaxExcerptBatches);
  return batches;
}

// Appends to what `text` already holds and ends every line, the last included.
void push_lines(const std::vector<std::string>& lines, std::string& text) {
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
}

}  // namespace mvl
