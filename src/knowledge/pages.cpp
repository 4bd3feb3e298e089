/*
 * Mirrors one collection's pages answer into Markdown files in a folder shared by all collections,
 * and keeps a JSON copy of that answer beside them. write_collection_pages drives the work: for
 * each page it picks a file name, renders the text, compares it with the disk and writes on a
 * difference, then removes leftovers and stores the copy last. No state stays in memory between
 * runs; which collection owns a file is read back from the front matter that page_file_text wrote.
 * The stored copy then feeds pages_fetch_due, which decides on the next fetch, and
 * page_feedback_body, which checks a report against it.
 */
#include "knowledge/pages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "knowledge/card_files.h"
#include "workspace/convention.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Bounds the stem alone; the suffixes choose_file_name adds, such as "-c7-2.md", come on top.
constexpr std::size_t kStemChars = 80;

// The Polish letters a stem folds (lower case only: the slug is lower-cased
// first).
std::optional<char> polish_fold(char32_t c) {
  // Folding can make two slugs equal, as ź and ż both give z; choose_file_name then separates the
  // files. A letter not listed here, such as é, becomes a hyphen in page_stem.
  switch (c) {
    case U'ó':
      return 'o';
    case U'ą':
      return 'a';
    case U'ć':
      return 'c';
    case U'ę':
      return 'e';
    case U'ł':
      return 'l';
    case U'ń':
      return 'n';
    case U'ś':
      return 's';
    case U'ź':
      return 'z';
    case U'ż':
      return 'z';
    default:
      return std::nullopt;
  }
}

void drop_trailing_hyphens(std::string& text) {
  while (!text.empty() && text.back() == '-') text.pop_back();
}

// ASCII letters, digits, '_' and '-' of the anchor, no hyphen after a hyphen.
std::string clean_anchor(std::string_view anchor) {
  // The result goes inside an HTML comment, so "--" and ">" must not get through, or the comment
  // could end early. For example "a--b>c" gives "a-bc".
  std::string out;
  for (char c : anchor) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u < 0x80 && std::isalnum(u)) || c == '_' || c == '-';
    if (!keep) continue;
    if (c == '-' && !out.empty() && out.back() == '-') continue;
    out.push_back(c);
  }
  return out;
}

// The leading dot makes is_page_file_name reject this name, which keeps the copy out of the
// removal pass.
std::string local_copy_name(std::uint32_t collection_id) {
  return ".collection-" + std::to_string(collection_id) + ".json";
}

bool is_page_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.size() >= 3 &&
         name.substr(name.size() - 3) == ".md";
}

// A name is free unless this pass took it or a page file of another
// collection holds it.
bool name_free(const fs::path& dir, const std::string& name, std::uint32_t collection_id,
               const std::set<std::string>& taken) {
  // `taken` is checked first because the file an earlier page of this pass just wrote carries the
  // same collection id and would pass the owner check below.
  if (taken.count(name) > 0) return false;
  const std::optional<std::uint32_t> owner = read_page_front_matter(dir / name);
  // A missing file has no owner, so its name is free. A file of this same collection also counts
  // as free, so a later run gets its earlier names back instead of moving on to new suffixes.
  return !owner || *owner == collection_id;
}

// For stem "intro" and collection 7 the names tried are intro.md, intro-c7.md, intro-c7-2.md,
// intro-c7-3.md and so on. Pages with the same stem get their names in the order of the answer, so
// a changed order can swap their files.
std::string choose_file_name(const fs::path& dir, const std::string& stem,
                             std::uint32_t collection_id, const std::set<std::string>& taken) {
  std::string name = stem + ".md";
  if (name_free(dir, name, collection_id, taken)) return name;
  const std::string base = stem + "-c" + std::to_string(collection_id);
  name = base + ".md";
  if (name_free(dir, name, collection_id, taken)) return name;
  for (std::uint64_t n = 2;; ++n) {
    name = base + "-" + std::to_string(n) + ".md";
    if (name_free(dir, name, collection_id, taken)) return name;
  }
}

}  // namespace

