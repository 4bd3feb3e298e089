/*
 * Keeps the past texts of an edited file and its chat: a recorded text is stored as a snapshot
 * file, and a JSON list names the snapshots, newest first. editor_paths works out the places once,
 * and the other calls take its result. A recording checks the size, takes the folder's lock and
 * hands over to record_locked, which finds the text unchanged, updates the newest entry or adds
 * one. A restore holds one lock across two such recordings, so it calls record_locked directly. No
 * history is held in memory between calls; the list on disk is read again each time.
 */
#include "documents/editor_history.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "core/json.h"
#include "core/limits.h"
#include "core/unicode.h"
#include "files/edit.h"

namespace mvl {

namespace {

constexpr std::string_view kIdAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr auto kLockWait = std::chrono::seconds(10);

// The shape of entries.json for writing only; reading goes through parse_editor_entries, which can
// pass over a single bad entry and keep the rest.
struct HistoryFile {
  std::string resource;
  std::vector<EditorHistoryEntry> entries;
};

constexpr auto json_record(HistoryFile*) {
  using namespace json::fields;
  return record("HistoryFile", required("resource", &HistoryFile::resource),
                required("entries", &HistoryFile::entries));
}

std::string join(std::string_view folder, std::string_view name) {
  // A file directly in the root has an empty folder; without this case its state folder would
  // become "/.config" instead of ".config".
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  out += '/';
  out += name;
  return out;
}

// The snapshot files' extension: the name's text after its last ".", "md"
// when it has none (or ends with it).
std::string snapshot_extension(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "gz", while "README" and "notes." both give "md".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "md";
  return std::string(name.substr(dot + 1));
}

// A plain snapshot name: base-36 characters, ".", then no path separator.
bool plain_snapshot_id(std::string_view id) {
  // The first dot ends the base-36 part, so the extension may hold further dots. "k3f9.md" passes;
  // ".md", "k3f9" and "k3f9." do not. The length of the first part is not checked here.
  const auto dot = id.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == id.size()) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (kIdAlphabet.find(id[i]) == std::string_view::npos) return false;
  }
  // Ids come from a file on disk and are joined to the history folder's path, so a separator would
  // let an entry point into another folder.
  for (char c : id.substr(dot + 1)) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

double system_draw() {
  std::uint32_t bits = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on filling from where it stopped until all four bytes are there.
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bits - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the random source, the clock still varies between calls.
      bits ^=
          static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Dividing by 2^32 keeps the result below 1, since the largest 32-bit value is 4294967295.
  return static_cast<double>(bits) / 4294967296.0;
}

// check_text_size answers with the refusal's text, empty when the size is fine; this turns it into
// a Status that MVL_TRY can pass on.
Status checked_size(std::string_view text, std::uint64_t bound) {
  if (std::string refused = check_text_size(text, bound); !refused.empty()) return Error{refused};
  return ok_status();
}

Result<files::ProjectFileLock> lock_folder(const files::Root& root, std::string_view folder) {
  return files::ProjectFileLock::acquire(root.absolute(folder), kLockWait);
}

// A list that cannot be read counts as no entries, which is how the first recording of a file
// starts out.
std::vector<EditorHistoryEntry> read_entries(const files::Root& root, const EditorPaths& paths) {
  Result<std::string> text = root.read_text(join(paths.history, "entries.json"));
  if (!text.ok()) return {};
  return parse_editor_entries(text.value());
}

Status write_entries(const files::Root& root, const EditorPaths& paths,
                     const std::vector<EditorHistoryEntry>& entries) {
  // The resource written is the edited file's absolute path; parse_editor_entries does not look at
  // it, so the history is found by its folder and not by this field.
  MVL_ASSIGN_OR_RETURN(const std::string text, json::write_pretty(HistoryFile{
                                                   root.absolute(paths.file).string(), entries}));
  return root.write(join(paths.history, "entries.json"), text, files::WriteOptions::parents());
}

std::string draw_id(std::string_view extension, const RandomDraw& random) {
  std::string id;
  for (int i = 0; i < 4; ++i) {
    const double r = random ? random() : system_draw();
    // A draw of 0.5 gives index 18, the letter "i". The remainder below keeps the index inside the
    // alphabet even if a caller's draw returns exactly 1.0, which would give 36.
    auto at = static_cast<std::size_t>(r * static_cast<double>(kIdAlphabet.size()));
    id.push_back(kIdAlphabet[at % kIdAlphabet.size()]);
  }
  id += '.';
  id += extension;
  return id;
}

// The recording itself; the caller holds the folder's lock.
Result<EditorRecordOutcome> record_locked(const files::Root& root, const EditorPaths& paths,
                                          const EditorRecord& record, const RandomDraw& random) {
  std::vector<EditorHistoryEntry> entries = read_entries(root, paths);
  if (!entries.empty()) {
    EditorHistoryEntry& newest = entries.front();
    // The id was checked by plain_snapshot_id when the list was parsed, so it can be joined to the
    // folder here.
    const std::string newest_path = join(paths.history, newest.id);
    Result<std::string> snapshot = root.read_text(newest_path, kMaxEditorVersionBytes);
    // Compared before merging, so saving the same text again leaves the entry's time and label as
    // they were. A snapshot that cannot be read counts as different and the recording goes on.
    if (snapshot.ok() && snapshot.value() == record.text)
      return EditorRecordOutcome{"unchanged", newest.id};
    // Two empty writers are not taken as the same one, because an empty writer means it is
    // unknown.
    const bool same_writer = !record.writer.empty() && newest.writer == record.writer;
    // The order test comes first because the times are unsigned: a clock set back would make the
    // difference wrap to a huge number. With an entry at 1000, a record at 10999 merges and one at
    // 11000 adds a new entry.
    if (record.may_merge && same_writer && newest.source == record.source &&
        record.now >= newest.timestamp && record.now - newest.timestamp < kEditorMergeWindowMs) {
      MVL_TRY(root.write(newest_path, record.text, files::WriteOptions::parents()));
      // The merge moves the entry's time forward, so a run of saves less than ten seconds apart
      // stays in one entry however long it lasts.
      newest.timestamp = record.now;
      newest.label = record.label;
      MVL_TRY(write_entries(root, paths, entries));
      return EditorRecordOutcome{"merged", newest.id};
    }
  }
  std::set<std::string> listed;
  for (const auto& entry : entries) listed.insert(entry.id);
  // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is
  // taken as the name.
  const std::string extension = snapshot_extension(paths.file.substr(paths.file.rfind('/') + 1));
  std::string id = draw_id(extension, random);
  // A name listed or already taken on disk is drawn again.
  while (listed.contains(id) || root.exists(join(paths.history, id)))
    id = draw_id(extension, random);
  MVL_TRY(root.make_folders(paths.history));
  // Each version has a name of its own: the temporaries of recordings
  // killed half way are never taken over by a later write, so they go here.
  (void)root.remove_stale_temps(paths.history);
  // The snapshot is created before the list that names it. If the list then fails to be written,
  // an unlisted file stays behind, and the check against the disk above keeps later draws off its
  // name.
  MVL_TRY(root.create_new(join(paths.history, id), record.text));
  entries.insert(entries.begin(),
                 EditorHistoryEntry{id, record.now, record.source, record.label, record.writer});
  std::vector<EditorHistoryEntry> pruned;
  if (entries.size() > kEditorHistoryKept) {
    // Copied out before the resize drops them, as their ids are needed for the deletion below.
    // With 51 entries, just the oldest one ends up here.
    pruned.assign(entries.begin() + kEditorHistoryKept, entries.end());
    entries.resize(kEditorHistoryKept);
  }
  // The list goes out first: it never names a snapshot already deleted.
  MVL_TRY(write_entries(root, paths, entries));
  // A failed deletion is ignored: the list no longer names that snapshot, so read_editor_version
  // will not serve it.
  for (const auto& old : pruned) (void)root.remove(join(paths.history, old.id));
  return EditorRecordOutcome{"added", id};
}

}  // namespace

