/*
 * Builds a tokenizer from parsed JSON and runs texts through it. Loading reads the model, then the
 * normaliser, pre-tokenizer and added tokens, and last fills two byte tries, one for patterns
 * matched on raw text and one for patterns that went through the normaliser. Encoding passes
 * string views over workspace buffers from step to step, so an inner step must not write a buffer
 * that an outer loop still reads. Kept ids collect in the caller's vector, whose size also tells
 * the loops when the limit is reached.
 */
#include "embed/tokenizer.h"

#include "core/file_read.h"
#include "core/unicode.h"

#include <fmt/format.h>

#include <array>

namespace mvl::embed {

namespace u = mvl::unicode;
using Part = TokenizerWorkspace::Part;

// ---------------------------------------------------------------------------
// Added tokens: a byte trie over their texts, searched leftmost-longest.

class AddedTokenMatcher {
 public:
  AddedTokenMatcher() { first_bytes_.fill(false); }

  // Walks the trie from the root, adding nodes where a byte has no child yet, and marks the last
  // node with the index into the token list. Of two equal patterns the later one wins. An empty
  // pattern is ignored, as it would match everywhere without moving on.
  void add(std::string_view pattern, std::uint32_t token_index) {
    if (pattern.empty()) return;
    std::uint32_t node = 0;
    for (unsigned char c : pattern) {
      std::uint32_t next = kNoToken;
      for (const auto& [label, child] : nodes_[node].children)
        if (label == c) next = child;
      if (next == kNoToken) {
        // The new node's index is the size before the append. The child entry is written first,
        // through an index, because emplace_back may move the nodes.
        next = static_cast<std::uint32_t>(nodes_.size());
        nodes_[node].children.emplace_back(c, next);
        nodes_.emplace_back();
      }
      node = next;
    }
    nodes_[node].token = token_index;
    first_bytes_[static_cast<unsigned char>(pattern[0])] = true;
    empty_ = false;
  }

  bool empty() const { return empty_; }

  // Cuts `text` into text parts and token parts.
  void split(std::string_view text, const std::vector<AddedToken>& tokens,
             std::vector<Part>& parts) const {
    // The parts cover the text in order without gaps. With a token `<x>` that has rstrip, "a<x> b"
    // gives text 0-1, token 1-5 (the space included) and text 5-6.
    parts.clear();
    const auto n = static_cast<std::uint32_t>(text.size());
    std::uint32_t start_offset = 0;
    std::uint32_t i = 0;
    while (i < n) {
      // Most positions can be passed by this table without touching the trie.
      if (!first_bytes_[static_cast<unsigned char>(text[i])]) {
        ++i;
        continue;
      }
      std::uint32_t len = 0, index = kNoToken, node = 0;
      for (std::uint32_t j = i; j < n; ++j) {
        std::uint32_t next = kNoToken;
        for (const auto& [label, child] : nodes_[node].children)
          if (label == static_cast<unsigned char>(text[j])) next = child;
        if (next == kNoToken) break;
        node = next;
        // The walk goes on after a hit, so a longer pattern replaces a shorter one: with `ab` and
        // `abc` known, "abcd" ends with len 3.
        if (nodes_[node].token != kNoToken) {
          len = j + 1 - i;
          index = nodes_[node].token;
        }
      }
      if (index == kNoToken) {
        ++i;
        continue;
      }
      const AddedToken& tok = tokens[index];
      std::uint32_t start = i, stop = i + len;
      // The scan moves past the match before the checks below. A match refused there stays in the
      // surrounding text part, since start_offset is unchanged, and no shorter pattern is tried in
      // its place.
      i = stop;
      if (tok.single_word) {
        const bool space_before = start == 0 || !word_before(text, start);
        const bool space_after = stop == n || !word_after(text, stop);
        if (!space_before || !space_after) continue;
      }
      // Whitespace before the token is taken character by character, stepping back over UTF-8
      // continuation bytes (10xxxxxx) to the lead byte.
      if (tok.lstrip) {
        std::uint32_t s = start;
        while (s > 0) {
          std::uint32_t b = s - 1;
          while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
          std::size_t pos = b;
          if (!u::is_whitespace(u::decode_next(text, pos))) break;
          s = b;
        }
        // An earlier token may already own some of that whitespace; without this bound the parts
        // would overlap.
        start = std::max(s, start_offset);
      }
      if (tok.rstrip) {
        while (stop < n) {
          std::size_t pos = stop;
          if (!u::is_whitespace(u::decode_next(text, pos))) break;
          stop = static_cast<std::uint32_t>(pos);
        }
      }
      if (start_offset < start) parts.push_back(Part{start_offset, start, kNoToken});
      parts.push_back(Part{start, stop, tok.id});
      start_offset = stop;
      i = std::max(i, stop);
    }
    // An empty text still yields one empty part, so callers get at least one.
    if (start_offset < n || parts.empty()) parts.push_back(Part{start_offset, n, kNoToken});
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> children;
    std::uint32_t token = kNoToken;
  };

