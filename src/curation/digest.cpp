/*
 * Turns what a project's pooled agent sessions wrote since their last digest into a pending
 * proposal, with one read-only Claude run. pool_session_for_digest fills the pools; digest_project
 * later reads each pooled transcript from its ledger offset, condenses and joins the texts,
 * shortens them when too long, asks the curator and merges the parsed answer into the day's
 * proposal. Session headings and "S: [" lines are the joined text's inner format, which several
 * functions here split or read again. After a digest, offsets and pool change only once the
 * proposal is stored, so an error in asking, parsing or storing leaves the material for another
 * pass. Locks and the label cache come from ctx.states, with a local one where none is registered.
 */
#include "curation/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <utility>

#include "agent/claude_once.h"
#include "agent/codex.h"
#include "agent/transcripts.h"
#include "app/event_names.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "curation/curator_prompts.h"
#include "curation/fact_files.h"
#include "curation/projects.h"
#include "curation/review.h"
#include "curation/state_files.h"
#include "distill/bootstrap_material.h"
#include "distill/condense.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/collections.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;

// Written before each session and also searched for when the joined text is split again, so the
// writers and digest_session_excerpts must keep using the same heading and the same " ---\n"
// ending.
constexpr std::string_view kSessionHeading = "--- sesja ";
constexpr std::string_view kCardsHeading = "--- karty sfery czytane w sesjach ---\n";
// Bytes kept free for the headings that digest_session_excerpts adds around the chosen excerpts;
// they are not part of the excerpts' own budget.
constexpr std::size_t kCardReserveBytes = 200;
// 48 hours in seconds.
constexpr std::uint64_t kPoolRecencySecs = 172800;

// In UTF-8 each byte of a character after its first has the form 10xxxxxx, so masking with 0xC0
// leaves 0x80 for those bytes alone.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts UTF-8 characters by counting the bytes that start one: "żó" has 4 bytes, 2 of them
// continuation bytes, and gives 2.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!is_continuation_byte(c)) ++n;
  return n;
}

// The text from the first character boundary at or after `from`.
std::string_view from_char_boundary(std::string_view text, std::size_t from) {
  while (from < text.size() && is_continuation_byte(text[from])) ++from;
  return text.substr(std::min(from, text.size()));
}

// A missing or unreadable file reads as empty, so a project without a description or task board
// can still be digested.
std::string read_text_or_empty(const fs::path& path) {
  Result<std::string> text = files::read_text(path.parent_path(), path);
  return text.ok() ? std::move(text).value() : std::string();
}

// Both thresholds must be met. The length is counted in characters, so Polish letters of two bytes
// do not count double, and it includes the session headings that are part of the joined text.
bool enough_material(std::string_view combined, std::size_t user_messages) {
  return !trim_whitespace(combined).empty() && user_messages >= kDigestMinUserMessages &&
         char_count(combined) >= kDigestMinChars;
}

