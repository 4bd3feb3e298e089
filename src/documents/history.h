#pragma once
// The version history of workspace files: up to 30 earlier contents of every
// file that changes, kept in `<root>/.mervoline/history/<folder hash>/`, one
// snapshot file per version and the manifest `entries.json`.
//
// A file's history key is its path relative to the workspace root as text
// ("/" between components); the folder hash and the content hash are FNV-1a
// 64 as 16 lowercase hex digits (of the key's and of the content's bytes). A
// snapshot is named "<ts>-<first 8 hash digits>.<extension>" ("bin" without
// a "."); when that name is already taken in the folder (two recordings in
// one second), "-1", "-2", ... go before the extension, so no two versions
// ever share a snapshot file and trimming one never deletes another's.
//
// Every read-modify-write of a history folder (recording, restoring,
// listing) runs while the caller holds `HistoryLock`; reading one version
// takes no lock. A version id is looked up in the manifest before its
// snapshot is read or restored: only ids the history lists can be reached.
// A restore replaces the file atomically. The `.mervoline` folder of the
// workspace (the history included) is never versioned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

struct HistoryEntry {
  std::string id;  // the snapshot's file name
  std::uint64_t ts = 0;
  std::string source;  // "created", "edited" or "restored"
  std::optional<std::string> author;
  std::uint64_t size = 0;
  std::string hash;
};

constexpr auto json_record(HistoryEntry*) {
  using R = HistoryEntry;
  using namespace json::fields;
  return record("HistoryEntry", required("id", &R::id), required("ts", &R::ts),
                required("source", &R::source), nullable("author", &R::author),
                required("size", &R::size), required("hash", &R::hash));
}

struct HistoryManifest {
  std::string resource;               // the history key
  std::vector<HistoryEntry> entries;  // newest first
};

constexpr auto json_record(HistoryManifest*) {
  using R = HistoryManifest;
  using namespace json::fields;
  return record("Manifest", required("resource", &R::resource), required("entries", &R::entries));
}

inline constexpr std::size_t kHistoryKept = 30;
inline constexpr const char* kInvalidVersionId = "Invalid version id";
inline constexpr const char* kBinaryVersion = "binary_version";

std::string history_key(const std::filesystem::path& workspace_root,
                        const std::filesystem::path& file);
std::filesystem::path history_dir(const std::filesystem::path& workspace_root,
                                  std::string_view key);

// The folder's manifest, or an empty one for `key` when it is missing,
// unreadable, invalid or names another key.
HistoryManifest load_history_manifest(const std::filesystem::path& folder, std::string_view key);

// The file's versions, newest first. Caller holds `HistoryLock`.
std::vector<HistoryEntry> list_history(const std::filesystem::path& workspace_root,
                                       const std::filesystem::path& file);

// Stores one new version at the front of `manifest` (ts = `now`, 0 before
// 1970), drops versions beyond 30 with their snapshots and writes the
// manifest. Errors: the I/O error's text.
Status save_history_version(const std::filesystem::path& folder, HistoryManifest& manifest,
                            std::string_view file_name, std::string_view content,
                            const std::string& hash, std::string_view source,
                            std::optional<std::uint64_t> now);

// Records the file's current content: true when a version was written, false
// when the file is not a regular file, lies in the workspace's `.mervoline`
// folder, or equals the newest version. Caller holds `HistoryLock`.
Result<bool> record_file_version(const std::filesystem::path& workspace_root,
                                 const std::filesystem::path& file,
                                 std::optional<std::uint64_t> now);

// "Invalid version id" for an empty id or one with "/", "\" or "..".
Status check_version_id(std::string_view id);

// Writes the version back over the file (atomically, creating missing
// folders) and records it as "restored" unless it equals the newest version.
// Caller holds `HistoryLock`.
Status restore_history_version(const std::filesystem::path& workspace_root,
                               const std::filesystem::path& file, std::string_view id,
                               std::optional<std::uint64_t> now);

// The version's text; "binary_version" when it is not UTF-8.
Result<std::string> read_history_version(const std::filesystem::path& workspace_root,
                                         const std::filesystem::path& file, std::string_view id);

}  // namespace mvl
