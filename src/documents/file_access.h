#pragma once
// Plain access to the user's files for the front end: read, write and delete
// a text file, read an HTML page, decide what may be handed to the system's
// opener, and list the knowledge files of the knowledge mirror and the sync
// folder.
//
// The two-root guard: a path is accepted when it lies strictly inside the
// workspace root or strictly inside the sync folder (`is_within_root`,
// workspace/guard.h: no ".." component, deeper than the root; an empty or
// relative root contains nothing). A root itself is never accepted; paths are
// taken as given, never joined to a root. Every read, write and delete then
// goes through the file module beneath the root that accepted the path
// (files/root.h): a link that leads out of it is "link_refused", a dangling
// one "dangling_link", a FIFO or device "not_a_regular_file", a NUL or other
// control byte "control_character_in_path", an over-long name
// "name_too_long"; writes and deletes refuse the program's own `.mervoline`
// folders ("state_folder_protected"). The program's own folders (its
// configuration, data and autostart folders) are never reached, whatever
// the root, link or bind mount: "program_folder_protected". Other lexical
// refusals answer "outside_workspace".
//
// Stateless; any thread. Errors are the I/O error's text unless said
// otherwise. Nothing here records activity, versions or events.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "files/root.h"
#include "workspace/config.h"

namespace mvl {

inline constexpr const char* kBadFilePath = "bad_file_path";
inline constexpr const char* kOnlyHtmlFiles = "Only .html files allowed";
inline constexpr const char* kHtmlTooBig = "html_too_big";
// The largest HTML page `read_html_file` reads whole: 5 MiB.
inline constexpr std::uint64_t kMaxHtmlBytes = 5'242'880;

// A path the two-root guard accepts, held beneath the root that accepted it
// (`rel` relative to it). `writable` also refuses the program's own
// `.mervoline` folders, as writes do. For modules that keep their own files
// beside the user's (the editor's history and chat).
struct HeldLocalPath {
  files::Root root;
  std::string rel;
};
Result<HeldLocalPath> hold_local_path(const AppConfig& config, const std::string& path,
                                      bool writable);

// Whether the two-root guard accepts `path` (lexical only).
bool within_file_roots(const AppConfig& config, const std::filesystem::path& path);

// Why a file could not be read as text, as a code a view tells apart (the
// error's kind is kept): "file_gone" (it does not exist), "not_text" (not
// valid UTF-8), a code of the file-access module as it is
// ("not_a_regular_file", "outside_workspace", "link_refused", ...), and
// "file_unreadable: <reason>" for every other failure of the system (no
// permission, an I/O error).
inline constexpr std::string_view kFileGone = "file_gone";
inline constexpr std::string_view kFileNotText = "not_text";
inline constexpr std::string_view kFileUnreadable = "file_unreadable";
Error read_failure(Error error);

// The file's text (valid UTF-8); "outside_workspace" first; a failure as
// `read_failure` words it. Only regular files are opened (links inside the
// root followed), so a FIFO or device never blocks.
Result<std::string> read_local_file(const AppConfig& config, const std::string& path);

// Creates the missing parent folders and writes `content` through the hidden
// sibling ".<name>.tmp" and a rename; the target keeps its old content on
// any failure. "outside_workspace"; "bad_file_path" when the path has no
// file name or the name is not valid UTF-8.
Status write_local_file(const AppConfig& config, const std::string& path, std::string_view content);

// As write_local_file, but only while the file still holds `expected` (the
// text the caller read): otherwise "file_changed_on_disk" and nothing is
// written. The check and the write are one step under the root's lock
// across processes, and a change between them is caught (files/edit.h).
inline constexpr const char* kFileChangedOnDisk = "file_changed_on_disk";
Status write_local_file_if_unchanged(const AppConfig& config, const std::string& path,
                                     std::string_view content, std::string_view expected);
// The same with the SHA-256 hex text of the expected text instead of the
// text itself (a caller that would otherwise send a large text twice).
Status write_local_file_if_digest(const AppConfig& config, const std::string& path,
                                  std::string_view content, std::string_view expected_sha256);

// Deletes the file (a link itself, never its target); nothing at the path is
// success; a folder is not removed (the I/O error's text).
Status delete_local_file(const AppConfig& config, const std::string& path);

// The page's text. "Only .html files allowed" unless the lower-cased path
// ends with ".html" or ".htm" (asked before the guard); then
// "outside_workspace"; "html_too_big" above `kMaxHtmlBytes`.
Result<std::string> read_html_file(const AppConfig& config, const std::string& path);

// What `open_external` hands to the opener for a path inside the workspace
// root (the sync folder is not accepted): the path with its links resolved,
// or, for an executable file or a ".desktop" entry, the folder that holds
// it, so that nothing received into the workspace is ever launched as a
// program. "outside_workspace" for any other path, and for one whose links
// lead out of the workspace, unless they lead into one of the workspace's
// linked roots (workspace/linked_roots.h).
Result<std::filesystem::path> external_open_target(const AppConfig& config,
                                                   const std::string& path);

// Whether `url` may go to the system's handler: it holds no control
// character (else "open_url: the address holds a control character") and a
// lower-cased copy begins with "https://", "http://" or "mailto:". Else the
// error
// "open_url: scheme not allowed — only http, https, mailto are permitted
// (got: <url as passed>)".
Status check_open_url(std::string_view url);

// ---------------------------------------------------------------------------
// The knowledge files under a root (the knowledge mirror, the sync folder):
//   <root>/<team>/<collection>/{.config, <card>.md, sources/<source>.md}
// Teams and collections are folders whose names do not begin with "."; cards
// are ".md" files of the collection folder other than "_index.md" and hidden
// names; sources are non-hidden ".md" files of its `sources` folder.

struct LocalFile {
  std::string name;  // a card's title, a source's file name
  std::string path;
  std::string type;  // "card" or "source"