std::string editor_djb2(std::string_view text) {
  std::uint32_t hash = 5381;
  // Unsigned arithmetic wraps at 32 bits, which the hash relies on. For "a" the sum is 5381 * 33 +
  // 97 = 177670, written as "2b606".
  auto add = [&hash](std::uint32_t unit) { hash = hash * 33 + unit; };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = unicode::decode_next(text, pos);
    // Characters beyond the 16-bit range are hashed as their surrogate pair: U+1F600 adds D83D and
    // then DE00. Hashing the code point instead would give another folder name and lose sight of
    // existing histories.
    if (c >= 0x10000) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      add(0xD800 + (v >> 10));
      add(0xDC00 + (v & 0x3FF));
    } else {
      add(static_cast<std::uint32_t>(c));
    }
  }
  // Eight hex digits and the closing zero; leading zeros are not written, so the name can be
  // shorter.
  char out[9];
  std::snprintf(out, sizeof out, "%x", hash);
  return out;
}

// For "notes/plan.md" the chat is "notes/.config/chat/plan.json", and the history folder's name is
// the hash of "plan.md" with its extension, so "plan.md" and "plan.txt" have separate histories.
Result<EditorPaths> editor_paths(const files::Root& root, std::string_view file) {
  const auto slash = file.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? "" : std::string(file.substr(0, slash));
  const std::string name =
      std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
  // An empty name comes from an empty path or one ending in a slash, such as "notes/".
  if (name.empty() || name == "." || name == "..") return Error{"bad_file_path"};
  // Where ".config" is a file, no folder can be made under that name, so the state goes into a
  // differently named one.
  const bool collection = root.is_file(join(folder, ".config"), files::Links::none);
  const std::string state = join(folder, collection ? ".mervoline" : ".config");
  std::string chat_name = name;
  if (chat_name.ends_with(".md")) chat_name.resize(chat_name.size() - 3);
  // A file called just ".md" has nothing left once the ending is cut.
  if (chat_name.empty()) chat_name = "unknown";
  return EditorPaths{std::string(file), join(state, "history/" + editor_djb2(name)),
                     join(state, "chat/" + chat_name + ".json")};
}

