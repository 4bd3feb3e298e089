/*
 * Gathers the project notes and team cards that may bear on a paragraph and picks the best by
 * keyword overlap. Notes are read afresh, while cards come from a cache keyed by a fingerprint of
 * the enabled collections and are rebuilt when it differs. Both sources fill two lists in step,
 * candidates and keyword tokens, so that a ranked position finds its candidate. Fingerprinting and
 * reading share one folder walk and thus one rule for what counts as a card file. Whatever cannot
 * be read is passed over.
 */
#include "knowledge/candidates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/fd.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/parallel.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "knowledge/card_files.h"
#include "knowledge/folders.h"
#include "workspace/convention.h"
#include "workspace/document_head.h"
#include "workspace/front_matter_edit.h"
#include "workspace/listing.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kExcerptChars = 600;
// At most this many threads take the stamps of card files at once.
constexpr std::size_t kStampers = 8;

// The match is case-sensitive. `index.md` passes here and is dropped later by `collect_notes`
// alone, so in a collection it is still tried as a card.
bool is_listed_markdown(std::string_view name) {
  return name.size() > 2 && name.ends_with(".md") && !name.starts_with('.') && name != "_index.md";
}

// Trimming serves the blank test only: the value comes back with its surrounding white space.
std::optional<std::string> non_blank(const FrontMatter& fm, const std::string& key) {
  const auto it = fm.scalars.find(key);
  if (it == fm.scalars.end() || trim_whitespace(it->second).empty()) return std::nullopt;
  return it->second;
}

// The nanoseconds are not padded, so this is a key to compare for equality, not a decimal number:
// 5 s and 7 ns gives "5.7", 5 s and 70 ns gives "5.70".
std::string ns_text(const struct timespec& t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// Follows links, unlike the card walk. A missing file gives a steady "-", so its later appearance
// changes the fingerprint.
std::string stat_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return ns_text(st.st_mtim);
}

// The regular files (links not followed) directly in `dir` named like a
// card, with their sizes and the newest modification time.
struct CardListing {
  std::vector<std::string> names;
  std::uint64_t bytes = 0;
  struct timespec newest {};
};

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The card files of `dir` as `list_card_files` finds them, without their
// names: what the fingerprint holds.
struct CardStamp {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  struct timespec newest {};
};