  bool operator==(const LocalFile&) const = default;
};

constexpr auto json_record(LocalFile*) {
  using namespace json::fields;
  return record("LocalFile", required("name", &LocalFile::name), required("path", &LocalFile::path),
                required("type", &LocalFile::type));
}

struct LocalCollection {
  std::string name;
  std::string path;
  std::string callback_id;       // `callbackId` of `.config`; "" when absent
  std::vector<LocalFile> files;  // cards, then sources

  bool operator==(const LocalCollection&) const = default;
};

constexpr auto json_record(LocalCollection*) {
  using R = LocalCollection;
  using namespace json::fields;
  return record("LocalCollection", required("name", &R::name), required("path", &R::path),
                required("callbackId", &R::callback_id), required("files", &R::files));
}

struct LocalTeam {
  std::string team;
  std::vector<LocalCollection> collections;

  bool operator==(const LocalTeam&) const = default;
};

constexpr auto json_record(LocalTeam*) {
  using namespace json::fields;
  return record("LocalTeam", required("team", &LocalTeam::team),
                required("collections", &LocalTeam::collections));
}

// The card's title: the first line beginning with "# " without it, trimmed;
// else the file name without its ".md" ending(s).
std::string card_title(std::string_view text, std::string_view file_name);

// The teams with their collections that hold at least one file, in listing
// order; empty when nothing exists at `root`. A `root` that cannot be listed
// is the I/O error's text; a team, collection or `sources` folder further
// down that cannot be listed is passed over, so one unreadable folder never
// hides the others.
Result<std::vector<LocalTeam>> list_local_files(const std::filesystem::path& root);

// The knowledge files the user has: those the knowledge sync mirrors into
// `knowledge_dir(config)` first, then those kept under `config.sync_dir` (the
// same layout). A team found under both lists the mirror's collections, then
// the sync folder's; a sync folder that is the mirror is listed once; a
// mirror that is or lies behind a link is not listed ("link_refused"). A root
// that cannot be listed is passed over while the other lists; the error of
// the first when neither does.
Result<std::vector<LocalTeam>> list_knowledge_files(const AppConfig& config);

}  // namespace mvl