// A project name names a folder of the workspace: no empty, "." or ".."
// segment, not absolute, no NUL.
bool plain_project_name(std::string_view project) {
  if (project.empty() || project.front() == '/' || project.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // The "<=" gives a trailing slash its empty last segment: for "a/" the second round starts at 2,
  // equal to the size, finds an empty segment and refuses the name. For "a" the start moves to 2,
  // past the size of 1, and the loop ends.
  while (start <= project.size()) {
    std::size_t end = project.find('/', start);
    if (end == std::string_view::npos) end = project.size();
    std::string_view seg = project.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

// How far a session's transcript has been read in this pass, as a byte position in the file. It is
// held in memory until the outcome decides whether the ledger may move there.
struct LedgerAdvance {
  std::string sid;
  std::uint64_t end = 0;
};

// Marks the curator as running for the lifetime of the object. The flag is changed before the
// event is sent, so a listener that reads it on the event sees the new value; the destructor
// clears it on each way out of the scope. Copying is off because a second destructor would clear
// the flag too early.
class RunningFlag {
 public:
  RunningFlag(CommandContext& ctx, CuratorAgentFlag* flag) : ctx_(ctx), flag_(flag) {
    // The flag may be null when none is registered; the event is sent all the same.
    if (flag_) flag_->running.store(true);
    events::emit(ctx_.events, events::kBackgroundChanged);
  }
  ~RunningFlag() {
    if (flag_) flag_->running.store(false);
    events::emit(ctx_.events, events::kBackgroundChanged);
  }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  CommandContext& ctx_;
  CuratorAgentFlag* flag_;
};

// Moves the ledger offsets of those advances that `wanted` accepts. The registered lock is what
// other users of the ledger can share; the local one only satisfies the call when nothing is
// registered.
void set_offsets(CommandContext& ctx, const fs::path& workspace, std::string_view project,
                 const std::vector<LedgerAdvance>& advances,
                 const std::function<bool(const LedgerAdvance&)>& wanted) {
  DigestLedgerLock* registered = ctx.states.find<DigestLedgerLock>();
  DigestLedgerLock local;
  DigestLedgerLock& lock = registered ? *registered : local;
  for (const LedgerAdvance& a : advances)
    if (wanted(a)) (void)set_digest_ledger_offset(lock, workspace, project, a.sid, a.end);
}

// A missing file, an unreadable one and one that does not parse all give nullopt, and
// store_proposal then begins a new proposal at that path.
std::optional<DigestProposal> read_pending(const fs::path& path) {
  Result<std::string> text = files::read_text(path.parent_path(), path);
  if (!text.ok()) return std::nullopt;
  Result<DigestProposal> proposal = read_proposal_text(*text);
  if (!proposal.ok()) return std::nullopt;
  return std::move(proposal).value();
}

// A fact without a judgement counts as lasting, so unscreened facts are not pushed behind the
// others.
bool short_lived(const Fact& fact) { return fact.kwel && fact.kwel->durable < 0.3; }

}  // namespace

Result<fs::path> curation_digest_work_dir() {
  std::optional<fs::path> data = app_data_dir();
  if (!data) return Error{"no_data_folder"};
  const fs::path dir = *data / "curation-digest";
  std::error_code ec;
  // An existing folder is no error here, which is why its type, owner and mode are checked
  // afterwards on each call.
  fs::create_directories(dir, ec);
  if (ec) return Error{ec.message()};
  // The folder must be a real folder of ours, never a link planted there.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Error{"work_folder_not_private"};
  // A newly created folder gets its mode from the umask, often 0755, so it is narrowed to the
  // owner here; chmod is left out when the mode already fits.
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return os_error(errno);
  return dir;
}

// Reads the whole lines added after `offset`, at most kDigestReadMaxBytes in one call, and tells
// in `end` where the next read should begin. Nullopt means nothing to take now: the file cannot be
// opened, has not grown, or holds no finished line yet. The caller then records no advance for the
// session.
std::optional<TranscriptPart> read_transcript_part(const fs::path& transcript,
                                                   std::uint64_t offset) {
  Result<int> opened = open_regular_file(transcript);
  if (!opened.ok()) return std::nullopt;
  const int fd = *opened;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A transcript rewritten shorter than what was digested is a new text.
  if (size < offset) offset = 0;
  if (size == offset) {
    ::close(fd);
    return std::nullopt;
  }
  // What lies beyond the cap is not lost: `end` stops at the last whole line read, and a later
  // pass goes on from there.
  const std::uint64_t want = std::min(size - offset, kDigestReadMaxBytes);
  std::string bytes(static_cast<std::size_t>(want), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended sooner than its size said, a negative value a read error; in both
    // cases the bytes already read are still used.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  // The text after the last newline may be a line still being written, so it is left for the next
  // read.
  std::size_t last = bytes.rfind('\n');
  TranscriptPart part;
  if (last == std::string::npos) {
    // One line longer than a whole read: passed over, so the session
    // does not stand still on it.
    const bool capped = want < size - offset;
    // Only a full read that the cap cut short proves the line is too long. Otherwise the line may
    // simply be unfinished, and passing over it would lose its beginning.
    if (!capped || got < want) return std::nullopt;
    part.end = offset + got;
    return part;
  }
  // With offset 100 and the last newline at index 39, `end` becomes 140, the byte after that
  // newline. It is counted from the unshifted offset, so the bytes skipped below do not change it.
  part.end = offset + last + 1;
  // A read position inside a character moves on to the next character.
  std::size_t skip = 0;
  while (offset > 0 && skip < 3 && skip <= last && is_continuation_byte(bytes[skip])) ++skip;
  // Takes the text up to and including the last newline, so that each line in it is complete for
  // drain_complete_lines.
  std::string complete = bytes.substr(skip, last + 1 - skip);
  drain_complete_lines(complete, part.lines);
  return part;
}

void push_session_excerpts(const std::vector<SessionMaterial>& sessions, std::string& out) {
  for (const SessionMaterial& s : sessions) {
    out.append(kSessionHeading);
    out.append(s.sid);
    out.append(" ---\n");
    out.append(s.text);
    out.push_back('\n');
  }
}

// Fits the joined text into `budget` by splitting it back into sessions, cutting these into chunks
// and letting select_excerpts choose among them. Card lines are collected separately and added at
// the end, so that parse_s_lines can still find a card whose chunk was not chosen. Nullopt means
// no chunk was chosen, even if there are cards; shorten_material then keeps the end of the text
// instead.
std::optional<std::string> digest_session_excerpts(std::string_view combined, std::string_view base,
                                                   std::size_t budget) {
  std::vector<SessionFragment> chunks;
  std::vector<std::string> card_lines;
  std::set<std::string, std::less<>> seen_cards;
  std::size_t piece_no = 0;
  std::size_t pos = 0;
  std::vector<std::string_view> pieces;
  // Cuts at each session heading and leaves the heading itself out. Text that begins with a
  // heading gives an empty first piece, which the next loop skips without using up a piece number.
  while (pos <= combined.size()) {
    std::size_t next = combined.find(kSessionHeading, pos);
    if (next == std::string_view::npos) {
      pieces.push_back(combined.substr(pos));
      break;
    }
    pieces.push_back(combined.substr(pos, next - pos));
    pos = next + kSessionHeading.size();
  }
  for (std::string_view piece : pieces) {
    if (trim_whitespace(piece).empty()) continue;
    std::string_view sid;
    std::string_view body = piece;
    // After the cut a piece begins with its session id, closed by the five bytes " ---\n". A piece
    // without that mark is kept whole, under an empty id.
    if (std::size_t mark = piece.find(" ---\n"); mark != std::string_view::npos) {
      sid = piece.substr(0, mark);
      body = piece.substr(mark + 5);
    }
    std::size_t line_start = 0;
    while (line_start < body.size()) {
      std::size_t line_end = body.find('\n', line_start);
      if (line_end == std::string_view::npos) line_end = body.size();
      std::string_view line = trim_whitespace(body.substr(line_start, line_end - line_start));
      // Repeats are found by the whole trimmed line, so a card read in several sessions is listed
      // once, at its first place, while the same id with another text is listed again.
      if (line.size() > 3 && line.starts_with("S: [") && !seen_cards.contains(line)) {
        seen_cards.emplace(line);
        card_lines.emplace_back(line);
      }
      line_start = line_end + 1;
    }
    // The piece number stands in for the session time, so the chosen
    // chunks come back in the order of the text.
    for (SessionFragment& f : chunk_session_text(sid, piece_no, body))
      chunks.push_back(std::move(f));
    ++piece_no;
  }
  std::string cards;
  for (const std::string& line : card_lines) {
    cards.append(line);
    cards.push_back('\n');
  }
  // Cards are cut to a tenth of the budget first, and the reserve then uses their real size in
  // bytes. With a budget of 10000 and 1000 bytes of cards the reserve is 1200, which leaves 8800
  // for excerpts.
  cards = take_chars(cards, budget / 10);
  const std::size_t reserve = cards.size() + kCardReserveBytes;
  // The sizes are unsigned, so a reserve above the budget has to be caught here; subtracting would
  // wrap to a huge budget.
  const std::size_t excerpt_budget = budget > reserve ? budget - reserve : 0;
  std::vector<SessionFragment> chosen = select_excerpts(chunks, base, excerpt_budget);
  if (chosen.empty()) return std::nullopt;
  std::string out;
  std::string previous;
  for (const SessionFragment& f : chosen) {
    // Neighbouring chunks of one session share a heading. `previous` starts empty, so leading
    // chunks with an empty session id get none.
    if (f.session != previous) {
      out.append(kSessionHeading);
      out.append(f.session);
      out.append(" ---\n");
      previous = f.session;
    }
    out.append(f.text);
  }
  if (!cards.empty()) {
    out.append(kCardsHeading);
    out.append(cards);
  }
  return out;
}

// Reads lines of the form "S: [id] text" into a map from id to text: "S: [ab1] Uses SQLite" gives
// "ab1" and "Uses SQLite". Lines without "] " are passed over, and when an id comes twice the
// later text wins.
std::map<std::string, std::string> parse_s_lines(std::string_view text) {
  std::map<std::string, std::string> cards;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 3 || !line.starts_with("S: [")) continue;
    std::string_view rest = line.substr(4);
    std::size_t close = rest.find("] ");
    if (close == std::string_view::npos) continue;
    cards[std::string(rest.substr(0, close))] =
        std::string(trim_whitespace(rest.substr(close + 2)));
  }
  return cards;
}

// Answers in the order of `ids` and leaves out ids that the sessions' text did not show, so the
// result can be shorter than the list.
std::vector<SphereCard> lookup_s_texts(const std::vector<std::string>& ids,
                                       const std::map<std::string, std::string>& cards) {
  std::vector<SphereCard> out;
  for (const std::string& id : ids)
    if (auto it = cards.find(id); it != cards.end()) out.push_back(SphereCard{id, it->second});
  return out;
}

Result<std::string> pool_entries_to_json(const std::vector<PoolEntry>& pool) {
  return json::write_compact(pool);
}

// Slashes become underscores because the id is used as a file name: "work/app" gives "work_app-"
// and the day tag. Digests of one project under the same day tag share the id, which makes the
// later one merge into the earlier.
std::string digest_proposal_id(std::string_view project, std::uint64_t now) {
  std::string id(project);
  std::replace(id.begin(), id.end(), '/', '_');
  return id + "-" + digest_day_tag(now);
}

// Adds a later reply to the same proposal without undoing decisions on its facts: decided facts
// stay, undecided ones compete with the new ones for a limited number of places. `reply` is taken
// by value and its parts are moved out.
void merge_digest_reply(DigestProposal& existing, DigestReply reply) {
  Decisions& decisions = existing.decisions;
  DigestReply& old = existing.reply;
  // The journal was already decided on. A new journal text replaces it and clears the decision,
  // since that decision was about the old text; without a new text both stay.
  if (decisions.journal) {
    if (reply.journal) {
      decisions.journal.reset();
      decisions.journal_at.reset();
      old.journal = std::move(reply.journal);
    }
  } else if (!old.journal) {
    old.journal = std::move(reply.journal);
  } else if (reply.journal) {
    // Neither text has been decided on, so both are kept, parted by a blank line.
    old.journal = *old.journal + "\n\n" + *reply.journal;
  }

  std::vector<Fact> decided;
  std::vector<Fact> undecided;
  std::set<std::string> keys;
  for (Fact& f : old.facts) {
    // The key is made before the fact is moved away. It goes into `keys` for decided facts too, so
    // a statement that was already decided on cannot come back as a new one.
    std::string key = fact_key(f.statement);
    (decisions.facts.contains(key) ? decided : undecided).push_back(std::move(f));
    keys.insert(std::move(key));
  }
  for (Fact& f : reply.facts)
    if (keys.insert(fact_key(f.statement)).second) undecided.push_back(std::move(f));
  // Lasting facts come before short-lived ones whatever their importance: durable 0.2 with
  // importance 5 sorts after durable 0.6 with importance 1. The stable sort keeps earlier facts
  // ahead of new ones on a tie.
  std::stable_sort(undecided.begin(), undecided.end(), [](const Fact& a, const Fact& b) {
    if (short_lived(a) != short_lived(b)) return !short_lived(a);
    return a.importance > b.importance;
  });
  // The cut drops the end of the sorted list and concerns undecided facts alone, so together with
  // the decided ones the proposal may hold more than this number.
  if (undecided.size() > kDigestKeptUndecidedFacts) undecided.resize(kDigestKeptUndecidedFacts);
  for (Fact& f : undecided) decided.push_back(std::move(f));
  old.facts = std::move(decided);

  // New suggestions go behind the old ones, whose positions therefore do not change.
  for (StatusSuggestion& s : reply.status_suggestions)
    old.status_suggestions.push_back(std::move(s));
}

namespace {

// What the pooled sessions bring since their ledger offsets.
struct PoolMaterial {
  std::vector<SessionMaterial> sessions;
  // Kept apart from `sessions` because screening moves texts out of that list; the ids and offsets
  // here remain usable afterwards.
  std::vector<LedgerAdvance> advances;
  std::set<std::string> with_material;
};

// The combined excerpts of some sessions and how many user messages they hold.
struct CombinedMaterial {
  std::string text;
  std::size_t users = 0;
};

// New material of every pooled session, from its ledger offset.
PoolMaterial gather_material(const fs::path& workspace, std::string_view project,
                             const std::vector<PoolEntry>& pool) {
  PoolMaterial material;
  for (const PoolEntry& entry : pool) {
    const std::uint64_t offset = digest_ledger_offset(workspace, project, entry.sid);
    std::optional<TranscriptPart> part = read_transcript_part(entry.transcript, offset);
    // A session with nothing new gets no advance and no entry in `with_material`, so
    // keep_pool_for_later drops it from the pool unless its transcript was modified lately.
    if (!part) continue;
    std::vector<std::string> lines;
    if (is_codex_session_path(entry.transcript)) {
      // Codex lines are converted one at a time to the form condense_transcript takes; a line that
      // yields nothing is left out.
      for (const std::string& line : part->lines)
        if (std::optional<std::string> converted = read_codex_transcript(line))
          lines.push_back(std::move(*converted));
    } else {
      lines = std::move(part->lines);
    }
    CondensedTranscript condensed = condense_transcript(lines);
    material.sessions.push_back(
        SessionMaterial{entry.sid, std::move(condensed.excerpt), condensed.user_messages});
    material.advances.push_back(LedgerAdvance{entry.sid, part->end});
    material.with_material.insert(entry.sid);
  }
  return material;
}

CombinedMaterial combine(const std::vector<SessionMaterial>& from) {
  CombinedMaterial out;
  push_session_excerpts(from, out.text);
  for (const SessionMaterial& s : from) out.users += s.user_messages;
  return out;
}

// Leaves out the sessions the judgement service finds not worth a summary;
// answers their ids, with `combined` made again of the others.
std::set<std::string> screen_sessions(const JudgeContext& screening, std::string_view project,
                                      std::vector<SessionMaterial>& sessions,
                                      CombinedMaterial& combined) {
  std::set<std::string> skipped;
  std::vector<SessionMaterial> kept;
  for (SessionMaterial& s : sessions) {
    if (kwel_session_worth(screening, s.text)) skipped.insert(s.sid);
    else kept.push_back(std::move(s));
  }
  // When no session was left out, `combined` still describes all of them and need not be built
  // again.
  if (!skipped.empty()) {
    log_line("[curation] {}: Kwel — {} z {} sesji niewarte podsumowania", project, skipped.size(),
             skipped.size() + kept.size());
    combined = combine(kept);
  }
  return skipped;
}

// Material above the bound is digested down to it (or its end kept).
void shorten_material(std::string& combined, std::string_view project, const fs::path& folder) {
  if (combined.size() <= kDigestShortenAboveBytes) return;
  // The project's name and description are handed to select_excerpts as the base for its choice.
  const std::string base = std::string(project) + "\n" +
                           front_matter_free_text(read_text_or_empty(folder / "_project.md"));
  std::optional<std::string> shortened =
      digest_session_excerpts(combined, base, kDigestShortenAboveBytes);
  // The early return ensures the size is above the bound, so the subtraction cannot wrap. Moving
  // to a character boundary can make the kept end a few bytes shorter than the bound.
  combined =
      shortened
          ? std::move(*shortened)
          : std::string(from_char_boundary(combined, combined.size() - kDigestShortenAboveBytes));
}

// Too little to digest: the ledgers move past what was read, except for
// sessions still being written and sessions that wait for the skipped ones'
// company; those stay in the pool for the next pass.
Status keep_pool_for_later(CommandContext& ctx, const fs::path& workspace, std::string_view project,
                           const std::vector<PoolEntry>& pool, const PoolMaterial& material,
                           const std::set<std::string>& skipped) {
  std::set<std::string> still_written;
  for (const PoolEntry& entry : pool)
    if (modified_within_600s(entry.transcript)) still_written.insert(entry.sid);
  // Say A is still being written, B was skipped and C was kept by the screening: only B's offset
  // moves and B leaves the pool, while A and C stay with their offsets unchanged. Had nothing been
  // skipped, C's offset would move and C would leave the pool as well.
  set_offsets(ctx, workspace, project, material.advances, [&](const LedgerAdvance& a) {
    if (still_written.contains(a.sid)) return false;
    return skipped.empty() || skipped.contains(a.sid);
  });
  std::vector<PoolEntry> remaining;
  for (const PoolEntry& entry : pool) {
    const bool waiting = !skipped.empty() && material.with_material.contains(entry.sid) &&
                         !skipped.contains(entry.sid);
    if (still_written.contains(entry.sid) || waiting) remaining.push_back(entry);
  }
  if (remaining.empty()) {
    (void)clear_digest_pool(workspace, project);
    return {};
  }
  MVL_ASSIGN_OR_RETURN(std::string text, pool_entries_to_json(remaining));
  (void)write_tmp_rename(digest_pool_file(workspace, project), text);
  return {};
}

// The curator's answer to the prompt, run read-only in the work folder.
Result<std::string> ask_curator(CommandContext& ctx, const fs::path& work_dir,
                                const std::string& prompt, bool& agent_failed) {
  // `agent_failed` is set for a missing binary and for a failed run, so the caller can tell these
  // from errors in the answer's content or in storing. It is not reset here.
  Result<fs::path> claude = resolve_claude_binary();
  if (!claude.ok()) {
    agent_failed = true;
    return Error{kClaudeNotFound};
  }
  // The lambda bounds the life of RunningFlag, so the flag is cleared as soon as the run ends,
  // before the answer is looked at.
  Result<std::string> answer = [&] {
    RunningFlag running(ctx, ctx.states.find<CuratorAgentFlag>());
    return run_claude_readonly(*claude, work_dir, prompt);
  }();
  if (!answer.ok()) agent_failed = true;
  return answer;
}

// Facts the pending proposal does not hold yet go through the judgement
// service's filter; those it holds stay as they are.
void screen_new_facts(const JudgeContext& screening, const fs::path& pending, DigestReply& reply) {
  std::set<std::string> known;
  if (std::optional<DigestProposal> existing = read_pending(pending))
    for (const Fact& f : existing->reply.facts) known.insert(fact_key(f.statement));
  // Repeats of pending facts need no judging, since merge_digest_reply matches them by the same
  // fact_key and drops them. Putting them behind the fresh ones does no harm, as the merge sorts
  // the undecided facts again.
  std::vector<Fact> fresh;
  std::vector<Fact> seen;
  for (Fact& f : reply.facts)
    (known.contains(fact_key(f.statement)) ? seen : fresh).push_back(std::move(f));
  reply.facts = kwel_fact_filter(screening, std::move(fresh));
  for (Fact& f : seen) reply.facts.push_back(std::move(f));
}

void label_facts(CommandContext& ctx, DigestReply& reply) {
  SessionLabelCache* registered = ctx.states.find<SessionLabelCache>();
  SessionLabelCache local;
  SessionLabelCache& labels = registered ? *registered : local;
  for (Fact& f : reply.facts) f.label = agent_session_label(labels, f.sid);
}

// Writes the reply as today's proposal of the project, merged into the one
// pending under that id, while no review decision runs.
Status store_proposal(CommandContext& ctx, const fs::path& path, const std::string& id,
                      std::string_view project, std::uint64_t now, DigestReply reply) {
  // The lock is held from reading the pending file to writing it back. Without it, a decision
  // saved in between would be overwritten by the older copy merged here.
  ReviewLock* registered = ctx.states.find<ReviewLock>();
  ReviewLock local;
  ReviewGuard hold(registered ? *registered : local);
  DigestProposal proposal;
  if (std::optional<DigestProposal> existing = read_pending(path)) {
    proposal = std::move(*existing);
    merge_digest_reply(proposal, std::move(reply));
  } else {
    proposal.reply = std::move(reply);
  }
  // These fields are set after a merge too, so `created_secs` holds the time of the latest digest
  // and not of the first.
  proposal.id = id;
  proposal.project = std::string(project);
  proposal.date = digest_day_tag(now);
  proposal.created_secs = now;
  MVL_ASSIGN_OR_RETURN(std::string text, write_proposal_file_text(proposal));
  return write_tmp_rename(path, text);
}

}  // namespace

// Answers true only when a proposal was stored, and false when the pool is empty or the material
// is too little.
Result<bool> digest_project(CommandContext& ctx, const fs::path& workspace,
                            std::string_view project, bool& agent_failed, const fs::path& work_dir,
                            const JudgeContext* screening) {
  const std::vector<PoolEntry> pool = load_digest_pool(workspace, project);
  if (pool.empty()) return false;
  if (!plain_project_name(project)) return Error{"bad_project_name"};
  const fs::path folder = workspace / fs::path(std::string(project));

  PoolMaterial material = gather_material(workspace, project, pool);
  CombinedMaterial combined = combine(material.sessions);
  std::set<std::string> skipped;
  // Screening is left out when the material is already too little, since the pass ends without a
  // digest in any case.
  if (screening != nullptr && enough_material(combined.text, combined.users))
    skipped = screen_sessions(*screening, project, material.sessions, combined);
  shorten_material(combined.text, project, folder);
  // Checked again because screening and shortening may have reduced the text. The message count
  // follows the screening but not the shortening.
  if (!enough_material(combined.text, combined.users)) {
    MVL_TRY(keep_pool_for_later(ctx, workspace, project, pool, material, skipped));
    return false;
  }

  const std::string prompt = digest_prompt(project, read_text_or_empty(folder / "_project.md"),
                                           read_text_or_empty(folder / "TASKS.md"), combined.text);
  MVL_ASSIGN_OR_RETURN(std::string answer, ask_curator(ctx, work_dir, prompt, agent_failed));
  MVL_ASSIGN_OR_RETURN(DigestReply reply,
                       parse_digest_reply(answer, kDigestFactLimit, kDigestTaskAddLimit));
  // Read from the text the curator was given, after shortening, so a corrected card gets its text
  // only if its line was still in there.
  const std::map<std::string, std::string> cards = parse_s_lines(combined.text);
  for (Fact& f : reply.facts) f.corrected = lookup_s_texts(f.corrects, cards);

  const std::uint64_t now = ctx.clock.unix_secs().value_or(0);
  const std::string id = digest_proposal_id(project, now);
  const fs::path path = pending_digest_dir(workspace) / (id + ".json");
  // The filter runs before labelling, so labels are looked up only for facts that remain.
  if (screening != nullptr) screen_new_facts(*screening, path, reply);
  label_facts(ctx, reply);
  MVL_TRY(store_proposal(ctx, path, id, project, now, std::move(reply)));

  // Must follow the stored proposal. If the run stopped between the two, the same material would
  // be read again, whereas moving the offsets first could lose it. Screened-out sessions advance
  // as well, so they do not return with the same text.
  set_offsets(ctx, workspace, project, material.advances,
              [](const LedgerAdvance&) { return true; });
  (void)clear_digest_pool(workspace, project);
  return true;
}

// Offers a session to the pool of each listed project whose curation is on. A transcript that
// cannot be examined is passed over silently, and an unusable project name skips that project
// alone.
void pool_session_for_digest(const fs::path& workspace, const std::vector<std::string>& projects,
                             const std::string& sid, const fs::path& transcript) {
  struct stat info {};
  if (::stat(transcript.c_str(), &info) != 0) return;
  const auto now =
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  const std::int64_t modified = info.st_mtim.tv_sec;
  // A time in the future is refused, and an age of exactly 172800 seconds still counts as recent.
  const bool recent =
      modified <= now && now - modified <= static_cast<std::int64_t>(kPoolRecencySecs);
  if (!recent) return;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  for (const std::string& name : projects) {
    if (!plain_project_name(name)) continue;
    if (!project_curation_on(workspace / name)) continue;
    // A size equal to the offset means all of it was read before. The ledger is kept per project,
    // so a session can be new to one project and finished for another.
    if (size > digest_ledger_offset(workspace, name, sid))
      (void)add_to_digest_pool(workspace, name, sid, transcript);
  }
}

}  // namespace mvl
