/*
 * Turns paths given by callers into file operations held beneath the workspace or the sync folder,
 * and lists the cards and sources found there. Reads, writes and deletes go through hold_path,
 * which picks a root and yields it open with a relative path; those that write then also refuse
 * the program's state folders. Opening with an outside program works differently: links are
 * resolved first and the real target is checked. The listing opens team and collection folders
 * each beneath the one before, then merges what the knowledge mirror and the sync folder hold.
 */
#include "documents/file_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>

#include "core/atomic_write.h"
#include "core/control_chars.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/edit.h"
#include "files/root.h"
#include "workspace/config.h"
#include "workspace/guard.h"
#include "workspace/linked_roots.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The roots that accept `path` lexically, in guard order.
std::vector<fs::path> accepting_roots(const AppConfig& config, const fs::path& path) {
  // Both roots can accept one path when one folder lies inside the other; the workspace then comes
  // first.
  std::vector<fs::path> out;
  for (const fs::path* root : {&config.workspace_root, &config.sync_dir}) {
    if (is_within_root(*root, path)) out.push_back(*root);
  }
  return out;
}

// The first root that accepts `path` lexically, held open, with the path
// relative to it; "outside_workspace" when none does.
struct HeldPath {
  files::Root root;
  std::string rel;
};

// Tries the accepting roots in order and takes the first that opens. A root that cannot be opened
// does not end the search, and its error is reported only when no later root opens. A path that
// cannot be made relative to an accepting root fails at once.
Result<HeldPath> hold_path(const AppConfig& config, const fs::path& path) {
  MVL_TRY(files::check_not_program_folder(path));
  std::optional<Error> first_error;
  for (const fs::path& root : accepting_roots(config, path)) {
    Result<std::string> rel = files::relative_inside(root, path);
    if (!rel.ok()) return std::move(rel).take_error();
    Result<files::Root> held = files::Root::open(root);
    if (held.ok()) return HeldPath{std::move(held).value(), std::move(rel).value()};
    if (!first_error) first_error = std::move(held).take_error();
  }
  if (first_error) return *first_error;
  return Error{kOutsideWorkspace};
}

// The entry's name when it is valid UTF-8 (other names are passed over).
std::optional<std::string> entry_name(const files::Entry& entry) {
  if (entry.name.empty() || !unicode::is_valid_utf8(entry.name)) return std::nullopt;
  return entry.name;
}