// The plain regular files of the folder (no link itself), links passed over.
template <typename Visit>
bool visit_card_files(const fs::path& dir, const Visit& visit) {
  Result<files::Root> folder = files::Root::open_unlinked(dir);
  // False means that the folder could not be opened or listed; an empty folder returns true
  // without a visit. Callers rely on the difference.
  if (!folder.ok()) return false;
  Result<std::vector<files::Entry>> entries = folder->list("", files::Links::none);
  if (!entries.ok()) return false;
  for (const files::Entry& entry : *entries) {
    if (!is_listed_markdown(entry.name) || entry.kind != files::Kind::file) continue;
    struct stat st {};
    // The kind is checked again at the moment of the stat, since the entry may have changed after
    // the listing. Going through the folder's descriptor keeps the look-up in the folder that was
    // listed, even if its path now leads elsewhere.
    if (::fstatat(folder->fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    visit(std::string_view(entry.name), st);
  }
  return true;
}

// Keeps running totals instead of names, so taking a fingerprint needs neither a list nor a sort.
std::optional<CardStamp> stamp_card_files(const fs::path& dir) {
  CardStamp out;
  const bool listed = visit_card_files(dir, [&](std::string_view, const struct stat& st) {
    ++out.count;
    out.bytes += static_cast<std::uint64_t>(st.st_size);
    if (later(st.st_mtim, out.newest)) out.newest = st.st_mtim;
  });
  if (!listed) return std::nullopt;
  return out;
}

std::optional<CardListing> list_card_files(const fs::path& dir) {
  CardListing out;
  const bool listed = visit_card_files(dir, [&](std::string_view name, const struct stat& st) {
    out.names.emplace_back(name);
    out.bytes += static_cast<std::uint64_t>(st.st_size);
    if (later(st.st_mtim, out.newest)) out.newest = st.st_mtim;
  });
  if (!listed) return std::nullopt;
  // Makes the order independent of how the folder happens to be listed. Notes keep this order, and
  // cards fall back on it when importance and id are equal.
  std::sort(out.names.begin(), out.names.end());
  return out;
}

// Title, paragraphs of a note's body (after its front matter).
struct NoteBody {
  std::optional<std::string> title;
  std::vector<std::string> paragraphs;
};

std::string_view body_of(std::string_view text) {
  text = without_byte_order_mark(text);
  std::size_t open = 0;
  if (text.starts_with("---\n")) {
    open = 3;
  } else if (text.starts_with("---\r\n")) {
    open = 3;
  } else {
    return text;
  }
  // The search starts at the end of the opening "---", not after its line break, so that empty
  // front matter closes too: in "---\n---\nText" the match is at 3 and the body starts at 8.
  const std::size_t close = text.find("\n---", open);
  // Front matter that is never closed counts as body, so the note's text is not lost.
  if (close == std::string_view::npos) return text;
  std::size_t start = close + 4;
  if (text.substr(start).starts_with("\r\n")) {
    start += 2;
  } else if (text.substr(start).starts_with("\n")) {
    start += 1;
  }
  return text.substr(start);
}

// Joins the lines of a paragraph with single spaces: "# A\nb\nc\n\nd" gives the title "A" and the
// paragraphs "b c" and "d". The first "# " line is the title and later ones are dropped; deeper
// headings such as "## " stay as paragraph text. Quote lines end a paragraph and are left out.
NoteBody split_note(std::string_view text) {
  NoteBody out;
  std::string current;
  bool has_lines = false;
  const auto end_paragraph = [&] {
    if (has_lines) out.paragraphs.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it must be cleared before the next
    // paragraph is built in it.
    current.clear();
    has_lines = false;
  };
  const std::string_view body = body_of(text);
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_whitespace(line);
    if (line.starts_with("# ")) {
      if (!out.title) out.title = std::string(trim_whitespace(line.substr(2)));
    } else if (line.empty() || line.starts_with('>')) {
      end_paragraph();
    } else {
      if (has_lines) current += ' ';
      current += line;
      has_lines = true;
    }
    if (end == body.size()) break;
    start = end + 1;
  }
  // Text that runs to the end of the body has no blank line after it to close its paragraph.
  end_paragraph();
  return out;
}

std::string join_spaced(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::optional<std::string> first_date(const FrontMatter& fm) {
  for (const char* key : {"captured", "date", "shared_at"}) {
    // The first key with a non-blank value decides, even when that value is no date; the later
    // keys are then not tried.
    if (auto value = non_blank(fm, key)) return date_label(*value);
  }
  return std::nullopt;
}

// Compares the spelling of the paths without touching the disk: "a/./b" equals "a/b", but a link
// and its target differ.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// Appends one entry to `out` and one to `tokens` per accepted note; the caller depends on equal
// positions in both.
void collect_notes(const fs::path& root, const fs::path& document,
                   std::vector<KnowledgeCandidate>& out, std::vector<KeywordTokens>& tokens) {
  const fs::path project = find_project_root(document, root);
  std::error_code ec;
  // The overload with an error code does not throw, so a project whose `_project.md` cannot be
  // examined simply has no notes.
  if (project.empty() || !fs::is_regular_file(project / "_project.md", ec)) return;
  const fs::path folder = project / "knowledge";
  std::optional<CardListing> files = list_card_files(folder);
  if (!files) return;
  for (const std::string& name : files->names) {
    if (name == "index.md") continue;
    const fs::path path = folder / name;
    if (same_path(path, document)) continue;
    Result<std::string> text =
        files::read_text(folder, path, kMaxTextFileBytes, files::Links::none);
    if (!text.ok()) continue;
    const NoteBody body = split_note(text.value());
    // Also guarantees that a title exists when the excerpt below falls back on it for want of
    // paragraphs.
    if (!body.title && body.paragraphs.empty()) continue;
    const FrontMatter fm = parse_front_matter(text.value()).value_or(FrontMatter{});
    KnowledgeCandidate c;
    c.id = "knowledge/" + name;
    c.kind = "note";
    c.title = body.title;
    c.text = display_excerpt(body.paragraphs.empty() ? *body.title : body.paragraphs.front());
    c.source = c.id;
    c.author = non_blank(fm, "author");
    c.date = first_date(fm);
    // A source session wins over a source document when both are given.
    if (non_blank(fm, "source_session")) {
      c.origin = "z sesji";
    } else if (non_blank(fm, "source_doc")) {
      c.origin = "z dokumentu";
    }
    // Tokens cover the whole body while the excerpt shows the first paragraph, so a note can match
    // on words that its excerpt lacks.
    tokens.push_back(keyword_tokens(body.title.value_or("") + " " + join_spaced(body.paragraphs)));
    out.push_back(std::move(c));
  }
}

// Cards are ordered within their collection, and collections keep the order of
// `list_enabled_collections`; the resulting positions are those of the token index.
std::shared_ptr<const CardCandidates> build_cards(const TeamCardSource& teams) {
  auto built = std::make_shared<CardCandidates>();
  std::vector<KeywordTokens> tokens;
  for (const EnabledCollection& collection :
       list_enabled_collections(teams.knowledge_dir, teams.enabled_ids)) {
    std::optional<CardListing> files = list_card_files(collection.path);
    if (!files) continue;
    struct Read {
      SyncedCard card;
      std::optional<FrontMatter> fm;
    };
    std::vector<Read> cards;
    for (const std::string& name : files->names) {
      const fs::path path = collection.path / name;
      Result<std::string> text =
          files::read_text(collection.path, path, kMaxTextFileBytes, files::Links::none);
      if (!text.ok()) continue;
      // A native path need not be valid UTF-8, hence the lossy conversion.
      std::optional<SyncedCard> card =
          read_card_file(text.value(), unicode::lossy_utf8(path.native()));
      if (!card) continue;
      cards.push_back(Read{std::move(*card), parse_front_matter(text.value())});
    }
    // Most important first, then by id; being stable, the sort leaves cards equal in both in file
    // name order.
    std::stable_sort(cards.begin(), cards.end(), [](const Read& a, const Read& b) {
      if (a.card.importance != b.card.importance) return a.card.importance > b.card.importance;
      return a.card.id < b.card.id;
    });
    for (Read& read : cards) {
      const SyncedCard& card = read.card;
      const FrontMatter fm = read.fm.value_or(FrontMatter{});
      KnowledgeCandidate c;
      c.id = card.id;
      c.kind = "card";
      c.title = card.title;
      c.text =
          display_excerpt(trim_whitespace(card.statement).empty() ? card.title : card.statement);
      c.source = collection.name;
      c.approvedBy = non_blank(fm, "approved_by");
      if (!c.approvedBy) c.approvedBy = non_blank(fm, "approvedBy");
      c.governed = card.governed;
      if (auto updated = non_blank(fm, "updated")) c.date = date_label(*updated);
      c.collectionId = collection.id;
      // Must stay paired with the push into `built->cards` below: a card's position is its only
      // tie to its tokens.
      tokens.push_back(
          keyword_tokens(card.title + " " + card.statement + " " + join_spaced(card.queries)));
      built->cards.push_back(std::move(c));
    }
  }
  built->tokens = KeywordIndex(std::move(tokens));
  return built;
}

// No enabled collections give an empty string, which is a valid fingerprint like any other.
std::string join_fingerprint(const std::vector<EnabledCollection>& collections) {
  std::string out;
  for (const std::string& line : collection_fingerprints(collections)) {
    if (!out.empty()) out += '|';
    out += line;
  }
  return out;
}

}  // namespace

std::vector<EnabledCollection> list_enabled_collections(
    const fs::path& knowledge_dir, const std::vector<std::uint32_t>& enabled_ids) {
  struct Found {
    std::string team;
    EnabledCollection collection;
  };
  std::vector<Found> found;
  const auto teams = files::list_folder(knowledge_dir, knowledge_dir);
  for (const files::Entry& team_entry : teams.ok() ? *teams : std::vector<files::Entry>{}) {
    const std::string& team = team_entry.name;
    // A team or collection folder that is a link is never listed.
    if (team.starts_with('.') || !team_entry.is_plain_folder()) continue;
    const fs::path team_dir = knowledge_dir / team;
    const auto dirs = files::list_folder(knowledge_dir, team_dir);
    for (const files::Entry& dir_entry : dirs.ok() ? *dirs : std::vector<files::Entry>{}) {
      if (!dir_entry.is_plain_folder()) continue;
      const fs::path dir = team_dir / dir_entry.name;
      const std::optional<std::uint64_t> id = config_id(dir);
      // Larger ids are refused before the cast, which would wrap them: 4294967297 would become 1
      // and pass for the enabled id 1.
      if (!id || *id > std::numeric_limits<std::uint32_t>::max()) continue;
      const auto id32 = static_cast<std::uint32_t>(*id);
      if (std::find(enabled_ids.begin(), enabled_ids.end(), id32) == enabled_ids.end()) continue;
      // The folder's name stands unless `.config` can be read (up to 1 MiB), parses as an object
      // and holds a string "name".
      std::string name = dir_entry.name;
      if (Result<std::string> text =
              files::read_text(dir, dir / ".config", 1 << 20, files::Links::none);
          text.ok()) {
        if (Result<json::Value> config = json::parse(text.value());
            config.ok() && config.value().is_object()) {
          const auto it = config.value().find("name");
          if (it != config.value().end() && it->is_string()) name = it->get<std::string>();
        }
      }
      found.push_back(Found{team, EnabledCollection{dir, std::move(name), id32}});
    }
  }
  // The team folder's name is kept for this sort and then dropped. A steady order matters beyond
  // display, because the joined fingerprint depends on it.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.team != b.team) return a.team < b.team;
    return a.collection.name < b.collection.name;
  });
  std::vector<EnabledCollection> out;
  out.reserve(found.size());
  for (Found& f : found) out.push_back(std::move(f.collection));
  return out;
}