std::vector<EditorHistoryEntry> parse_editor_entries(std::string_view text) {
  // Written by earlier versions of the page too: a repeated key keeps its
  // last value rather than losing the whole list.
  Result<json::Value> value = json::parse_lenient(text);
  if (!value.ok() || !value.value().is_object()) return {};
  const json::Value* entries = json::member(value.value(), "entries");
  if (!entries || !entries->is_array()) return {};
  std::vector<EditorHistoryEntry> out;
  for (const json::Value& item : *entries) {
    if (!item.is_object()) continue;
    const std::string* id = json::text_member(item, "id");
    const std::string* source = json::text_member(item, "source");
    const json::Value* timestamp = json::member(item, "timestamp");
    if (!id || !source || !timestamp || !timestamp->is_number()) continue;
    if (!plain_snapshot_id(*id)) continue;
    const json::Value* label = json::member(item, "label");
    // A missing label is read as empty, but a label of another type drops the entry.
    if (label && !label->is_string()) continue;
    const std::string* writer = json::text_member(item, "writer");
    const double ms = timestamp->get<double>();
    // Zero, negative and not-a-number times become 0, since a negative double has no defined
    // conversion to an unsigned type. Fractions are cut off: 1500.7 is read as 1500.
    out.push_back(EditorHistoryEntry{*id, ms > 0 ? static_cast<std::uint64_t>(ms) : 0, *source,
                                     label ? label->get<std::string>() : std::string(),
                                     writer ? *writer : std::string()});
  }
  return out;
}