// A settings file that is missing, unreadable or not a JSON object gives an empty id, so the
// collection is still listed.
std::string read_callback_id(const files::Root& collection) {
  Result<std::string> text = collection.read_text(".config");
  if (!text.ok()) return "";
  Result<json::Value> value = json::parse(text.value());
  if (!value.ok() || !value.value().is_object()) return "";
  const auto it = value.value().find("callbackId");
  if (it == value.value().end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Cards and sources of one collection, read beneath the collection folder:
// a card that links out of it is no card.
std::vector<LocalFile> collection_files(const files::Root& collection) {
  std::vector<LocalFile> files;
  Result<std::vector<files::Entry>> entries = collection.list();
  if (!entries.ok()) return files;
  for (const files::Entry& entry : entries.value()) {
    const std::optional<std::string> name = entry_name(entry);
    // "_index.md" is left out among the cards only; the sources loop below has no such exception.
    if (!name || is_hidden_name(*name) || !name->ends_with(".md") || *name == "_index.md") continue;
    if (!entry.is_file()) continue;
    Result<std::string> text = collection.read_text(*name);
    // A card whose text cannot be read is still listed: with no text to search, card_title falls
    // back to the file name.
    files.push_back({card_title(text.ok() ? text.value() : std::string_view{}, *name),
                     path_text(collection.absolute(*name)), "card"});
  }
  // A sources folder that is a link is never listed.
  Result<files::Root> sources = collection.sub("sources", files::Links::none);
  // A collection without a readable sources folder keeps the cards found so far.
  if (!sources.ok()) return files;
  Result<std::vector<files::Entry>> source_entries = sources->list();
  if (!source_entries.ok()) return files;
  for (const files::Entry& entry : source_entries.value()) {
    const std::optional<std::string> name = entry_name(entry);
    if (!name || is_hidden_name(*name) || !name->ends_with(".md")) continue;
    if (!entry.is_file()) continue;
    // Sources are titled by their file name, extension included, and their text is not read.
    files.push_back({*name, path_text(sources->absolute(*name)), "source"});
  }
  return files;
}

// The file commands never write the program's own state folders.
Status check_writable(const HeldPath& held) { return files::check_not_state_folder(held.rel); }

}  // namespace

// Hands the open root and relative path to callers that do their own file work. They must pass
// writable as true if they mean to write, since that alone adds the state folder check.
Result<HeldLocalPath> hold_local_path(const AppConfig& config, const std::string& path,
                                      bool writable) {
  MVL_ASSIGN_OR_RETURN(HeldPath held, hold_path(config, fs::path{path}));
  if (writable) MVL_TRY(check_writable(held));
  return HeldLocalPath{std::move(held.root), std::move(held.rel)};
}

// Compares path text only and opens nothing. A path accepted here can still be refused by
// hold_path, which also checks for program folders and needs a root that opens.
bool within_file_roots(const AppConfig& config, const fs::path& path) {
  return !accepting_roots(config, path).empty();
}

namespace {

// Whether `text` is already one of the program's error codes ("code" or
// "code: detail"): a lowercase letter, then lowercase letters, digits and
// underscores.
bool is_error_code(std::string_view text) {
  // Without a colon, find gives npos and the minimum makes the whole text the code. "bad_path" and
  // "bad_path: x" pass; "Permission denied" fails at its capital, and "bad:x" for want of the
  // space after the colon.
  const std::size_t end = std::min(text.find(':'), text.size());
  // The empty case is tested first, so text[0] is not read from an empty text.
  if (end == 0 || text[0] < 'a' || text[0] > 'z') return false;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return end == text.size() || text.substr(end).starts_with(": ");
}

}  // namespace

// Maps a failed read to the texts the file commands answer with. The missing file and the invalid
// UTF-8 cases come first, so they are reworded whatever their message looks like; messages that
// are codes already pass unchanged, and the rest are put behind kFileUnreadable as detail.
Error read_failure(Error error) {
  if (error.code == ErrorCode::not_found) return std::move(error).reworded(std::string(kFileGone));
  if (error.message == kInvalidUtf8StreamText) {
    return std::move(error).reworded(std::string(kFileNotText));
  }
  if (is_error_code(error.message)) return error;
  // Built before the error is moved from, because it still needs the message.
  std::string text = std::string(kFileUnreadable) + ": " + error.message;
  return std::move(error).reworded(std::move(text));
}

// Only failures of the read itself are reworded; a refusal by hold_path reaches the caller as it
// is.
Result<std::string> read_local_file(const AppConfig& config, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const HeldPath held, hold_path(config, fs::path{path}));
  Result<std::string> text = held.root.read_text(held.rel);
  if (!text.ok()) return read_failure(std::move(text).take_error());
  return text;
}

Status write_local_file(const AppConfig& config, const std::string& path,
                        std::string_view content) {
  // Nothing is written that read_local_file would refuse.
  if (std::string refused = check_text_size(content); !refused.empty()) return Error{refused};
  const fs::path p{path};
  MVL_ASSIGN_OR_RETURN(const HeldPath held, hold_path(config, p));
  MVL_TRY(check_writable(held));
  const std::optional<std::string> name = final_name(p);
  // The name's raw bytes must be valid UTF-8. The listings pass over other names, so a file
  // written under one would not show up in them.
  if (!name || name->empty() || !unicode::is_valid_utf8(p.filename().native())) {
    return Error{kBadFilePath};
  }
  return held.root.write(held.rel, content, files::WriteOptions::parents());
}

namespace {

// Writes `content` over the file while `holds_expected` is true of its
// current text (one step under the root's lock across processes).
Status write_if(const AppConfig& config, const std::string& path, std::string_view content,
                const std::function<bool(const std::string&)>& holds_expected) {
  const fs::path p{path};
  MVL_ASSIGN_OR_RETURN(const HeldPath held, hold_path(config, p));
  MVL_TRY(check_writable(held));
  const std::optional<std::string> name = final_name(p);
  if (!name || name->empty() || !unicode::is_valid_utf8(p.filename().native())) {
    return Error{kBadFilePath};
  }
  files::EditOptions options;
  options.write = files::WriteOptions::parents();
  auto change =
      [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
    // A missing file counts as changed: this call replaces a text the caller has seen and does not
    // create a file.
    if (!current || !holds_expected(*current)) return Error{kFileChangedOnDisk};
    // Reached only after the expected text matched, so it answers with no new text when the file
    // already holds the content. If the disk holds the new content but the caller expected
    // something else, the call is still refused above.
    if (*current == content) return std::optional<std::string>();
    return std::optional<std::string>(std::string(content));
  };
  MVL_TRY(files::edit(held.root, held.rel, change, options));
  return ok_status();
}

}  // namespace

