#pragma once
// The size bounds of what the program reads from files and from the portal,
// in one place. Whatever is held whole in memory is bounded here; what may
// be larger is streamed, and its bound only stops a runaway input.
//
// Past a bound the reader fails with its clear error (each names the bound)
// and writes nothing; nothing is cut silently.

#include <cstdint>
#include <string>
#include <string_view>

namespace mvl {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A text file read whole (notes, boards, cards, journals): core/file_read.h.
inline constexpr std::uint64_t kMaxWholeTextBytes = 64 * kMiB;

// One file of a shared project, streamed to and from the portal: hashed in
// pieces by the walk, uploaded from the file, downloaded into a temporary
// file (the download stops past this bound or past the size the portal
// gave).
inline constexpr std::uint64_t kMaxSyncFileBytes = std::uint64_t{16} << 30;

// The portal's answer listing a project's files (the sync manifest), read
// whole and parsed.
inline constexpr std::uint64_t kMaxManifestBytes = 64 * kMiB;

// One page of cards (up to 500), the sources of a collection or the
// knowledge pages, fetched from the portal; and any other JSON answer of
// the portal (`send_json_request`).
inline constexpr std::uint64_t kMaxCardPageBytes = 32 * kMiB;

// The part of an agent's transcript one friction harvest reads (streamed a
// line at a time), and the longest line of it that is looked at (a longer
// one is passed over).
inline constexpr std::uint64_t kHarvestMaxBytes = 256 * kMiB;
inline constexpr std::uint64_t kMaxTranscriptLineBytes = 16 * kMiB;

// A text handed to a command that becomes a file or a request body (a file
// written, a note, a comment, the document sent to the editor's assistant)
// is bounded as a whole-text read is, so that nothing is written that
// the readers would refuse. Past it: the error below, nothing written.
inline constexpr std::uint64_t kMaxArgumentTextBytes = kMaxWholeTextBytes;

// The bound of each kind of file the program writes whole, which its writer
// checks before the first byte is written ("text_too_large", nothing
// written) so that no file is made that its reader refuses: a text file
// (notes, documents, cards, journals, front matter edits: files/root.h
// applies it to every whole write unless the writer says otherwise), a
// project's task board (read by every view of tasks), a version of the
// editor's history and an editor chat (each read back whole).
inline constexpr std::uint64_t kMaxTextWriteBytes = kMaxWholeTextBytes;
inline constexpr std::uint64_t kMaxTaskBoardBytes = kMaxWholeTextBytes;
inline constexpr std::uint64_t kMaxEditorVersionBytes = kMaxWholeTextBytes;
inline constexpr std::uint64_t kMaxEditorChatBytes = kMaxWholeTextBytes;

// "text_too_large: 500 MiB, at most 64 MiB" (sizes below one MiB in bytes).
std::string text_too_large_error(std::uint64_t size, std::uint64_t limit = kMaxArgumentTextBytes);

// Empty when `text` is within `limit`, else the error above.
inline std::string check_text_size(std::string_view text,
                                   std::uint64_t limit = kMaxArgumentTextBytes) {
  return text.size() > limit ? text_too_large_error(text.size(), limit) : std::string();
}

}  // namespace mvl
