/*
 * Keeps earlier contents of workspace files as snapshot files, listed newest first in a JSON
 * manifest under the workspace's `.mervoline` folder. A file's path becomes a key relative to the
 * workspace, and the key's hash names the folder that holds its versions. Recording and restoring
 * take the folder's lock, load the manifest and hand both content and manifest to
 * `save_history_version`, which writes the snapshot before the manifest that names it. Reading and
 * restoring go through `read_listed_snapshot`, so an id has to be in the manifest before its file
 * is opened. No state stays in memory between calls.
 */
#include "documents/history.h"

#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "files/edit.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

bool names_entry(const HistoryManifest& manifest, std::string_view id) {
  for (const HistoryEntry& e : manifest.entries) {
    if (e.id == id) return true;
  }
  return false;
}

// "<ts>-<hash8>.<ext>", or with "-<n>" before the extension when the name
// is taken by a listed version or by a file in the folder.
std::string snapshot_name(const fs::path& folder, const HistoryManifest& manifest, std::uint64_t ts,
                          const std::string& hash, std::string_view file_name) {
  // Only the part after the last dot counts: "a.tar.gz" gives "gz", ".env" gives "env" and
  // "Makefile" gives "bin".
  const std::size_t dot = file_name.rfind('.');
  const std::string ext =
      dot == std::string_view::npos ? "bin" : std::string(file_name.substr(dot + 1));
  // With ts 1700000000 and a hash beginning "af63dc4c", the stem is "1700000000-af63dc4c"; the
  // second clash on that name tries "1700000000-af63dc4c-2".
  const std::string stem = std::to_string(ts) + "-" + hash.substr(0, 8);
  for (std::uint64_t n = 0;; ++n) {
    std::string id = n == 0 ? stem : stem + "-" + std::to_string(n);
    id += ".";
    id += ext;
    std::error_code ec;
    // Both checks are needed: a listed version may have lost its file, and a file may remain that
    // no entry lists. The `error_code` overload makes a failed lookup count as absent instead of
    // throwing.
    if (!names_entry(manifest, id) && !fs::exists(folder / id, ec)) return id;
  }
}

