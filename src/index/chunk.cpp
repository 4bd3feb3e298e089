#include "index/chunk.h"

#include "core/hash.h"
#include "core/text.h"
#include "core/unicode.h"

#include <algorithm>
#include <utility>

namespace mvl {
namespace {

struct Section {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string heading;
  std::string section;
};

struct Heading {
  std::size_t level = 0;
  std::string title;
};

// A heading line: after leading white space a run of `#`, then a title that
// is not blank. Trailing `#` stay in the title.
bool parse_heading(std::string_view line, Heading& heading) {
  std::string_view rest = trim_start_whitespace(line);
  std::size_t level = 0;
  while (level < rest.size() && rest[level] == '#') ++level;
  if (level == 0) return false;
  std::string_view title = trim_whitespace(rest.substr(level));
  if (title.empty()) return false;
  heading.level = level;
  heading.title = std::string(title);
  return true;
}

// First pass: the sections between heading lines. Each heading line opens
// the section that it heads.
std::vector<Section> split_sections(std::string_view text) {
  std::vector<Section> sections;
  std::string heading;
  std::string section;
  std::size_t open_start = 0;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t lf = text.find('\n', line_start);
    std::size_t line_end = lf == std::string_view::npos ? text.size() : lf + 1;
    Heading parsed;
    if (parse_heading(text.substr(line_start, line_end - line_start), parsed)) {
      if (line_start > open_start) sections.push_back({open_start, line_start, heading, section});
      heading = parsed.title;
      if (parsed.level == 1) section = parsed.title;
      open_start = line_start;
    }
    line_start = line_end;
  }
  if (text.size() > open_start) sections.push_back({open_start, text.size(), heading, section});
  return sections;
}

std::size_t next_boundary(std::string_view text, std::size_t pos, std::size_t limit) {
  while (pos < limit && !unicode::is_char_boundary(text, pos)) ++pos;
  return pos;
}

// Second pass: one chunk per short section, overlapping windows for a long
// one. Blank spans yield nothing and take no position.
void chunk_section(std::string_view text, const Section& section, std::vector<Chunk>& out) {
  auto emit = [&](std::size_t start, std::size_t end) {
    std::string_view body = trim_whitespace(text.substr(start, end - start));
    if (body.empty()) return;
    out.push_back(
        Chunk{section.heading, section.section, std::string(body), out.size(), start, end});
  };

  if (section.end - section.start <= kChunkMaxBytes) {
    emit(section.start, section.end);
    return;
  }
  std::size_t a = section.start;
  const std::size_t e = section.end;
  while (a < e) {
    std::size_t b = std::min(a + kChunkMaxBytes, e);
    if (b < e) b = next_boundary(text, b, e);
    emit(a, b);
    if (b >= e) break;
    std::size_t n = b - std::min(kChunkOverlapBytes, b - a);
    if (n > 0) n = next_boundary(text, n, text.size());
    a = n > a ? n : b;
  }
}

}  // namespace

std::vector<Chunk> chunk_text(std::string_view text) {
  std::vector<Chunk> chunks;
  for (const Section& section : split_sections(text)) chunk_section(text, section, chunks);
  return chunks;
}

// The runs of non-white-space characters joined by one blank, as
// `split_whitespace` cuts them, in one scan: ASCII bytes are told apart
// without decoding, and anything else is decoded (an ill-formed sequence
// reads as U+FFFD, which is no white space, and its bytes stay as they are).
std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;  // start of the current run
  auto close_word = [&](std::size_t end) {
    if (word == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(word, end - word));
    word = std::string_view::npos;
  };
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t next = pos + 1;
    bool space = false;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    } else {
      next = pos;
      space = unicode::is_whitespace(unicode::decode_next(text, next));
    }
    if (space) {
      close_word(pos);
    } else if (word == std::string_view::npos) {
      word = pos;
    }
    pos = next;
  }
  close_word(text.size());
  return out;
}

std::vector<IdentifiedChunk> chunk_source_uuids(std::string_view rel_path,
                                                std::vector<Chunk> chunks) {
  std::vector<IdentifiedChunk> out;
  out.reserve(chunks.size());
  for (Chunk& chunk : chunks) {
    std::string key(rel_path);
    key.push_back('\0');
    key.append(std::to_string(chunk.ord));
    key.push_back('\0');
    key.append(normalize_whitespace(chunk.text));
    std::string uuid = blake3_hex(key).substr(0, 32);
    out.push_back(IdentifiedChunk{std::move(uuid), std::move(chunk)});
  }
  return out;
}

}  // namespace mvl