std::vector<std::string> collection_fingerprints(
    const std::vector<EnabledCollection>& collections) {
  // Sized in advance so that each worker writes only its own element: no lock is needed and the
  // lines keep the order of `collections`.
  std::vector<std::string> out(collections.size());
  // Taking the stamp of every card file dominates a search of cached
  // cards: collections are stamped side by side.
  parallel_for(collections.size(), kStampers, [&](std::size_t i, std::size_t) {
    const EnabledCollection& c = collections[i];
    // The folder's time changes when files are added, removed or renamed, but not when one is
    // edited in place; the card stamp below covers that case.
    std::string line = unicode::lossy_utf8(c.path.native()) + "#" + std::to_string(c.id) + "#" +
                       stat_time(c.path / ".sync-state.json") + "#" + stat_time(c.path);
    if (std::optional<CardStamp> files = stamp_card_files(c.path)) {
      line += "#" + std::to_string(files->count) + "#" + std::to_string(files->bytes) + "#" +
              ns_text(files->newest);
    } else {
      // Keeps an unreadable folder distinct from an empty one, which gives "#0#0#0.0".
      line += "#-#-#-";
    }
    out[i] = std::move(line);
  });
  return out;
}

std::optional<std::string> date_label(std::string_view value) {
  const std::string_view v = trim_whitespace(value);
  // Just the first ten characters are parsed, so "2024-05-03T10:00" gives its day. An invalid date
  // such as "2024-13-01" falls through and fails below, as the number stops at the first "-".
  if (v.size() >= 10 && v[4] == '-' && v[7] == '-') {
    if (std::optional<Day> day = parse_date_prefix(v.substr(0, 10))) return format_day(*day);
  }
  std::string_view digits = v;
  // `std::from_chars` does not accept a leading plus sign.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t secs = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
  // The number must fill the whole value: "123abc" stops early and is refused, as are zero,
  // negative numbers and those that overflow 64 bits.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || secs <= 0) {
    return std::nullopt;
  }
  // Beyond year 9999 there is no calendar date of the form.
  if (secs >= 253402300800) return std::nullopt;
  return format_day(local_day(static_cast<std::uint64_t>(secs)));
}