// The author comes from the content being stored, so each version keeps the name its own front
// matter held. Other file types, invalid UTF-8 and an empty `author` give none, which the manifest
// stores as null.
std::optional<std::string> author_of(std::string_view file_name, std::string_view content) {
  if (!file_name.ends_with(".md") || !json::is_valid_utf8(content)) return std::nullopt;
  std::optional<FrontMatter> fm = parse_front_matter(content);
  if (!fm) return std::nullopt;
  auto it = fm->scalars.find("author");
  if (it == fm->scalars.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The history folder `<workspace>/.mervoline/history/<hex>` held open with
// no link on the way from the workspace (made first when `create`).
Result<files::Root> history_root(const fs::path& folder, bool create) {
  // Walks up from the folder, so `folder` must have the three-level shape `history_dir` builds:
  // for `/w/.mervoline/history/<hex>` the workspace is `/w` and `rel` is
  // `.mervoline/history/<hex>`.
  const fs::path history = folder.parent_path();
  const fs::path state = history.parent_path();
  MVL_ASSIGN_OR_RETURN(const files::Root workspace, files::Root::open(state.parent_path()));
  const std::string rel = path_text(state.filename()) + "/" + path_text(history.filename()) + "/" +
                          path_text(folder.filename());
  if (create) MVL_TRY(workspace.make_folders(rel, files::Links::none));
  return workspace.sub(rel, files::Links::none);
}

// The slash in the prefix matters: ".mervoline/x" is refused, while a user's ".mervoline-notes/x"
// is still versioned.
bool in_program_folder(std::string_view key) {
  return key == ".mervoline" || key.starts_with(".mervoline/");
}

// The snapshot of a listed version, or "Invalid version id".
Result<std::string> read_listed_snapshot(const fs::path& root, const fs::path& file,
                                         std::string_view id) {
  MVL_TRY(check_version_id(id));
  const std::string key = history_key(root, file);
  const fs::path folder = history_dir(root, key);
  // A missing or invalid manifest loads as an empty one, so every id is then refused here before a
  // snapshot is opened.
  if (!names_entry(load_history_manifest(folder, key), id)) return Error{kInvalidVersionId};
  MVL_ASSIGN_OR_RETURN(const files::Root held, history_root(folder, false));
  return held.read_bytes(std::string(id), kMaxTextFileBytes, files::Links::none);
}

}  // namespace

// Compares whole components, not characters: with root `/w`, `/w/docs/a.md` gives "docs/a.md", but
// `/work/a.md` is not under the root and keeps its full path as the key.
std::string history_key(const fs::path& workspace_root, const fs::path& file) {
  auto r = workspace_root.begin();
  auto f = file.begin();
  for (; r != workspace_root.end() && f != file.end() && *r == *f; ++r, ++f) {}
  fs::path rest;
  if (r == workspace_root.end() && !workspace_root.empty()) {
    for (; f != file.end(); ++f) rest /= *f;
  } else {
    rest = file;
  }
  std::string key = path_text(rest);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

// Computes the path only and touches no disk. Hashing gives one flat folder per key, however deep
// the file lies.
fs::path history_dir(const fs::path& workspace_root, std::string_view key) {
  return workspace_root / ".mervoline" / "history" / fnv1a64_hex(key);
}

// Every failure ends in the empty manifest, so the first recording of a file needs no special
// case.
HistoryManifest load_history_manifest(const fs::path& folder, std::string_view key) {
  Result<files::Root> held = history_root(folder, false);
  Result<std::string> text =
      held.ok() ? held->read_text("entries.json", kMaxTextFileBytes, files::Links::none)
                : Result<std::string>(std::move(held).take_error());
  if (text.ok()) {
    Result<HistoryManifest> m = json::read_text<HistoryManifest>(*text);
    // Two keys can share a hash and so a folder; comparing `resource` keeps one file's versions
    // from being listed as another's.
    if (m.ok() && m->resource == key) return std::move(m).value();
  }
  return HistoryManifest{std::string(key), {}};
}

std::vector<HistoryEntry> list_history(const fs::path& workspace_root, const fs::path& file) {
  const std::string key = history_key(workspace_root, file);
  return load_history_manifest(history_dir(workspace_root, key), key).entries;
}

Status save_history_version(const fs::path& folder, HistoryManifest& manifest,
                            std::string_view file_name, std::string_view content,
                            const std::string& hash, std::string_view source,
                            std::optional<std::uint64_t> now) {
  const std::uint64_t ts = now.value_or(0);
  MVL_ASSIGN_OR_RETURN(const files::Root held, history_root(folder, true));
  const std::string id = snapshot_name(folder, manifest, ts, hash, file_name);
  // The snapshot comes first: if this write fails, neither the manifest on disk nor the one in
  // memory names a version that was not stored.
  MVL_TRY(held.write(id, content, files::WriteOptions::no_links()));

  manifest.entries.insert(manifest.entries.begin(),
                          HistoryEntry{id, ts, std::string(source), author_of(file_name, content),
                                       content.size(), hash});
  // A full list of 30 becomes 31 after the insert and loses one entry; a longer manifest is cut
  // down in the same pass.
  while (manifest.entries.size() > kHistoryKept) {
    const std::string old = std::move(manifest.entries.back().id);
    manifest.entries.pop_back();
    // The file goes only when no remaining entry has the same id. A failed removal is ignored,
    // since it merely leaves an unlisted file that `snapshot_name` steps around.
    if (!names_entry(manifest, old)) (void)held.remove(old);
  }
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(manifest));
  return held.write("entries.json", text, files::WriteOptions::no_links());
}

Result<bool> record_file_version(const fs::path& workspace_root, const fs::path& file,
                                 std::optional<std::uint64_t> now) {
  const std::string key = history_key(workspace_root, file);
  // Asked before any read, so that writing a snapshot does not itself give rise to a new version.
  if (in_program_folder(key)) return false;
  // Read beneath the workspace: a link that leads out of it, a pipe or a
  // device is never stored as a version.
  Result<std::string> read = files::read_bytes(workspace_root, file);
  if (!read.ok()) return false;
  std::string bytes = std::move(read).value();
  const std::string hash = fnv1a64_hex(bytes);
  const fs::path folder = history_dir(workspace_root, key);
  // Another process (the desktop program, mvl-invoke) may record a version
  // of the same file at once: the manifest's read and rewrite hold the
  // folder's lock across processes.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock held, files::ProjectFileLock::acquire(folder));
  // Must come after the lock: a manifest loaded earlier could miss an entry another process has
  // just added, and the rewrite would drop it.
  HistoryManifest manifest = load_history_manifest(folder, key);
  // Only the newest version is compared, so contents A, B, A are stored as three versions.
  if (!manifest.entries.empty() && manifest.entries.front().hash == hash) return false;
  const std::string source = manifest.entries.empty() ? "created" : "edited";
  MVL_TRY(
      save_history_version(folder, manifest, path_text(file.filename()), bytes, hash, source, now));
  return true;
}

Status check_version_id(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos) {
    return Error{kInvalidVersionId};
  }
  return ok_status();
}

Status restore_history_version(const fs::path& workspace_root, const fs::path& file,
                               std::string_view id, std::optional<std::uint64_t> now) {
  // Read before anything is written: an unknown id or unreadable snapshot leaves the user's file
  // as it is.
  MVL_ASSIGN_OR_RETURN(std::string bytes, read_listed_snapshot(workspace_root, file, id));
  MVL_TRY(files::write_file(workspace_root, file, bytes, files::WriteOptions::parents()));
  const std::string hash = fnv1a64_hex(bytes);
  const std::string key = history_key(workspace_root, file);
  const fs::path folder = history_dir(workspace_root, key);
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock held, files::ProjectFileLock::acquire(folder));
  HistoryManifest manifest = load_history_manifest(folder, key);
  // With versions B (newest) and A, restoring A adds a "restored" entry at the front, while
  // restoring B rewrites the file and adds nothing.
  if (!manifest.entries.empty() && manifest.entries.front().hash == hash) return ok_status();
  return save_history_version(folder, manifest, path_text(file.filename()), bytes, hash, "restored",
                              now);
}

Result<std::string> read_history_version(const fs::path& workspace_root, const fs::path& file,
                                         std::string_view id) {
  MVL_ASSIGN_OR_RETURN(std::string bytes, read_listed_snapshot(workspace_root, file, id));
  // Only this text view needs UTF-8; `restore_history_version` copies the bytes as they are, so a
  // binary version can still be restored.
  if (!json::is_valid_utf8(bytes)) return Error{kBinaryVersion};
  return bytes;
}

}  // namespace mvl
