/*
 * Turns cards into Markdown text and back, and reads and writes the files that hold it. On the way
 * out, the text builders pass values through the quoting helpers and hand the finished bytes to
 * one shared writer. On the way in, a general front-matter parse decides whether the text counts
 * at all, and a second scan of the raw lines recovers quoted values with their escapes undone. The
 * quoting and unquoting helpers are two halves of one format and must change together. A last
 * group keeps, lists and reads the team's text of a card in a subfolder of the collection.
 */
#include "knowledge/card_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <set>

#include "core/errors.h"
#include "core/text.h"
#include "files/root.h"
#include "workspace/convention.h"

namespace mvl {
namespace {

// Rounds as it prints, so 0.876 is written as 0.88 and a card read back holds 0.88. The buffer
// size bounds the text at 63 characters.
std::string two_decimals(double v) {
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.2f", v);
  return buf.data();
}

bool has_line_end(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Ids, types and dates are written unchanged, unless a line end would break
// the block: then they are quoted like any other value.
std::string line_safe(std::string_view text) {
  // A timestamp such as 2024-01-02T03:04:05 holds colons, so yaml_scalar would quote it; here it
  // stays bare.
  return has_line_end(text) ? yaml_scalar(text) : std::string(text);
}

// Writes `name` into `folder` (no link) atomically, never through a link.
Status write_bytes(const std::filesystem::path& folder, const std::string& name,
                   std::string_view bytes) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(folder));
  return held.write(name, bytes, files::WriteOptions::no_links());
}

// A missing key and a malformed number both give 0. The whole text must be consumed, so "0.5x"
// gives 0 and not 0.5.
double parse_double(const std::string* text) {
  if (text == nullptr) return 0;
  double v = 0;
  const auto* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, v);
  return ec == std::errc() && ptr == end ? v : 0;
}

// The value of a quoted front-matter value with yaml_scalar's escapes undone;
// none when the raw value is not quoted.
std::optional<std::string> unquote(std::string_view raw) {
  const std::string value = std::string(trim_ascii_whitespace(raw));
  // The size test comes first because a lone '"' would otherwise count as both its opening and
  // closing quote.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    // An escape needs a character after the backslash that is not the closing quote. In "a\" the
    // backslash is the last inner character, so it is kept as it is.
    if (c == '\\' && i + 2 < value.size()) {
      const char n = value[++i];
      // One pass from left to right, each backslash taking the next character with it: a doubled
      // backslash followed by n gives a backslash and the letter n, not a line feed.
      c = n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    out.push_back(c);
  }
  return out;
}

// Raw "key: value" lines and "  - item" lines of the block at the start of
// `text`, with quoted values decoded.
struct RawBlock {
  std::map<std::string, std::string> quoted;                   // scalars that were quoted
  std::map<std::string, std::vector<std::string>> list_items;  // every item, decoded
};

// Skips the first line unchecked and stops at the next line starting with "---", so callers first
// make sure that the text has a front matter. Text without a line feed gives an empty block.
RawBlock scan_block(std::string_view text) {
  RawBlock out;
  std::size_t pos = text.find('\n');
  if (pos == std::string_view::npos) return out;
  ++pos;
  std::string list_key;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("---")) break;
    const std::string trimmed = std::string(trim_ascii_whitespace(line));
    // An empty item is written as "  - " and trims to a bare "-", which still counts as an item.
    if (trimmed.starts_with("- ") || trimmed == "-") {
      if (list_key.empty()) continue;
      std::string_view item = std::string_view(trimmed).substr(1);
      auto decoded = unquote(item);
      out.list_items[list_key].push_back(decoded ? *decoded : parse_scalar_value(item));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = std::string(trim_ascii_whitespace(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    // A key with nothing after its colon opens a list, and the item lines below are stored under
    // it. An empty scalar such as "section:" lands here too and gathers nothing unless items
    // follow.
    if (trim_ascii_whitespace(value).empty()) {
      list_key = key;
      continue;
    }
    list_key.clear();
    if (auto decoded = unquote(value)) out.quoted[key] = *decoded;
    else out.quoted.erase(key);
  }
  return out;
}

}  // namespace