Status write_local_file_if_unchanged(const AppConfig& config, const std::string& path,
                                     std::string_view content, std::string_view expected) {
  return write_if(config, path, content,
                  [expected](const std::string& current) { return current == expected; });
}

// For callers that kept a digest and not the old text. The digests are compared as plain text, so
// the expected one must be spelled the way sha256_hex spells it.
Status write_local_file_if_digest(const AppConfig& config, const std::string& path,
                                  std::string_view content, std::string_view expected_sha256) {
  return write_if(config, path, content, [expected_sha256](const std::string& current) {
    return sha256_hex(current) == expected_sha256;
  });
}

Status delete_local_file(const AppConfig& config, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const HeldPath held, hold_path(config, fs::path{path}));
  MVL_TRY(check_writable(held));
  // A link is removed itself, never its target.
  Status removed = held.root.remove(held.rel);
  // A file already gone counts as deleted, so repeating a delete succeeds.
  if (!removed.ok() && removed.code() == ErrorCode::not_found) return {};
  return removed;
}

Result<std::string> read_html_file(const AppConfig& config, const std::string& path) {
  // The ending is compared in lower case, so "Page.HTM" is accepted. The path is judged by name
  // alone, before anything is opened.
  const std::string lower = ascii_lower(path);
  if (!lower.ends_with(".html") && !lower.ends_with(".htm")) return Error{kOnlyHtmlFiles};
  MVL_ASSIGN_OR_RETURN(const HeldPath held, hold_path(config, fs::path{path}));
  Result<std::string> text = held.root.read_text(held.rel, kMaxHtmlBytes);
  // Only the size failure gets a text of its own; other read errors are returned without passing
  // through read_failure.
  if (!text.ok() && text.code() == ErrorCode::too_large) return Error{kHtmlTooBig};
  return text;
}

// Answers the path to hand to the system's opener, which may differ from the one given: the target
// behind any links, or the enclosing folder for files that would run when opened.
Result<fs::path> external_open_target(const AppConfig& config, const std::string& path) {
  const fs::path given{path};
  if (!is_within_root(config.workspace_root, given)) return Error{kOutsideWorkspace};
  // The handler opens what the links lead to: that must be the workspace
  // or one of its linked roots, and it is what the handler gets.
  std::error_code error;
  // canonical needs every part of the path to exist, so a missing file comes back as an error and
  // is handled apart.
  const fs::path p = fs::canonical(given, error);
  if (error) {
    // Nothing there to open; the handler says so.
    if (!resolves_within_root(config.workspace_root, given)) return Error{kOutsideWorkspace};
    return given;
  }
  // The target has its links resolved, so the workspace must have them resolved too; otherwise a
  // workspace reached through a link would not match its own files.
  const fs::path root = canonical_or_self(config.workspace_root);
  bool inside = path_starts_with(p, root);
  for (const LinkedRoot& linked : load_linked_roots(config.workspace_root)) {
    // A hand-edited registry may name "/" or a relative path: neither counts.
    const bool usable = linked.path.is_absolute() && linked.path.has_relative_path();
    inside = inside || (usable && path_starts_with(p, linked.path));
  }
  if (!inside) return Error{kOutsideWorkspace};
  // Checked on the resolved target, so a link leading into a program folder is refused as well.
  MVL_TRY(files::check_not_program_folder(p));
  struct stat st {};
  // Folders and other things that are not regular files go out as they are, as does a target that
  // stat cannot read; the checks below concern regular files.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return p;
  // One execute bit is enough, whether for the owner, the group or others.
  const bool executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  // Desktop entries can start a command when opened, even without an execute bit.
  const bool desktop_entry = ascii_lower(path_text(p.filename())).ends_with(".desktop");
  if (!executable && !desktop_entry) return p;
  std::optional<fs::path> folder = parent_of(p);
  if (!folder) return Error{kOutsideWorkspace};
  // The folder is opened in place of the file, so that the file is shown and not launched:
  // "/ws/run.sh" with mode 755 gives "/ws".
  return *folder;
}

Status check_open_url(std::string_view url) {
  // Tested first and answered without quoting the address, so the control characters do not end up
  // in the error text, as they would in the message below.
  if (has_control_chars(url)) return Error{"open_url: the address holds a control character"};
  const std::string lower = ascii_lower(url);
  for (std::string_view scheme : {"https://", "http://", "mailto:"}) {
    if (lower.starts_with(scheme)) return {};
  }
  return Error{"open_url: scheme not allowed — only http, https, mailto are permitted (got: " +
               std::string(url) + ")"};
}