fs::path pages_dir(const AppConfig& config) {
  return config.workspace_root / ".mervoline" / "pages";
}

bool pages_fetch_due(const std::optional<LocalPages>& local, std::uint64_t now) {
  if (!local || local->fetched_at == 0) return true;
  // The subtraction is unsigned, so a fetch time ahead of `now` would wrap to a huge age; it gives
  // age 0 instead and is not due. Fetched at 1000, a copy is not due at 1899 (age 899) and due at
  // 1900 (age 900).
  const std::uint64_t age = now > local->fetched_at ? now - local->fetched_at : 0;
  return age >= kPagesRefreshSecs;
}

std::string page_stem(std::string_view slug, std::int64_t page_id) {
  // "Zażółć  gęślą!" becomes "zazolc-gesla": the second space adds nothing after a hyphen, and the
  // hyphen made from "!" is dropped at the end.
  const std::string lowered = unicode::to_lower(trim_whitespace(slug));
  std::string stem;
  for (char32_t c : unicode::CodePoints(lowered)) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      stem.push_back(static_cast<char>(c));
    } else if (std::optional<char> folded = polish_fold(c)) {
      stem.push_back(*folded);
    } else if (!stem.empty() && stem.back() != '-') {
      stem.push_back('-');
    }
  }
  drop_trailing_hyphens(stem);
  if (stem.size() > kStemChars) stem.resize(kStemChars);  // ASCII only: bytes are characters
  // The cut can land right after a hyphen, for instance when the 80th character is one, so the end
  // is trimmed again.
  drop_trailing_hyphens(stem);
  if (stem.empty()) stem = "page-" + std::to_string(page_id);
  return stem;
}

std::string page_file_text(const DesktopPage& page, std::uint32_t collection_id,
                           std::string_view collection_name) {
  std::string out = "---\n";
  // read_page_front_matter needs both page_id and collection_id; without either key a later run
  // would no longer see the file as the collection's own and would not remove it.
  out += "page_id: " + std::to_string(page.id) + "\n";
  out += "version: " + std::to_string(page.version.number) + "\n";
  out += "collection_id: " + std::to_string(collection_id) + "\n";
  out += "collection: " + yaml_scalar(collapse_whitespace(collection_name)) + "\n";
  out += "number: " + std::to_string(page.number) + "\n";
  out += "slug: " + yaml_scalar(collapse_whitespace(page.slug)) + "\n";
  out += "title: " + yaml_scalar(collapse_whitespace(page.title)) + "\n";
  out += std::string("state: ") + (page.state == "stale" ? "stale" : "current") + "\n";
  if (page.version.accepted_at) {
    const std::string_view at = trim_whitespace(*page.version.accepted_at);
    if (!at.empty()) out += "accepted_at: " + yaml_scalar(at) + "\n";
  }
  if (page.version.accepted_by) {
    const std::string by = collapse_whitespace(*page.version.accepted_by);
    if (!by.empty()) out += "accepted_by: " + yaml_scalar(by) + "\n";
  }
  out += "---\n";
  out += "# " + collapse_whitespace(page.title) + "\n";

  if (!page.paragraphs.empty()) {
    std::vector<const PageParagraph*> order;
    order.reserve(page.paragraphs.size());
    for (const PageParagraph& p : page.paragraphs) order.push_back(&p);
    // Pointers are sorted, so the page stays untouched and no paragraph is copied. Paragraphs with
    // an equal index keep the order of the answer, which keeps the text the same from run to run.
    std::stable_sort(
        order.begin(), order.end(),
        [](const PageParagraph* a, const PageParagraph* b) { return a->index < b->index; });
    std::string last_heading;
    for (const PageParagraph* p : order) {
      if (p->heading) {
        const std::string heading = collapse_whitespace(*p->heading);
        // A heading is printed only when it differs from the last one printed. A paragraph without
        // a heading does not reset that: headings A, none, A print A once, while A, B, A print
        // three.
        if (!heading.empty() && heading != last_heading) {
          out += "\n## " + heading + "\n";
          last_heading = heading;
        }
      }
      out += "\n<!-- " + clean_anchor(p->anchor) + " -->\n";
      out += trim_whitespace(p->text);
      out += "\n";
      if (!p->cards.empty()) {
        out += "\n*Karty: ";
        for (std::size_t i = 0; i < p->cards.size(); ++i) {
          if (i > 0) out += ", ";
          out += collapse_whitespace(p->cards[i].knowledge_id);
        }
        out += "*\n";
      }
    }
  } else {
    const std::string_view markdown = trim_whitespace(page.markdown);
    if (!markdown.empty()) {
      out += "\n";
      out += markdown;
      out += "\n";
    }
  }
  return out;
}