std::string display_excerpt(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = unicode::decode_next(text, i);
    if (unicode::is_whitespace(c)) {
      space = true;
      continue;
    }
    // A run of white space is written only once a further character follows, so leading and
    // trailing runs vanish: " a \n b " becomes "a b".
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    // Copies the character's original bytes instead of encoding it again.
    collapsed.append(text.substr(at, i - at));
  }
  // Counts characters, not bytes, so a multi-byte character is never split. The ellipsis comes on
  // top: a cut text has up to 601 characters.
  if (unicode::char_count(collapsed) <= kExcerptChars) return collapsed;
  std::string cut = take_chars(collapsed, kExcerptChars);
  cut.resize(trim_end_whitespace(cut).size());
  return cut + "…";
}

std::shared_ptr<const CardCandidates> CardCache::find(const std::string& fingerprint) const {
  std::lock_guard lock(mutex_);
  // The optional tells a cache that was never filled from one stored under an empty fingerprint.
  if (fingerprint_ && *fingerprint_ == fingerprint) return cards_;
  return nullptr;
}

// Holds one list at a time. Both fields change under the same lock, so no reader can pair a new
// fingerprint with old cards.
void CardCache::store(std::string fingerprint, std::shared_ptr<const CardCandidates> cards) {
  std::lock_guard lock(mutex_);
  fingerprint_ = std::move(fingerprint);
  cards_ = std::move(cards);
}