// Swaps byte for byte, so the length stays the same and UTF-8 sequences are untouched: "a/b:c"
// becomes "a_b_c". The swap cannot be undone, which is why read_card_file takes the id from the
// front matter and not from the file name.
std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

// Expects a name already passed through sanitize_file_name, since separators are not looked for
// here.
bool usable_file_name(std::string_view safe_name, std::string_view suffix) {
  if (safe_name.empty()) return false;
  if (safe_name.find('\0') != std::string_view::npos) return false;
  // Rules out "." and "..", which name the folder itself and its parent.
  if (safe_name.find_first_not_of('.') == std::string_view::npos) return false;
  return safe_name.size() + suffix.size() <= 255;
}

std::string yaml_scalar(std::string_view text) {
  // Must come before the quote test, because front() on an empty view is undefined.
  if (text.empty()) return {};
  // A backslash alone does not call for quotes, since unquote decodes only values that are quoted.
  const bool quote = text.find_first_of(":#[]{}\r\n") != std::string_view::npos ||
                     text.front() == ' ' || text.front() == '"';
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // Doubling the backslash keeps a literal backslash and n apart from an escaped line feed. For
    // example, a: "b" becomes "a: \"b\"".
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> card_file_name(const Card& card) {
  std::string stem = sanitize_file_name(card.knowledge_id);
  // The suffix counts towards the limit, so a stem of 252 bytes passes and one of 253 gives none.
  if (!usable_file_name(stem, ".md")) return std::nullopt;
  return stem + ".md";
}

// The sync hashes these bytes and compares them with the hash it recorded earlier, so any change
// to the layout, even a space, makes unchanged cards look changed by the portal.
std::string card_file_text(const Card& card) {
  std::string out = "---\nid: " + line_safe(card.knowledge_id) +
                    "\ntype: " + line_safe(card.knowledge_type) +
                    "\nimportance: " + two_decimals(card.importance_score) +
                    "\nconfidence: " + two_decimals(card.confidence_score) +
                    "\ngoverned: " + (card.governed ? "true" : "false");
  if (card.source_documents && !card.source_documents->empty()) {
    // Only the first source document is named, and the page numbers are added to it.
    std::string source = card.source_documents->front();
    if (card.page_numbers && !card.page_numbers->empty()) {
      source += " (s. ";
      for (std::size_t i = 0; i < card.page_numbers->size(); ++i) {
        if (i > 0) source += ", ";
        source += std::to_string((*card.page_numbers)[i]);
      }
      source += ")";
    }
    // Quoted after the pages are added, so they end up inside the quotes: "a: b.pdf" with pages 3
    // and 4 gives "a: b.pdf (s. 3, 4)" as one value.
    out += "\nsource: " + yaml_scalar(source);
  }
  if (card.section_context && !card.section_context->empty())
    out += "\nsection: " + yaml_scalar(*card.section_context);
  // Both dates are written even when empty, because is_synced_card_text looks for their keys.
  out += "\nupdated: " + line_safe(card.updated_at) + "\ncreated: " + line_safe(card.created_at);
  if (card.queryable_as && !card.queryable_as->empty()) {
    out += "\nqueries:";
    for (const auto& q : *card.queryable_as) out += "\n  - " + yaml_scalar(q);
  }
  if (card.entities && !card.entities->empty()) {
    out += "\nentities:";
    for (const auto& e : *card.entities)
      out += "\n  - name: " + yaml_scalar(e.name) + "\n    type: " + yaml_scalar(e.type);
  }
  // The values above hold no raw line end, so this is the first "\n---" in the text, the one
  // read_card_file splits at.
  out += "\n---\n\n# " + card.title + "\n\n" + card.statement + "\n";
  return out;
}

Status write_card_file(const std::filesystem::path& folder, const Card& card) {
  auto name = card_file_name(card);
  if (!name) return Error{"card id gives no usable file name"};
  return write_bytes(folder, *name, card_file_text(card));
}

// The pointers refer into `cards`, which must outlive the result and not be resized while it is in
// use.
std::vector<const Card*> cards_of_type(const std::vector<Card>& cards, std::string_view type) {
  std::vector<const Card*> out;
  for (const auto& c : cards)
    if (c.knowledge_type == type) out.push_back(&c);
  return out;
}

std::string collection_index_text(const CollectionInfo& collection, const std::vector<Card>& cards,
                                  std::size_t card_count, std::string_view sync_time) {
  // A card of a type not listed here appears in no section, though the caller's card_count may
  // still include it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSections{{
      {"procedure", "Procedury"},
      {"fact", "Fakty"},
      {"concept", "Koncepty"},
      {"comparison", "Porównania"},
      {"insight", "Wnioski"},
      {"reference", "Referencje"},
  }};
  std::string out = "---\ncollection: " + yaml_scalar(collection.name) +
                    "\ncards: " + std::to_string(card_count) +
                    "\nlast_sync: " + std::string(sync_time) + "\n---\n\n# " + collection.name +
                    "\n\n> Automatycznie zsyncowana kolekcja z Mervoline. Nie edytuj ręcznie.\n\n"
                    "## Karty wiedzy\n";
  for (const auto& [type, heading] : kSections) {
    auto of_type = cards_of_type(cards, type);
    if (of_type.empty()) continue;
    // Scores are compared unrounded: 0.912 comes before 0.908 although both are shown as 0.91. The
    // id settles ties, so the order the portal sent the cards in does not show in the file.
    std::stable_sort(of_type.begin(), of_type.end(), [](const Card* a, const Card* b) {
      if (a->importance_score != b->importance_score)
        return a->importance_score > b->importance_score;
      return a->knowledge_id < b->knowledge_id;
    });
    out += "\n### " + std::string(heading) + "\n";
    for (const Card* c : of_type)
      out += "- [[" + c->knowledge_id + "]] \u2014 " + c->title + " (" +
             two_decimals(c->importance_score) + ")\n";
  }
  return out;
}