  static bool word_char(char32_t c) {
    // Decides what counts as a word neighbour for single_word: underscore, letters, digits, marks
    // and connector punctuation.
    if (c == '_') return true;
    if (u::is_alphanumeric(c)) return true;
    const auto g = u::general_category(c);
    return g == u::GeneralCategory::Mn || g == u::GeneralCategory::Mc ||
           g == u::GeneralCategory::Me || g == u::GeneralCategory::Pc;
  }
  static bool word_before(std::string_view text, std::size_t pos) {
    // Needs pos > 0; the caller tests for the start of the text first.
    std::size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    return word_char(u::decode_next(text, b));
  }
  static bool word_after(std::string_view text, std::size_t pos) {
    return word_char(u::decode_next(text, pos));
  }

  // Node 0 is the root and exists from the start. Nodes refer to each other by index, which stays
  // valid when the vector grows.
  std::vector<Node> nodes_{Node{}};
  std::array<bool, 256> first_bytes_{};
  bool empty_ = true;
};

// ---------------------------------------------------------------------------
// Loading

Tokenizer::Tokenizer() = default;
// The moves and the destructor are defined here because unique_ptr needs the complete
// AddedTokenMatcher to delete it, and the header only declares that class.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

namespace {

// A file without the list gives no added tokens; one bad entry fails the whole load, named by its
// position counted from 0.
Result<std::vector<AddedToken>> read_added_tokens(const Json* list) {
  std::vector<AddedToken> out;
  if (list == nullptr) return out;
  if (!list->is_array()) return Error{"field `added_tokens` is not a list"};
  for (const Json& item : *list) {
    const std::string where = fmt::format("added token #{}", out.size());
    if (!item.is_object()) return Error{where + ": not an object"};
    AddedToken t;
    MVL_ASSIGN_OR_RETURN(auto content, json_string(item, "content", where));
    MVL_ASSIGN_OR_RETURN(auto id, json_optional_uint(item, "id", where));
    MVL_ASSIGN_OR_RETURN(auto single, json_bool(item, "single_word", false, where));
    MVL_ASSIGN_OR_RETURN(auto lstrip, json_bool(item, "lstrip", false, where));
    MVL_ASSIGN_OR_RETURN(auto rstrip, json_bool(item, "rstrip", false, where));
    MVL_ASSIGN_OR_RETURN(auto special, json_bool(item, "special", false, where));
    // Without the field, special tokens are matched on raw text and the others on normalised text.
    MVL_ASSIGN_OR_RETURN(auto normalized, json_bool(item, "normalized", !special, where));
    if (!id || *id >= kNoToken) return Error{where + ": missing field `id`"};
    t.content = std::move(content);
    t.id = static_cast<std::uint32_t>(*id);
    t.single_word = single;
    t.lstrip = lstrip;
    t.rstrip = rstrip;
    t.normalized = normalized;
    t.special = special;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// The parser reports bad input by throwing; the exception becomes an Error here so that callers
// handle one kind of failure.
Result<Json> parse_tokenizer_json(std::string_view json_text) {
  Json doc;
  try {
    doc = Json::parse(json_text.begin(), json_text.end());
  } catch (const std::exception& e) {
    return Error{fmt::format("not valid JSON ({})", e.what())};
  }
  if (!doc.is_object()) return Error{"not a JSON object"};
  return doc;
}

Result<std::unique_ptr<TokenModel>> load_model_of(const Json& doc) {
  try {
    const Json* model = json_member(doc, "model");
    if (model == nullptr) return Error{"missing field `model`"};
    return load_token_model(*model);
  } catch (const std::exception& e) {
    return Error{fmt::format("unexpected content ({})", e.what())};
  }
}

Result<Tokenizer> Tokenizer::from_json_text(std::string_view json_text) {
  MVL_ASSIGN_OR_RETURN(auto doc, parse_tokenizer_json(json_text));
  MVL_ASSIGN_OR_RETURN(auto model, load_model_of(doc));
  return assemble(doc, std::move(model));
}

// The normaliser has to be read before the matchers are filled, because it rewrites their
// patterns.
Result<Tokenizer> Tokenizer::assemble(const Json& doc, std::unique_ptr<TokenModel> model) {
  Tokenizer t;
  t.model_ = std::move(model);
  try {
    MVL_ASSIGN_OR_RETURN(t.normalizer_, NormalizerChain::from_json(json_member(doc, "normalizer")));
    MVL_ASSIGN_OR_RETURN(t.pre_tokenizer_,
                         PreTokenizerChain::from_json(json_member(doc, "pre_tokenizer")));
    MVL_ASSIGN_OR_RETURN(t.added_, read_added_tokens(json_member(doc, "added_tokens")));
  } catch (const std::exception& e) {
    // Value access of an unexpected shape that the readers did not foresee.
    return Error{fmt::format("unexpected content ({})", e.what())};
  }

  t.id_bound_ = t.model_->id_bound();
  t.raw_matcher_ = std::make_unique<AddedTokenMatcher>();
  t.normalized_matcher_ = std::make_unique<AddedTokenMatcher>();
  NormalizeScratch scratch;
  std::string pattern;
  for (std::size_t i = 0; i < t.added_.size(); ++i) {
    const AddedToken& a = t.added_[i];
    // Added tokens may lie beyond the model's vocabulary: with a model bound of 100 and an added
    // id of 104, the bound becomes 105.
    if (a.id + std::size_t{1} > t.id_bound_) t.id_bound_ = a.id + std::size_t{1};
    if (a.normalized) {
      // The pattern takes the same path as the text it is compared with, otherwise a lowercased
      // text could not match `[ABC]`. One that normalises to nothing is ignored by `add`.
      pattern = u::lossy_utf8(a.content);
      t.normalizer_.apply(pattern, scratch);
      t.normalized_matcher_->add(pattern, static_cast<std::uint32_t>(i));
    } else {
      t.raw_matcher_->add(a.content, static_cast<std::uint32_t>(i));
    }
  }
  return t;
}

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  MVL_ASSIGN_OR_RETURN(auto text, read_file_bytes(path));
  return from_json_text(text);
}

// Added tokens take precedence over the vocabulary and are compared by their content as written in
// the file, not normalised.
std::uint32_t Tokenizer::token_id(std::string_view token) const {
  for (const AddedToken& a : added_)
    if (a.content == token) return a.id;
  return model_->token_id(token);
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

// Appends `id` unless skipped; false once `max_ids` ids are kept.
inline bool keep(std::uint32_t id, std::vector<std::uint32_t>& ids, const EncodeLimits& limits) {
  // The result turns false as soon as the last free place is filled, so callers stop without
  // computing an id too many. Skipped ids use up no place.
  if (ids.size() >= limits.max_ids) return false;
  if (id != limits.skip && id != kNoToken) ids.push_back(id);
  return ids.size() < limits.max_ids;
}

// Part and Piece hold 32-bit offsets, so the input length is capped at 2^31 bytes.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 31;

}  // namespace

void Tokenizer::encode_text_part(std::string_view text, std::uint32_t start_end,
                                 std::vector<std::uint32_t>& ids, TokenizerWorkspace& ws,
                                 const EncodeLimits& limits) const {
  if (text.empty()) return;
  ws.pieces.text.assign(text);
  ws.pieces.pieces.assign(1, Piece{0, static_cast<std::uint32_t>(text.size())});
  ws.pieces.start_end = start_end;
  pre_tokenizer_.apply(ws.pieces, ws.pre_tokenize);
  // The view is taken after `apply`, which gets the buffer to change; piece offsets refer to the
  // text as it is now.
  const std::string_view all = ws.pieces.text;
  for (const Piece& p : ws.pieces.pieces) {
    // `tokenize` appends, so the ids of the previous piece must go first.
    ws.piece_ids.clear();
    model_->tokenize(all.substr(p.begin, p.end - p.begin), ws.piece_ids, ws.model);
    for (std::uint32_t id : ws.piece_ids)
      if (!keep(id, ids, limits)) return;
  }
}

// How many bytes at the front of `normalized` (the normalised form of `raw`)
// count as the start of the input: what the first character of `raw` became
// on its own, when the text begins with it. When normalisation dropped that
// character, the text after it does not begin the input, except behind a
// precompiled character map, whose dropped characters pass their place to
// what follows. Otherwise (the first character was joined with what
// follows) the first normalised character.
std::uint32_t Tokenizer::first_char_extent(std::string_view raw, std::string_view normalized,
                                           TokenizerWorkspace& ws) const {
  if (raw.empty() || normalized.empty()) return 0;
  std::size_t n = 0;
  u::decode_next(raw, n);
  // Nothing was rewritten, so the raw length of the first character holds.
  if (normalizer_.empty()) return static_cast<std::uint32_t>(n);
  ws.first_char.assign(raw.substr(0, n));
  normalizer_.apply(ws.first_char, ws.normalize);
  // Example: a lowercasing chain turns "Ab" into "ab"; "A" alone gives "a", the text begins with
  // it, and the extent is 1.
  if (ws.first_char.empty() && !normalizer_.has_precompiled()) return 0;
  if (!ws.first_char.empty() && normalized.substr(0, ws.first_char.size()) == ws.first_char)
    return static_cast<std::uint32_t>(ws.first_char.size());
  // Example: "e" and a combining acute accent composed to "é" do not begin with "e", so the extent
  // is the 2 bytes of "é".
  std::size_t m = 0;
  u::decode_next(normalized, m);
  return static_cast<std::uint32_t>(m);
}

void Tokenizer::encode(std::string_view text, std::vector<std::uint32_t>& ids,
                       TokenizerWorkspace& ws, const EncodeLimits& limits) const {
  ids.clear();
  if (limits.max_ids == 0) return;
  if (text.size() > kMaxTextBytes) {
    // Cutting inside a character would leave an ill-formed tail, so the cut moves back to a
    // boundary.
    std::size_t cut = kMaxTextBytes;
    while (cut > 0 && !u::is_char_boundary(text, cut)) --cut;
    text = text.substr(0, cut);
  }
  if (!u::is_valid_utf8(text)) {
    // From here `text` points into ws.valid, which must stay unchanged until the loop over the raw
    // parts ends.
    ws.valid = u::lossy_utf8(text);
    text = ws.valid;
  }
  if (raw_matcher_->empty())
    ws.raw_parts.assign(1, Part{0, static_cast<std::uint32_t>(text.size()), kNoToken});
  else raw_matcher_->split(text, added_, ws.raw_parts);

  for (const Part& raw : ws.raw_parts) {
    if (ids.size() >= limits.max_ids) return;
    // For a token part this is already the final id, not an index; its text skips normaliser and
    // model.
    if (raw.token != kNoToken) {
      if (!keep(raw.token, ids, limits)) return;
      continue;
    }
    const std::string_view raw_text = text.substr(raw.begin, raw.end - raw.begin);
    ws.normalized.assign(raw_text);
    normalizer_.apply(ws.normalized, ws.normalize);
    const std::string_view norm = ws.normalized;
    // Only Metaspace's "first" scheme asks where the input began.
    const std::uint32_t start_end =
        raw.begin == 0 && pre_tokenizer_.uses_start() ? first_char_extent(raw_text, norm, ws) : 0;
    if (normalized_matcher_->empty()) {
      encode_text_part(norm, start_end, ids, ws, limits);
      continue;
    }
    // The parts index into `norm`, so ws.normalized must not change during the loop below.
    normalized_matcher_->split(norm, added_, ws.normalized_parts);
    for (const Part& part : ws.normalized_parts) {
      if (part.token != kNoToken) {
        if (!keep(part.token, ids, limits)) return;
      } else {
        encode_text_part(norm.substr(part.begin, part.end - part.begin),
                         part.begin == 0 ? std::min(start_end, part.end) : 0, ids, ws, limits);
      }
      // encode_text_part returns nothing when it hits the limit, so the size is checked here.
      if (ids.size() >= limits.max_ids) return;
    }
  }
}

// Passing the same workspace on lets pieces cached for one text serve the next; texts are encoded
// one after another.
void encode_batch(const Tokenizer& tokenizer, std::span<const std::string> texts,
                  std::vector<std::vector<std::uint32_t>>& ids, TokenizerWorkspace& ws,
                  const EncodeLimits& limits) {
  ids.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) tokenizer.encode(texts[i], ids[i], ws, limits);
}

}  // namespace mvl::embed
