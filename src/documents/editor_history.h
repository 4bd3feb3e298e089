#pragma once
// The editor page's version history and assistant chat of one file, kept
// beside it:
//   <folder>/.config/history/<djb2 of the file name>/   entries.json + snapshots
//   <folder>/.config/chat/<name without ".md">.json
// or, where `<folder>/.config` is a file (a collection folder, whose
// settings the knowledge sync keeps in that file), the same layout under
// `<folder>/.mervoline/`. `entries.json` is {resource, entries: newest
// first}, each entry {id, timestamp (ms), source, label, writer}; a snapshot
// holds the file's whole text under the entry's id (four base-36 characters,
// ".", the file's extension or "md").
//
// Several windows and processes record into one history. Every operation
// takes the history folder's advisory lock across processes
// (files::ProjectFileLock on the folder's path) and reads `entries.json`
// afresh under it, so an entry written by another writer is never dropped.
// A recording adds nothing when the newest snapshot holds the text, updates
// the newest entry in place when the same writer recorded it with the same
// source less than 10 s before, and otherwise adds an entry whose id is
// drawn again while that name is listed or a file of that name exists;
// entries beyond 50 go with their snapshots (the list is written first, so
// it never names a deleted snapshot). Only listed ids are read or restored.
//
// All file access goes through the file module beneath a `files::Root`
// (the workspace or the sync folder, chosen by the caller's guard). Plain
// functions, blocking; any thread. Errors are texts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "files/root.h"

namespace mvl {

inline constexpr std::size_t kEditorHistoryKept = 50;
inline constexpr std::uint64_t kEditorMergeWindowMs = 10'000;
inline constexpr const char* kUnknownVersion = "unknown_version";

struct EditorHistoryEntry {
  std::string id;
  std::uint64_t timestamp = 0;  // ms since 1970
  std::string source;           // "user.save", "ai.apply", "ai.reject", "user.revert"
  std::string label;
  std::string writer;  // the recording page's own id; "" when unknown

  bool operator==(const EditorHistoryEntry&) const = default;
};

constexpr auto json_record(EditorHistoryEntry*) {
  using R = EditorHistoryEntry;
  using namespace json::fields;
  return record("EditorHistoryEntry", required("id", &R::id), required("timestamp", &R::timestamp),
                required("source", &R::source), required("label", &R::label),
                omit_empty("writer", &R::writer));
}

// The file's editor state, resolved beneath `root`: `file` is the file's
// path relative to the root.
struct EditorPaths {
  std::string file;
  std::string history;  // the history folder
  std::string chat;     // the chat file
};

// djb2 over the UTF-16 code units of `text` (UTF-8), 32 bits, lower-case hex.
std::string editor_djb2(std::string_view text);

// Where the history and chat of `file` live ("bad_file_path" for a file
// without a name in a folder).
Result<EditorPaths> editor_paths(const files::Root& root, std::string_view file);

// The entries of an `entries.json` text, newest first; anything unreadable
// is no entries, and an entry whose id is no plain snapshot name is dropped.
std::vector<EditorHistoryEntry> parse_editor_entries(std::string_view text);

struct EditorRecord {
  std::string text;
  std::string source;
  std::string label;
  std::string writer;
  std::uint64_t now = 0;  // ms since 1970
  // Whether the newest entry may be updated in place (a restore's records
  // never are: the version restored stays as it was).
  bool may_merge = true;
};

struct EditorRecordOutcome {
  std::string outcome;  // "unchanged", "merged" or "added"
  std::string id;       // the entry now holding the text

  bool operator==(const EditorRecordOutcome&) const = default;
};

constexpr auto json_record(EditorRecordOutcome*) {
  using namespace json::fields;
  return record("EditorRecordOutcome", required("outcome", &EditorRecordOutcome::outcome),
                required("id", &EditorRecordOutcome::id));
}

// A uniform draw in [0, 1); the default reads the system's random source.
using RandomDraw = std::function<double()>;

std::vector<EditorHistoryEntry> load_editor_history(const files::Root& root,
                                                    const EditorPaths& paths);
Result<EditorRecordOutcome> record_editor_version(const files::Root& root, const EditorPaths& paths,
                                                  const EditorRecord& record,
                                                  const RandomDraw& random = {});
// The listed version's text ("unknown_version" for an id not listed).
Result<std::string> read_editor_version(const files::Root& root, const EditorPaths& paths,
                                        std::string_view id);

struct EditorRestore {
  std::string id;
  std::string before_label;    // recorded for the text replaced (when not empty)
  std::string restored_label;  // recorded for the version written back
  std::string writer;
  std::uint64_t now = 0;
};

// Writes the listed version back over the file (atomically) after keeping
// the file's current text as a version, then records the restore; answers
// the text written.
Result<std::string> restore_editor_version(const files::Root& root, const EditorPaths& paths,
                                           const EditorRestore& restore,
                                           const RandomDraw& random = {});

// The chat file's text, "" when there is none; writing "" empties it.
Result<std::string> read_editor_chat(const files::Root& root, const EditorPaths& paths);
Status write_editor_chat(const files::Root& root, const EditorPaths& paths,
                         std::string_view content);

}  // namespace mvl