Status write_collection_index(const std::filesystem::path& folder, const CollectionInfo& collection,
                              const std::vector<Card>& cards, std::size_t card_count,
                              std::string_view sync_time) {
  return write_bytes(folder, "_index.md",
                     collection_index_text(collection, cards, card_count, sync_time));
}

std::optional<SyncedCard> read_card_file(std::string_view text, std::string_view path) {
  auto fm = parse_front_matter(text);
  if (!fm) return std::nullopt;
  const RawBlock raw = scan_block(text);
  // A decoded quoted value wins over the parser's own. The pointers refer into `raw` and `fm`,
  // which both live until the function returns.
  auto scalar = [&](const std::string& key) -> const std::string* {
    if (auto q = raw.quoted.find(key); q != raw.quoted.end()) return &q->second;
    auto it = fm->scalars.find(key);
    return it == fm->scalars.end() ? nullptr : &it->second;
  };
  const std::string* id = scalar("id");
  if (id == nullptr) return std::nullopt;

  SyncedCard card;
  card.id = *id;
  const auto marker = text.find("\n---");
  // The 4 is the length of "\n---"; what is left of that line becomes the first body line.
  std::string_view body =
      marker == std::string_view::npos ? std::string_view{} : text.substr(marker + 4);
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    const auto end = body.find('\n', pos);
    lines.push_back(body.substr(pos, end == std::string_view::npos ? body.npos : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Takes the first line starting with "# ", wherever it stands; "## " does not match. Later ones
  // stay in the statement.
  auto heading = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return l.size() >= 2 && l.starts_with("# ");
  });
  if (heading != lines.end()) {
    // Read before the erase, which invalidates the iterator.
    card.title = trim_ascii_whitespace(heading->substr(2));
    lines.erase(heading);
  } else {
    card.title = card.id;
  }
  std::string statement;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) statement.push_back('\n');
    statement += lines[i];
  }
  // For the body "\n\n# T\n\nS\n" the joined rest is "\n\n\nS\n", and trimming leaves "S".
  card.statement = trim_ascii_whitespace(statement);

  const std::string* type = scalar("type");
  card.card_type = type ? *type : "fact";
  card.importance = parse_double(scalar("importance"));
  card.confidence = parse_double(scalar("confidence"));
  const std::string* governed = scalar("governed");
  card.governed = governed != nullptr && *governed == "true";
  if (const std::string* s = scalar("source")) card.source = *s;
  if (const std::string* s = scalar("section")) card.section = *s;
  // The scanned items come first because their escapes are undone; the parser's list serves when
  // the scan found none.
  if (auto it = raw.list_items.find("queries"); it != raw.list_items.end())
    card.queries = it->second;
  else if (auto l = fm->lists.find("queries"); l != fm->lists.end()) card.queries = l->second;
  card.path = std::string(path);
  return card;
}