std::vector<KnowledgeCandidate> collect_knowledge_candidates(
    CardCache& cache, const fs::path& root, const fs::path& document, std::string_view text,
    const std::optional<TeamCardSource>& teams, std::size_t limit) {
  // Returns before any file is read.
  if (limit == 0) return {};
  std::vector<KnowledgeCandidate> notes;
  std::vector<KeywordTokens> note_tokens;
  collect_notes(root, document, notes, note_tokens);

  std::shared_ptr<const CardCandidates> cards;
  if (teams) {
    // Taken before the cards are read: if a file changes during the build, the list is stored
    // under the older fingerprint and the next call rebuilds it. The reverse order could keep
    // outdated cards under a current fingerprint.
    const std::string fingerprint =
        join_fingerprint(list_enabled_collections(teams->knowledge_dir, teams->enabled_ids));
    cards = cache.find(fingerprint);
    // Overlapping calls may each miss and build; each goes on with its own list, and the last one
    // stored stays.
    if (!cards) {
      cards = build_cards(*teams);
      cache.store(fingerprint, cards);
    }
  }

  std::vector<const KeywordTokens*> tokens;
  tokens.reserve(note_tokens.size());
  // These pointers lead into `note_tokens`, which must not grow or move until the ranking is done.
  for (const KeywordTokens& t : note_tokens) tokens.push_back(&t);
  // Gives the reference below something to bind to when there are no cards.
  static const KeywordIndex kNoCards;
  const KeywordIndex& card_tokens = cards ? cards->tokens : kNoCards;
  std::vector<KnowledgeCandidate> out;
  for (std::size_t at : rank_by_keyword_overlap(text, tokens, card_tokens, limit)) {
    // Positions count the notes first, then the cards: with 3 notes, 2 is `notes[2]` and 5 is
    // `cards->cards[2]`. Without cards the index is empty, so the null `cards` is not reached.
    // Entries are copied because the cached list is shared.
    out.push_back(at < notes.size() ? notes[at] : cards->cards[at - notes.size()]);
  }
  return out;
}

}  // namespace mvl