Status write_page_atomic(const fs::path& path, std::string_view bytes) {
  if (!path.has_filename()) return Error{"bad path"};
  // The pages folder is no link, and no page is written through one.
  MVL_ASSIGN_OR_RETURN(const files::Root folder, files::Root::open_unlinked(path.parent_path()));
  return folder.write(path.filename().native(), bytes, files::WriteOptions::no_links());
}

namespace {

// A file of the pages folder (no link), never read through a link.
Result<std::string> read_page_folder_file(const fs::path& path) {
  if (!path.has_filename()) return Error{"bad path"};
  MVL_ASSIGN_OR_RETURN(const files::Root folder, files::Root::open_unlinked(path.parent_path()));
  return folder.read_text(path.filename().native(), kMaxTextFileBytes, files::Links::none);
}

}  // namespace

std::optional<std::uint32_t> read_page_front_matter(const fs::path& path) {
  Result<std::string> text = read_page_folder_file(path);
  if (!text.ok()) return std::nullopt;
  const std::optional<FrontMatter> front = parse_front_matter(text.value());
  // Only the presence of page_id is checked, not its value; it tells a page file from other
  // Markdown with front matter.
  if (!front || front->scalars.count("page_id") == 0) return std::nullopt;
  const auto it = front->scalars.find("collection_id");
  if (it == front->scalars.end()) return std::nullopt;
  std::string_view value = trim_whitespace(it->second);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  // One leading "+" was dropped above, so a lone "+" is empty here and needs its own test, since
  // all_of holds for an empty range. "-1" and "1.5" fail on the digits, and 4294967296 fails below
  // because it does not fit 32 bits.
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return id;
}

// A damaged copy gives the same empty result as a missing one, and pages_fetch_due answers true
// for it.
std::optional<LocalPages> load_local_pages(const fs::path& pages_dir, std::uint32_t collection_id) {
  Result<std::string> text = read_page_folder_file(pages_dir / local_copy_name(collection_id));
  if (!text.ok()) return std::nullopt;
  Result<LocalPages> local = json::read_text<LocalPages>(text.value());
  if (!local.ok()) return std::nullopt;
  return std::move(local).value();
}