// Not getting the lock, for example after the ten-second wait, does not fail the load; the list is
// then read without it.
std::vector<EditorHistoryEntry> load_editor_history(const files::Root& root,
                                                    const EditorPaths& paths) {
  // A list read while another writer holds the lock would still be whole
  // (writes are renames); the lock only orders it after a running record.
  Result<files::ProjectFileLock> lock = lock_folder(root, paths.history);
  (void)lock;
  return read_entries(root, paths);
}

Result<EditorRecordOutcome> record_editor_version(const files::Root& root, const EditorPaths& paths,
                                                  const EditorRecord& record,
                                                  const RandomDraw& random) {
  // Checked before the lock is taken and before anything is written.
  MVL_TRY(checked_size(record.text, kMaxEditorVersionBytes));
  MVL_ASSIGN_OR_RETURN(files::ProjectFileLock lock, lock_folder(root, paths.history));
  return record_locked(root, paths, record, random);
}

// Takes no lock itself, so restore_editor_version can call it while holding one. The id asked for
// is only compared with the listed ids, and the path is built from the entry found.
Result<std::string> read_editor_version(const files::Root& root, const EditorPaths& paths,
                                        std::string_view id) {
  const std::vector<EditorHistoryEntry> entries = read_entries(root, paths);
  for (const auto& entry : entries) {
    if (entry.id == id)
      return root.read_text(join(paths.history, entry.id), kMaxEditorVersionBytes);
  }
  return Error{kUnknownVersion};
}

Result<std::string> restore_editor_version(const files::Root& root, const EditorPaths& paths,
                                           const EditorRestore& restore, const RandomDraw& random) {
  MVL_ASSIGN_OR_RETURN(files::ProjectFileLock lock, lock_folder(root, paths.history));
  // Read before anything is recorded: with 50 entries listed, keeping the current text can push
  // out the oldest one, which may be the very version being restored.
  MVL_ASSIGN_OR_RETURN(const std::string version, read_editor_version(root, paths, restore.id));
  Result<std::string> current = root.read_text(paths.file, kMaxEditorVersionBytes);
  if (current.ok() && !current.value().empty()) {
    // Runs before the file is overwritten, so if the current text cannot be kept, the restore
    // stops with the file untouched.
    MVL_TRY(record_locked(root, paths,
                          EditorRecord{current.value(), "user.save", restore.before_label,
                                       restore.writer, restore.now, false},
                          random));
  }
  MVL_TRY(root.write(paths.file, version));
  // When the file already held this version, the newest snapshot has the same text by now, so this
  // adds no "user.revert" entry.
  MVL_TRY(record_locked(root, paths,
                        EditorRecord{version, "user.revert", restore.restored_label, restore.writer,
                                     restore.now, false},
                        random));
  return version;
}

Result<std::string> read_editor_chat(const files::Root& root, const EditorPaths& paths) {
  Result<std::string> text = root.read_text(paths.chat, kMaxEditorChatBytes);
  // Only a missing file reads as an empty chat; other failures, such as a file over the size
  // bound, reach the caller.
  if (!text.ok() && text.code() == ErrorCode::not_found) return std::string();
  return text;
}

Status write_editor_chat(const files::Root& root, const EditorPaths& paths,
                         std::string_view content) {
  MVL_TRY(checked_size(content, kMaxEditorChatBytes));
  // Locks on the chat file's own path and not on the history folder that recordings use.
  MVL_ASSIGN_OR_RETURN(files::ProjectFileLock lock, lock_folder(root, paths.chat));
  const std::size_t slash = paths.chat.rfind('/');
  (void)root.remove_stale_temps(slash == std::string::npos ? "" : paths.chat.substr(0, slash));
  return root.write(paths.chat, content, files::WriteOptions::parents());
}

}  // namespace mvl
