#pragma once
// Chunking: cuts the plain text of one document into the chunks that the
// index stores, searches and embeds, and gives each chunk its identity.
//
// The text is first split into sections at heading lines (a line that,
// after leading white space, starts with a run of `#` followed by a
// non-blank title). A section of at most `kChunkMaxBytes` bytes is one chunk;
// a longer one is cut into windows of `kChunkMaxBytes` bytes that overlap by
// `kChunkOverlapBytes`, at byte positions moved forward to the next
// character boundary. Offsets count bytes of the UTF-8 text and describe the
// span before trimming.
//
// A chunk's `source_uuid` is the head of the BLAKE3 digest of its file's
// relative path, its position and its text with white space folded: it
// survives white-space edits and moved headings, and nothing else.
//
// Pure functions: no database, no files, no failure. Used by per-file
// ingestion, the vector backfill and the search engine.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// The version of these rules, recorded in the index as `chunker_version`.
inline constexpr const char* kChunkerVersion = "1";

inline constexpr std::size_t kChunkMaxBytes = 4000;
inline constexpr std::size_t kChunkOverlapBytes = 600;

struct Chunk {
  std::string
      heading;  // latest heading (any level) at or before the section start; "" before the first
  std::string section;    // latest level-1 heading at or before the section start; "" when none
  std::string text;       // the span trimmed of white space; never empty
  std::uint64_t ord = 0;  // 0, 1, 2 ... in document order
  std::uint64_t char_start = 0;  // byte offset where the untrimmed span begins
  std::uint64_t char_end = 0;    // byte offset one past its end

  bool operator==(const Chunk&) const = default;
};

// A chunk with its stable identity (32 lower-case hexadecimal digits).
struct IdentifiedChunk {
  std::string source_uuid;
  Chunk chunk;
};

// The chunks of a document text, in document order.
std::vector<Chunk> chunk_text(std::string_view text);

// The text with every run of Unicode white space folded to one blank and no
// white space at either end.
std::string normalize_whitespace(std::string_view text);

// The identity of each chunk of the file at `rel_path` (relative to the
// project folder, `/` as separator), in the same order.
std::vector<IdentifiedChunk> chunk_source_uuids(std::string_view rel_path,
                                                std::vector<Chunk> chunks);

}  // namespace mvl