Result<PagesWriteCounts> write_collection_pages(const fs::path& pages_dir,
                                                std::optional<std::int64_t> team_id,
                                                const PagesResponse& answer,
                                                std::uint64_t fetched_at) {
  std::error_code ec;
  if (pages_dir.has_parent_path() && pages_dir.parent_path().has_parent_path()) {
    // Made beneath the workspace with no link on the way (`.mervoline/pages`).
    const fs::path state = pages_dir.parent_path();
    MVL_ASSIGN_OR_RETURN(const files::Root above, files::Root::open(state.parent_path()));
    MVL_TRY(above.make_folders(path_text(state.filename()) + "/" + path_text(pages_dir.filename()),
                               files::Links::none));
  }
  const std::uint32_t collection_id = answer.collection.id;
  PagesWriteCounts counts;
  std::set<std::string> taken;
  LocalPages local{collection_id, answer.collection.name, team_id, fetched_at, {}};
  local.pages.reserve(answer.pages.size());

  for (const DesktopPage& page : answer.pages) {
    const std::string name =
        choose_file_name(pages_dir, page_stem(page.slug, page.id), collection_id, taken);
    const std::string text = page_file_text(page, collection_id, answer.collection.name);
    const fs::path path = pages_dir / name;
    Result<std::string> existing = read_page_folder_file(path);
    // The page text holds no fetch time, so an unchanged page compares equal on every run. A file
    // that is missing or cannot be read counts as different and is written.
    if (existing.ok() && existing.value() == text) {
      ++counts.unchanged;
    } else {
      MVL_TRY(write_page_atomic(path, text));
      ++counts.written;
    }
    taken.insert(name);
    DesktopPage copy = page;
    // The copy keeps the paragraphs, which page_feedback_body searches, but not the Markdown body.
    copy.markdown.clear();
    copy.file = name;
    local.pages.push_back(std::move(copy));
  }

  // Removal must come after the loop, when `taken` holds every name of this answer; earlier it
  // would delete files still in use. An answer without pages therefore removes all the
  // collection's page files that can be removed.
  if (const Result<files::Root> pages = files::Root::open(pages_dir); pages.ok()) {
    for (const files::Entry& entry : pages->list().value_or({})) {
      const std::string name = path_text(fs::path(entry.name));
      if (!is_page_file_name(name) || taken.count(name) > 0) continue;
      // A file without readable page front matter yields no id, which never equals collection_id,
      // so it is left alone.
      if (entry.kind == files::Kind::link ||
          read_page_front_matter(pages_dir / entry.name) != collection_id)
        continue;
      // A failed removal is neither counted nor an error; the file keeps its front matter, so the
      // next run tries again.
      if (pages->remove(entry.name).ok()) ++counts.removed;
    }
  }

  // Written last, so the new fetch time is recorded only once the page files are in place. After
  // an earlier failure the old time still stands and pages_fetch_due judges by that.
  MVL_ASSIGN_OR_RETURN(std::string copy_text, json::write_pretty(local));
  MVL_TRY(write_page_atomic(pages_dir / local_copy_name(collection_id), copy_text));
  return counts;
}

Result<json::Value> page_feedback_body(const LocalPages& local, std::int64_t page_id,
                                       std::uint32_t version, std::uint32_t paragraph_index,
                                       std::string_view anchor, std::string_view kind,
                                       const std::optional<std::string>& comment) {
  if (kind != "missing" && kind != "incorrect" && kind != "outdated") return Error{"Invalid:type"};
  const auto page = std::find_if(local.pages.begin(), local.pages.end(),
                                 [&](const DesktopPage& p) { return p.id == page_id; });
  if (page == local.pages.end() || page->version.number != version) return Error{"Stale"};
  // Index and anchor must match on the same paragraph: if the one read as index 3 is now index 4,
  // the report is refused even though its anchor still exists.
  const bool seen = std::any_of(
      page->paragraphs.begin(), page->paragraphs.end(),
      [&](const PageParagraph& p) { return p.index == paragraph_index && p.anchor == anchor; });
  if (!seen) return Error{"Stale"};
  json::Value body = json::Value::object();
  body["anchor"] = std::string(anchor);
  if (comment) {
    // Trimming comes before the cut, so leading blanks do not use up the 1000 characters.
    std::string cut = take_chars(trim_whitespace(*comment), 1000);
    if (!cut.empty()) body["comment"] = std::move(cut);
  }
  body["paragraphIndex"] = paragraph_index;
  body["type"] = std::string(kind);
  body["version"] = version;
  return body;
}

}  // namespace mvl