// Takes the first line starting with "# " as the title, or else the file name without its ".md"
// endings. "intro\r\n# Plan \r\n" gives "Plan"; "## Plan" and "#Plan" are no titles, and "a.md.md"
// without a heading gives "a".
std::string card_title(std::string_view text, std::string_view file_name) {
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The search splits at line feeds, which leaves the carriage return of a Windows line ending
    // on the line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ")) return std::string(trim_whitespace(line.substr(2)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view stem = file_name;
  while (stem.ends_with(".md")) stem.remove_suffix(3);
  return std::string(stem);
}

Result<std::vector<LocalTeam>> list_local_files(const fs::path& root) {
  std::vector<LocalTeam> teams;
  // A root that is unset or not there yet is an empty listing, not an error; one that exists but
  // cannot be opened or listed fails the call.
  if (root.empty() || !path_exists(root)) return teams;
  MVL_ASSIGN_OR_RETURN(const files::Root sync_root, files::Root::open(root));
  MVL_ASSIGN_OR_RETURN(const std::vector<files::Entry> team_entries, sync_root.list());
  for (const files::Entry& team_entry : team_entries) {
    const std::optional<std::string> team_name = entry_name(team_entry);
    // Teams and collections are real folders: a linked one is never listed.
    if (!team_name || is_hidden_name(*team_name) || !team_entry.is_plain_folder()) continue;
    Result<files::Root> team_root = sync_root.sub(*team_name, files::Links::none);
    if (!team_root.ok()) continue;
    Result<std::vector<files::Entry>> collections = team_root->list();
    if (!collections.ok()) continue;  // an unreadable team hides no other
    LocalTeam team{*team_name, {}};
    for (const files::Entry& entry : collections.value()) {
      const std::optional<std::string> name = entry_name(entry);
      if (!name || is_hidden_name(*name) || !entry.is_plain_folder()) continue;
      Result<files::Root> collection_root = team_root->sub(*name, files::Links::none);
      if (!collection_root.ok()) continue;
      LocalCollection collection{*name, path_text(collection_root->path()),
                                 read_callback_id(*collection_root),
                                 collection_files(*collection_root)};
      // Collections without files are left out, and so are teams that end up without collections,
      // so the result holds no empty groups.
      if (!collection.files.empty()) team.collections.push_back(std::move(collection));
    }
    if (!team.collections.empty()) teams.push_back(std::move(team));
  }
  return teams;
}

Result<std::vector<LocalTeam>> list_knowledge_files(const AppConfig& config) {
  // Without a workspace there is no mirror (never a folder relative to the
  // working directory).
  const fs::path mirror = config.workspace_root.empty() ? fs::path{} : knowledge_dir(config);
  std::vector<fs::path> roots;
  if (!mirror.empty()) roots.push_back(mirror);
  // Compared in normal form, so a sync folder that is the mirror spelled differently, as in
  // "/a/./b" for "/a/b", is not listed twice.
  if (!config.sync_dir.empty() && config.sync_dir.lexically_normal() != mirror.lexically_normal()) {
    roots.push_back(config.sync_dir);
  }
  std::vector<LocalTeam> teams;
  std::optional<Error> first_error;
  bool listed = false;
  for (const fs::path& root : roots) {
    // The mirror is the program's own folder: never listed through a link.
    if (root == mirror && path_exists(root)) {
      if (Status unlinked = check_knowledge_dir(root); !unlinked.ok()) {
        if (!first_error) first_error = std::move(unlinked).take_error();
        continue;
      }
    }
    Result<std::vector<LocalTeam>> found = list_local_files(root);
    if (!found.ok()) {
      if (!first_error) first_error = std::move(found).take_error();
      continue;
    }
    listed = true;
    for (LocalTeam& team : found.value()) {
      // A team present in both roots becomes one team, with the mirror's collections first.
      // Collections of the same name are not merged; both stay and differ by their paths.
      auto same = std::find_if(teams.begin(), teams.end(),
                               [&](const LocalTeam& known) { return known.team == team.team; });
      if (same == teams.end()) {
        teams.push_back(std::move(team));
      } else {
        for (LocalCollection& collection : team.collections)
          same->collections.push_back(std::move(collection));
      }
    }
  }
  // One root that fails does not hide the other: the first error is returned only when no root
  // could be listed. With no roots at all the answer is an empty list.
  if (!listed && first_error) return *first_error;
  return teams;
}

}  // namespace mvl
