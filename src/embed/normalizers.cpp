/*
 * Turns a normalizer description into a flat list of steps and runs them in order over one string.
 * parse_step recurses through sequences, checks fields and compiles patterns, so a bad description
 * fails at load time and apply has no error path. apply then calls run_step for each step, which
 * sees the text its predecessor left. Steps that build their output in the scratch buffer swap it
 * with the text at the end, so storage is reused; nothing in the scratch carries meaning from one
 * step to the next.
 */
#include "embed/normalizers.h"

#include "core/text.h"
#include "core/unicode.h"

#include <fmt/format.h>

namespace mvl::embed {

namespace u = mvl::unicode;

// One record serves all kinds: `kind` decides which fields run_step reads, and the rest keep their
// defaults. The unique_ptr makes a step move-only, hence the move into the list in parse_step.
struct NormalizerChain::Step {
  enum class Kind {
    Bert,
    Nfc,
    Nfd,
    Nfkc,
    Nfkd,
    Lowercase,
    Strip,
    StripAccents,
    Replace,
    Prepend,
    Precompiled
  };
  Kind kind = Kind::Nfc;
  // BertNormalizer
  bool clean_text = false, chinese_chars = false, strip_accents = false, lowercase = false;
  // Strip
  bool left = false, right = false;
  // Replace (regex, else literal) and Prepend
  std::optional<Regex> regex;
  std::string literal;
  std::string content;
  // Precompiled
  std::unique_ptr<PrecompiledCharsmap> charsmap;
};

// Defaulted here rather than in the header because the vector member needs the complete Step to
// move or destroy its elements.
NormalizerChain::NormalizerChain() = default;
NormalizerChain::NormalizerChain(NormalizerChain&&) noexcept = default;
NormalizerChain& NormalizerChain::operator=(NormalizerChain&&) noexcept = default;
NormalizerChain::~NormalizerChain() = default;

namespace {

using Step = NormalizerChain::Step;
using Kind = Step::Kind;

// ---------------------------------------------------------------------------
// Character classes as the tokenizer files mean them.

bool bert_whitespace(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || u::is_whitespace(c);
}

// "Other" (Cc, Cf, Cs, Co, Cn) except tab, LF and CR.
bool bert_control(char32_t c) {
  // These three are in category Cc too. Without this exit clean_text would drop them instead of
  // turning them into spaces.
  if (c == '\t' || c == '\n' || c == '\r') return false;
  // Within ASCII, Cc is exactly 0x00-0x1F and 0x7F, so no category lookup is needed.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  switch (u::general_category(c)) {
    case u::GeneralCategory::Cc:
    case u::GeneralCategory::Cf:
    case u::GeneralCategory::Cs:
    case u::GeneralCategory::Co:
    case u::GeneralCategory::Cn:
      return true;
    default:
      return false;
  }
}

// Kana (from 0x3040) and hangul syllables (from 0xAC00) lie outside these ranges, so bert() puts
// no spaces around them.
bool chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool any_mark(char32_t c) {
  // No combining mark is encoded below U+0300, which spares the lookup for Latin letters.
  if (c < 0x300) return false;
  const auto g = u::general_category(c);
  return g == u::GeneralCategory::Mn || g == u::GeneralCategory::Mc || g == u::GeneralCategory::Me;
}

// In UTF-8 every byte of a non-ASCII character has its high bit set, so a byte scan is enough. The
// empty text counts as ASCII.
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The steps. Each reads `text` and leaves its result in `text`, using `tmp`.

template <typename Keep>
void filter_chars(std::string& text, std::string& tmp, Keep keep) {
  // Kept characters are copied as their original bytes, from offset() to end_offset(), without
  // encoding them again.
  tmp.clear();
  for (auto it = u::CodePoints(text).begin(), end = u::CodePoints(text).end(); it != end; ++it)
    if (keep(*it)) tmp.append(text, it.offset(), it.end_offset() - it.offset());
  text.swap(tmp);
}

void lowercase(std::string& text, std::string& tmp) {
  // ASCII letters keep their length, so they are mapped in place. Other text is rebuilt because a
  // mapping can change the byte count: U+0130 takes two bytes, its full lower case `i` + U+0307
  // takes three.
  if (is_ascii(text)) {
    for (char& ch : text) ch = ascii_lower(ch);
    return;
  }
  tmp.clear();
  tmp.reserve(text.size());
  for (char32_t c : u::CodePoints(text)) u::append_lower(tmp, c);
  text.swap(tmp);
}

void normal_form(std::string& text, u::NormalForm form) {
  // All four normal forms leave ASCII unchanged.
  if (is_ascii(text)) return;
  text = u::normalize(text, form);
}

void bert(const Step& s, std::string& text, std::string& tmp) {
  if (s.clean_text || s.chinese_chars) {
    tmp.clear();
    tmp.reserve(text.size());
    for (char32_t c : u::CodePoints(text)) {
      if (s.clean_text) {
        // Dropping comes before the white space test. Tab, LF and CR are not control characters
        // for bert_control, so they survive to the next line: "a\tb" becomes "a b", while "a\x01b"
        // becomes "ab".
        if (c == 0 || c == 0xFFFD || bert_control(c)) continue;
        if (bert_whitespace(c)) c = ' ';
      }
      if (s.chinese_chars && chinese_char(c)) {
        // Added without looking at the neighbours, so two adjacent ideographs end up with two
        // spaces between them.
        tmp.push_back(' ');
        u::append_utf8(tmp, c);
        tmp.push_back(' ');
      } else {
        u::append_utf8(tmp, c);
      }
    }
    text.swap(tmp);
  }
  if (s.strip_accents) {
    // Decomposition comes first because a composed U+00E9 is a single letter; as `e` + U+0301 its
    // mark can be filtered out. The text is not composed again afterwards.
    normal_form(text, u::NormalForm::Nfd);
    if (!is_ascii(text))
      filter_chars(text, tmp, [](char32_t c) { return !u::is_combining_mark(c); });
  }
  if (s.lowercase) lowercase(text, tmp);
}

void strip(const Step& s, std::string& text) {
  std::size_t begin = 0, end = text.size();
  if (s.left) {
    while (begin < end) {
      std::size_t next = begin;
      if (!u::is_whitespace(u::decode_next(text, next))) break;
      begin = next;
    }
  }
  if (s.right) {
    while (end > begin) {
      // Walks back to the first byte of the last character: UTF-8 continuation bytes look like
      // 10xxxxxx. For a trailing U+3000 (E3 80 80) `start` moves back two bytes before decoding.
      std::size_t start = end - 1;
      while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      std::size_t next = start;
      if (!u::is_whitespace(u::decode_next(text, next))) break;
      end = start;
    }
  }
  // The tail is cut first, since erasing the head would shift `end`. If the left pass consumed
  // everything, begin equals end, the right loop does not run and the erase leaves an empty text.
  if (end < text.size()) text.resize(end);
  if (begin > 0) text.erase(0, begin);
}

// Collects all matches before rebuilding the text, so inserted content is not searched again.
void replace(const Step& s, std::string& text, NormalizeScratch& scratch) {
  scratch.spans.clear();
  if (s.regex) s.regex->find_all(text, scratch.spans, scratch.match_data);
  else find_all_literal(text, s.literal, scratch.spans);
  if (scratch.spans.empty()) return;
  std::string& out = scratch.tmp;
  out.clear();
  std::size_t at = 0;
  // Copies the gap before each match, then the content in its place. Replacing "b" by "XX" in
  // "abc" has the span 1..2: append "a", append "XX", set `at` to 2, and the tail append adds "c".
  // The content goes in literally; group references are not expanded.
  for (const Span& m : scratch.spans) {
    out.append(text, at, m.begin - at);
    out.append(s.content);
    at = m.end;
  }
  out.append(text, at, std::string::npos);
  text.swap(out);
}

void run_step(const Step& s, std::string& text, NormalizeScratch& scratch) {
  switch (s.kind) {
    case Kind::Bert:
      bert(s, text, scratch.tmp);
      break;
    case Kind::Nfc:
      normal_form(text, u::NormalForm::Nfc);
      break;
    case Kind::Nfd:
      normal_form(text, u::NormalForm::Nfd);
      break;
    case Kind::Nfkc:
      normal_form(text, u::NormalForm::Nfkc);
      break;
    case Kind::Nfkd:
      normal_form(text, u::NormalForm::Nfkd);
      break;
    case Kind::Lowercase:
      lowercase(text, scratch.tmp);
      break;
    case Kind::Strip:
      strip(s, text);
      break;
    case Kind::StripAccents:
      // There is no decomposition here, unlike in bert(): a composed accented letter stays whole
      // unless an earlier step has split it.
      if (!is_ascii(text)) filter_chars(text, scratch.tmp, [](char32_t c) { return !any_mark(c); });
      break;
    case Kind::Replace:
      replace(s, text, scratch);
      break;
    case Kind::Prepend:
      if (!text.empty()) text.insert(0, s.content);
      break;
    case Kind::Precompiled:
      scratch.tmp.clear();
      // `charsmap` is set here, because parse_step adds a Precompiled step only after storing a
      // loaded map.
      s.charsmap->normalize(text, scratch.tmp, scratch.graphemes, scratch.ends);
      text.swap(scratch.tmp);
      break;
  }
}

// ---------------------------------------------------------------------------
// Reading the file.

Status parse_step(const Json& desc, std::vector<Step>& out, int depth);

// Appends the steps of `desc` to `out` in file order. On an error `out` may already hold earlier
// steps; from_json then returns the error and drops the chain.
Status parse_step(const Json& desc, std::vector<Step>& out, int depth) {
  // The outermost description has depth 0, so 33 levels are accepted. The limit bounds the
  // recursion.
  if (depth > 32) return Error{"normalizer: sequences nested too deeply"};
  if (!desc.is_object()) return Error{"normalizer: not an object"};
  MVL_ASSIGN_OR_RETURN(const std::string type, json_string(desc, "type", "normalizer"));
  const std::string where = "normalizer " + type;
  Step step;
  if (type == "Sequence") {
    MVL_ASSIGN_OR_RETURN(auto list, json_field(desc, "normalizers", where));
    if (!list->is_array()) return Error{where + ": field `normalizers` is not a list"};
    // Children append to the same `out`, which flattens the tree: [A, [B, C]] gives A, B, C. The
    // sequence adds no step of its own.
    for (const Json& item : *list) MVL_TRY(parse_step(item, out, depth + 1));
    return ok_status();
  } else if (type == "BertNormalizer") {
    step.kind = Kind::Bert;
    MVL_ASSIGN_OR_RETURN(step.clean_text, json_bool(desc, "clean_text", true, where));
    MVL_ASSIGN_OR_RETURN(step.chinese_chars, json_bool(desc, "handle_chinese_chars", true, where));
    MVL_ASSIGN_OR_RETURN(const auto accents, json_optional_bool(desc, "strip_accents", where));
    MVL_ASSIGN_OR_RETURN(step.lowercase, json_bool(desc, "lowercase", true, where));
    // Needs `lowercase` to be read already, since it is the default for an absent or null
    // strip_accents. An explicit value wins.
    step.strip_accents = accents.value_or(step.lowercase);
  } else if (type == "NFC") {
    step.kind = Kind::Nfc;
  } else if (type == "NFD") {
    step.kind = Kind::Nfd;
  } else if (type == "NFKC") {
    step.kind = Kind::Nfkc;
  } else if (type == "NFKD") {
    step.kind = Kind::Nfkd;
  } else if (type == "Lowercase") {
    step.kind = Kind::Lowercase;
  } else if (type == "Strip") {
    step.kind = Kind::Strip;
    MVL_ASSIGN_OR_RETURN(step.left, json_bool(desc, "strip_left", true, where));
    MVL_ASSIGN_OR_RETURN(step.right, json_bool(desc, "strip_right", true, where));
  } else if (type == "StripAccents") {
    step.kind = Kind::StripAccents;
  } else if (type == "Replace") {
    step.kind = Kind::Replace;
    MVL_TRY(json_pattern(desc, where, step.regex, step.literal));
    MVL_ASSIGN_OR_RETURN(step.content, json_string(desc, "content", where));
    if (!step.regex && step.literal.empty()) return ok_status();  // matches nothing
  } else if (type == "Prepend") {
    step.kind = Kind::Prepend;
    MVL_ASSIGN_OR_RETURN(step.content, json_string(desc, "prepend", where));
  } else if (type == "Precompiled") {
    step.kind = Kind::Precompiled;
    const Json* blob = json_member(desc, "precompiled_charsmap");
    if (blob == nullptr) return ok_status();  // no map: nothing to do
    if (!blob->is_string()) return Error{where + ": field `precompiled_charsmap` is not a string"};
    auto map = PrecompiledCharsmap::from_base64(blob->get<std::string>());
    if (!map) return map.error_record().prefixed(fmt::format("{}: ", where));
    // An empty map adds no step either, so has_precompiled stays false for it.
    if (map->empty()) return ok_status();
    step.charsmap = std::make_unique<PrecompiledCharsmap>(std::move(map).value());
  } else {
    return Error{fmt::format("unknown normalizer type `{}`", type)};
  }
  out.push_back(std::move(step));
  return ok_status();
}

}  // namespace

Result<NormalizerChain> NormalizerChain::from_json(const Json* desc) {
  NormalizerChain chain;
  if (desc == nullptr || desc->is_null()) return chain;
  MVL_TRY(parse_step(*desc, chain.steps_, 0));
  return chain;
}

bool NormalizerChain::has_precompiled() const {
  for (const Step& s : steps_)
    if (s.kind == Kind::Precompiled) return true;
  return false;
}

// The chain itself is not modified; working state lives in `scratch`.
void NormalizerChain::apply(std::string& text, NormalizeScratch& scratch) const {
  for (const Step& s : steps_) run_step(s, text, scratch);
}

}  // namespace mvl::embed