bool is_synced_card_text(std::string_view text) {
  if (!parse_front_matter(text)) return false;
  // The keys every card file carries, looked up as written: a card the portal
  // sent with an empty type or date still has its "type:" line.
  std::set<std::string> keys;
  for (std::size_t pos = text.find('\n'); pos != std::string_view::npos && pos + 1 < text.size();) {
    const std::size_t start = pos + 1;
    pos = text.find('\n', start);
    const std::string_view line =
        text.substr(start, pos == std::string_view::npos ? text.npos : pos - start);
    if (line.starts_with("---")) break;
    // Indented lines are passed over, so the "    type:" of an entity does not stand in for the
    // card's own "type:".
    if (const auto colon = line.find(':');
        colon != std::string_view::npos && !line.starts_with(' '))
      keys.insert(std::string(line.substr(0, colon)));
  }
  for (const char* key :
       {"id", "type", "importance", "confidence", "governed", "updated", "created"})
    if (!keys.contains(key)) return false;
  return true;
}

Status keep_team_version(const files::Root& folder, const std::string& name,
                         const std::optional<std::string>& text) {
  const std::string rel = std::string(kTeamVersionsFolder) + "/" + name;
  if (!text) {
    Status removed = folder.remove(rel);
    // Nothing to remove counts as done, so a drop can be repeated.
    if (!removed.ok() && removed.code() == ErrorCode::not_found) return ok_status();
    return removed;
  }
  // Made first, because the first version kept in a collection has no folder yet.
  MVL_TRY(folder.make_folders(kTeamVersionsFolder, files::Links::none));
  return folder.write(rel, *text, files::WriteOptions::no_links());
}

// A folder that cannot be opened or listed gives an empty set, the same answer as when no version
// is kept.
std::set<std::string> team_version_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  Result<files::Root> root = files::Root::open_unlinked(folder);
  if (!root.ok()) return names;
  Result<std::vector<files::Entry>> entries = root->list(kTeamVersionsFolder, files::Links::none);
  if (!entries.ok()) return names;
  for (const files::Entry& entry : *entries) {
    if (entry.is_plain_file()) names.insert(entry.name);
  }
  return names;
}

Result<std::optional<std::string>> read_team_version(const std::filesystem::path& card_path) {
  // The card's parent is the collection folder: for notes/a.md the version is read from
  // notes/.mervoline/team/a.md.
  MVL_ASSIGN_OR_RETURN(const files::Root folder,
                       files::Root::open_unlinked(card_path.parent_path()));
  Result<std::string> text =
      folder.read_text(std::string(kTeamVersionsFolder) + "/" + card_path.filename().string(),
                       kMaxTextFileBytes, files::Links::none);
  // Tested before other failures, so that "no version kept" is a successful empty answer while a
  // read error still reaches the caller.
  if (!text.ok() && text.code() == ErrorCode::not_found) return std::optional<std::string>();
  if (!text.ok()) return std::move(text).take_error();
  return std::optional<std::string>(std::move(*text));
}

}  // namespace mvl
