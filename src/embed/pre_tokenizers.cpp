/*
 * Cuts a text into pieces by running a list of steps, each refining the pieces left by the one
 * before. Pieces are 32-bit byte offsets into the buffer's text. Steps based on matches share one
 * path: spans of matches, then segments that cover the piece as matches and gaps, then
 * apply_behavior, which joins or drops them. Metaspace alone writes a new text, so it must replace
 * text, pieces and start_end together. parse_step flattens nested sequences and checks the fields
 * at load time.
 */
#include "embed/pre_tokenizers.h"

#include "core/unicode.h"

#include <fmt/format.h>

namespace mvl::embed {

namespace u = mvl::unicode;

// One record for all kinds; `kind` decides which fields count.
struct PreTokenizerChain::Step {
  enum class Kind { Bert, Whitespace, WhitespaceSplit, Metaspace, Punctuation, Digits, Split };
  enum class Prepend { Always, First, Never };
  Kind kind = Kind::Whitespace;
  // Read for Punctuation and Split. Digits derives its behavior from `individual_digits`, and
  // Metaspace uses MergedWithNext.
  SplitBehavior behavior = SplitBehavior::Isolated;
  // Read for Split: swaps the roles of matches and gaps.
  bool invert = false;
  bool individual_digits = false;
  // Metaspace
  std::string replacement;
  Prepend prepend = Prepend::Always;
  bool split = true;
  // Split
  std::optional<Regex> regex;
  std::string literal;
};

// The vector member needs the complete Step to move or destroy its elements, so these are
// defaulted below its definition.
PreTokenizerChain::PreTokenizerChain() = default;
PreTokenizerChain::PreTokenizerChain(PreTokenizerChain&&) noexcept = default;
PreTokenizerChain& PreTokenizerChain::operator=(PreTokenizerChain&&) noexcept = default;
PreTokenizerChain::~PreTokenizerChain() = default;

namespace {

using Step = PreTokenizerChain::Step;
using Kind = Step::Kind;
using Segment = PreTokenizeScratch::Segment;

// ---------------------------------------------------------------------------
// Character classes as the tokenizer files mean them.

bool ascii_punct(char32_t c) {
  // The four ranges hold all 32 printable ASCII characters that are neither letters, digits nor
  // space. `$`, `+` and `~` thus count as punctuation although Unicode files them under symbols.
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool punct(char32_t c) { return c < 0x80 ? ascii_punct(c) : u::is_punctuation(c); }

// Oniguruma's Unicode \w: letter, mark, number, connector punctuation.
bool word_char(char32_t c) {
  // `c | 0x20` folds A-Z onto a-z: 'A' (0x41) becomes 0x61. The neighbours stay out: '@' becomes
  // 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if (c < 0x80)
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
  switch (u::general_category(c)) {
    case u::GeneralCategory::Lu:
    case u::GeneralCategory::Ll:
    case u::GeneralCategory::Lt:
    case u::GeneralCategory::Lm:
    case u::GeneralCategory::Lo:
    case u::GeneralCategory::Mn:
    case u::GeneralCategory::Mc:
    case u::GeneralCategory::Me:
    case u::GeneralCategory::Nd:
    case u::GeneralCategory::Nl:
    case u::GeneralCategory::No:
    case u::GeneralCategory::Pc:
      return true;
    default:
      return false;
  }
}

bool digit(char32_t c) { return u::is_numeric(c); }

// ---------------------------------------------------------------------------
// Cutting pieces.

void emit(std::uint32_t begin, std::uint32_t end, std::vector<Piece>& out) {
  // Cuts can meet at one offset, for instance at white space that opens a piece. Dropping the
  // empty range here spares the callers a check.
  if (begin < end) out.push_back(Piece{begin, end});
}

// Segments of a piece from the spans of its matches (absolute offsets).
void segments_from_spans(const Piece& p, const std::vector<Span>& spans,
                         std::vector<Segment>& segs) {
  // The spans must be in order, without overlap, and inside the piece. Piece 0..5 with the span
  // 2..3 gives the gap 0..2, the match 2..3 and the gap 3..5. Without spans the whole piece is one
  // gap.
  segs.clear();
  std::uint32_t prev = p.begin;
  for (const Span& m : spans) {
    const auto b = static_cast<std::uint32_t>(m.begin), e = static_cast<std::uint32_t>(m.end);
    // Skips the empty gap between two touching matches, so they stay direct neighbours. The
    // merging behaviors depend on that.
    if (prev != b) segs.push_back(Segment{prev, b, false});
    segs.push_back(Segment{b, e, true});
    prev = e;
  }
  if (prev != p.end) segs.push_back(Segment{prev, p.end, false});
}

// The merging cases fold `segs` in place; the write index never passes the segment being read, and
// the contents are used up afterwards. The examples below cut "a--b", where each "-" is a match.
void apply_behavior(std::vector<Segment>& segs, SplitBehavior behavior, std::vector<Piece>& out) {
  switch (behavior) {
    // Gives "a", "b".
    case SplitBehavior::Removed:
      for (const Segment& s : segs)
        if (!s.is_match) emit(s.begin, s.end, out);
      return;
    // Gives "a", "-", "-", "b".
    case SplitBehavior::Isolated:
      for (const Segment& s : segs) emit(s.begin, s.end, out);
      return;
    // Gives "a-", "-", "b". A match joins the gap before it, but not another match, so the second
    // "-" stands alone. A match at the very start has nothing to join.
    case SplitBehavior::MergedWithPrevious: {
      std::size_t w = 0;
      bool prev_match = false;
      for (const Segment& s : segs) {
        if (s.is_match && !prev_match && w > 0) segs[w - 1].end = s.end;
        else segs[w++] = s;
        prev_match = s.is_match;
      }
      for (std::size_t i = 0; i < w; ++i) emit(segs[i].begin, segs[i].end, out);
      return;
    }
    // Gives "a", "-", "-b". The result collects at the back of `segs`, from `w` to the end.
    case SplitBehavior::MergedWithNext: {
      // The same fold from the right: a match joins the piece after it.
      std::size_t w = segs.size();
      bool next_match = false;
      for (std::size_t i = segs.size(); i-- > 0;) {
        const Segment s = segs[i];
        if (s.is_match && !next_match && w < segs.size()) segs[w].begin = s.begin;
        else segs[--w] = s;
        next_match = s.is_match;
      }
      for (std::size_t i = w; i < segs.size(); ++i) emit(segs[i].begin, segs[i].end, out);
      return;
    }
    // Gives "a", "--", "b": neighbours of the same sort become one.
    case SplitBehavior::Contiguous: {
      std::size_t w = 0;
      bool prev_match = false;
      for (const Segment& s : segs) {
        // `w > 0` matters for a leading gap: `prev_match` starts out false and would equal it
        // before anything has been written.
        if (s.is_match == prev_match && w > 0) segs[w - 1].end = s.end;
        else segs[w++] = s;
        prev_match = s.is_match;
      }
      for (std::size_t i = 0; i < w; ++i) emit(segs[i].begin, segs[i].end, out);
      return;
    }
  }
}

// Every character for which `pred` holds is a match of its own.
template <typename Pred>
void char_spans(std::string_view text, const Piece& p, Pred pred, std::vector<Span>& spans) {
  // Decoding runs on the whole text from p.begin, so these spans are absolute already and need no
  // shift.
  spans.clear();
  std::size_t i = p.begin;
  while (i < p.end) {
    std::size_t next = i;
    const char32_t c = u::decode_next(text, next);
    if (pred(c)) spans.push_back(Span{i, next});
    i = next;
  }
}

void split_by_spans(const Piece& p, PreTokenizeScratch& s, bool invert, SplitBehavior behavior,
                    std::vector<Piece>& out) {
  segments_from_spans(p, s.spans, s.segments);
  // With Removed, for example, inverting keeps the matches and drops the text between them.
  if (invert)
    for (Segment& seg : s.segments) seg.is_match = !seg.is_match;
  apply_behavior(s.segments, behavior, out);
}

void bert_pieces(std::string_view text, const Piece& p, std::vector<Piece>& out) {
  // `run` is the start of the text not yet emitted. "hi, you" gives 0..2 "hi" and 2..3 ","; the
  // space at 3 then emits the empty 3..3, which is dropped, and the final emit gives 4..7 "you".
  std::size_t run = p.begin, i = p.begin;
  while (i < p.end) {
    std::size_t next = i;
    const char32_t c = u::decode_next(text, next);
    if (u::is_whitespace(c)) {
      emit(static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(i), out);
      run = next;
    } else if (punct(c)) {
      emit(static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(i), out);
      emit(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(next), out);
      run = next;
    }
    i = next;
  }
  emit(static_cast<std::uint32_t>(run), p.end, out);
}

// Runs of word characters and runs of other non-space characters.
void whitespace_pieces(std::string_view text, const Piece& p, std::vector<Piece>& out) {
  enum Class { Space, Word, Other };
  std::size_t run = p.begin, i = p.begin;
  // Starting as Space means the first other character opens a run without emitting anything before
  // it. "a+b c" gives "a", "+", "b", "c".
  Class current = Space;
  while (i < p.end) {
    std::size_t next = i;
    const char32_t c = u::decode_next(text, next);
    const Class k = u::is_whitespace(c) ? Space : word_char(c) ? Word : Other;
    if (k != current) {
      // A finished run of white space is passed over, so it ends up in no piece.
      if (current != Space)
        emit(static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(i), out);
      run = i;
      current = k;
    }
    i = next;
  }
  if (current != Space) emit(static_cast<std::uint32_t>(run), p.end, out);
}

// Cuts at white space alone and leaves punctuation attached: "hi, you" gives "hi,", "you".
void whitespace_split_pieces(std::string_view text, const Piece& p, std::vector<Piece>& out) {
  std::size_t run = p.begin, i = p.begin;
  while (i < p.end) {
    std::size_t next = i;
    if (u::is_whitespace(u::decode_next(text, next))) {
      emit(static_cast<std::uint32_t>(run), static_cast<std::uint32_t>(i), out);
      run = next;
    }
    i = next;
  }
  emit(static_cast<std::uint32_t>(run), p.end, out);
}

// Metaspace writes a new text; its pieces point into it.
void metaspace(const Step& step, PieceBuffer& buf, PreTokenizeScratch& s) {
  // The new text and pieces are built in the scratch because the loop still reads the old ones
  // through `p` and `src`.
  std::string& text = s.text;
  std::vector<Piece>& out = s.pieces;
  text.clear();
  out.clear();
  const std::string_view rep = step.replacement;
  std::uint32_t start_end = 0;  // buf.start_end in the new text
  for (const Piece& p : buf.pieces) {
    const std::string_view src = std::string_view(buf.text).substr(p.begin, p.end - p.begin);
    if (src.empty()) continue;
    const auto begin = static_cast<std::uint32_t>(text.size());
    // A piece counts as at the start when it begins before start_end. With start_end at 0 no piece
    // does, and First adds nothing.
    const bool at_start = p.begin < buf.start_end;
    // A leading space turns into `rep` in the loop below, so adding one as well would double it.
    // With "_" as replacement both "hi" and " hi" become "_hi".
    const bool starts_with_rep = src.front() == ' ' || src.substr(0, rep.size()) == rep;
    const bool prepend =
        step.prepend == Step::Prepend::Always || (step.prepend == Step::Prepend::First && at_start);
    if (prepend && !starts_with_rep) text.append(rep);
    // Going byte by byte is fine in UTF-8: 0x20 does not occur inside a longer character, and
    // other bytes are copied unchanged.
    for (std::uint32_t i = 0; i < src.size(); ++i) {
      if (src[i] == ' ') text.append(rep);
      else text.push_back(src[i]);
      // Translates start_end into the new text: once the byte before the old offset is written,
      // the new length is the matching offset. With the three-byte default, an old offset of 1
      // behind a leading space becomes 3.
      if (p.begin + i + 1 == buf.start_end) start_end = static_cast<std::uint32_t>(text.size());
    }
    // Covers a start region that reaches past this piece, such as piece 0..3 with start_end 5,
    // where the test in the loop cannot hit. The end of this piece is used until a later piece
    // overrides it.
    if (at_start && p.end < buf.start_end) start_end = static_cast<std::uint32_t>(text.size());
    const Piece whole{begin, static_cast<std::uint32_t>(text.size())};
    if (!step.split) {
      out.push_back(whole);
      continue;
    }
    s.spans.clear();
    // Searching this piece alone gives offsets relative to it, hence the shift below before they
    // meet the absolute offsets in `whole`.
    find_all_literal(std::string_view(text).substr(whole.begin, whole.end - whole.begin), rep,
                     s.spans);
    for (Span& m : s.spans) {
      m.begin += whole.begin;
      m.end += whole.begin;
    }
    // MergedWithNext puts the replacement at the head of the word after it: "_hi_you" becomes
    // "_hi", "_you".
    split_by_spans(whole, s, false, SplitBehavior::MergedWithNext, out);
  }
  // These three change together, since the new pieces and start_end index the new text.
  buf.text.swap(text);
  buf.pieces.swap(out);
  buf.start_end = start_end;
}

void run_step(const Step& step, PieceBuffer& buf, PreTokenizeScratch& s) {
  // Handled apart because it replaces the text. The kinds below change just the piece list, so the
  // view of buf.text stays valid for the whole loop.
  if (step.kind == Kind::Metaspace) {
    metaspace(step, buf, s);
    return;
  }
  const std::string_view text = buf.text;
  std::vector<Piece>& out = s.pieces;
  out.clear();
  for (const Piece& p : buf.pieces) {
    switch (step.kind) {
      case Kind::Bert:
        bert_pieces(text, p, out);
        break;
      case Kind::Whitespace:
        whitespace_pieces(text, p, out);
        break;
      case Kind::WhitespaceSplit:
        whitespace_split_pieces(text, p, out);
        break;
      case Kind::Punctuation:
        char_spans(text, p, punct, s.spans);
        split_by_spans(p, s, false, step.behavior, out);
        break;
      // "ab12" gives "ab", "1", "2" with individual digits and "ab", "12" without.
      case Kind::Digits:
        char_spans(text, p, digit, s.spans);
        split_by_spans(p, s, false,
                       step.individual_digits ? SplitBehavior::Isolated : SplitBehavior::Contiguous,
                       out);
        break;
      case Kind::Split: {
        s.spans.clear();
        // The pattern is given one piece at a time, so no match can cross a cut made by an earlier
        // step. The spans come back relative to the piece and are shifted below.
        const std::string_view piece = text.substr(p.begin, p.end - p.begin);
        if (step.regex) step.regex->find_all(piece, s.spans, s.match_data);
        else find_all_literal(piece, step.literal, s.spans);
        for (Span& m : s.spans) {
          m.begin += p.begin;
          m.end += p.begin;
        }
        split_by_spans(p, s, step.invert, step.behavior, out);
        break;
      }
      // Not reached, as Metaspace returned above; listed so that the switch names each kind.
      case Kind::Metaspace:
        break;
    }
  }
  // A swap leaves the old list in the scratch, where the next step clears it and reuses its
  // storage.
  buf.pieces.swap(out);
}

// ---------------------------------------------------------------------------
// Reading the file.

Result<SplitBehavior> parse_behavior(const Json& desc, std::string_view where,
                                     SplitBehavior fallback) {
  MVL_ASSIGN_OR_RETURN(auto name, json_optional_string(desc, "behavior", where));
  // The fallback stands for an absent or null name; an unknown name is an error.
  if (!name) return fallback;
  const std::string& n = *name;
  if (n == "Removed") return SplitBehavior::Removed;
  if (n == "Isolated") return SplitBehavior::Isolated;
  if (n == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (n == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (n == "Contiguous") return SplitBehavior::Contiguous;
  return Error{fmt::format("{}: unknown behavior `{}`", where, n)};
}

// Adds steps to `out` in file order, a sequence's children in place of the sequence itself. A step
// is pushed only after its fields were read without error.
Status parse_step(const Json& desc, std::vector<Step>& out, int depth) {
  if (depth > 32) return Error{"pre-tokenizer: sequences nested too deeply"};
  if (!desc.is_object()) return Error{"pre-tokenizer: not an object"};
  MVL_ASSIGN_OR_RETURN(const std::string type, json_string(desc, "type", "pre-tokenizer"));
  const std::string where = "pre-tokenizer " + type;
  Step step;
  if (type == "Sequence") {
    MVL_ASSIGN_OR_RETURN(auto list, json_field(desc, "pretokenizers", where));
    if (!list->is_array()) return Error{where + ": field `pretokenizers` is not a list"};
    for (const Json& item : *list) MVL_TRY(parse_step(item, out, depth + 1));
    return ok_status();
  } else if (type == "BertPreTokenizer") {
    step.kind = Kind::Bert;
  } else if (type == "Whitespace") {
    step.kind = Kind::Whitespace;
  } else if (type == "WhitespaceSplit") {
    step.kind = Kind::WhitespaceSplit;
  } else if (type == "Metaspace") {
    step.kind = Kind::Metaspace;
    MVL_ASSIGN_OR_RETURN(auto rep, json_optional_string(desc, "replacement", where));
    step.replacement = rep.value_or("\u2581");
    // Counts characters rather than bytes, so the three-byte default passes. metaspace relies on a
    // non-empty replacement when it searches for it.
    if (step.replacement.empty() || u::char_count(step.replacement) != 1)
      return Error{where + ": field `replacement` is not one character"};
    MVL_ASSIGN_OR_RETURN(auto scheme, json_optional_string(desc, "prepend_scheme", where));
    // prepend_scheme takes precedence: add_prefix_space is read only if the scheme is absent or
    // null. With neither given the result is Always.
    if (scheme) {
      if (*scheme == "always") step.prepend = Step::Prepend::Always;
      else if (*scheme == "first") step.prepend = Step::Prepend::First;
      else if (*scheme == "never") step.prepend = Step::Prepend::Never;
      else return Error{fmt::format("{}: unknown prepend_scheme `{}`", where, *scheme)};
    } else {
      MVL_ASSIGN_OR_RETURN(const bool add, json_bool(desc, "add_prefix_space", true, where));
      step.prepend = add ? Step::Prepend::Always : Step::Prepend::Never;
    }
    MVL_ASSIGN_OR_RETURN(step.split, json_bool(desc, "split", true, where));
  } else if (type == "Punctuation") {
    step.kind = Kind::Punctuation;
    MVL_ASSIGN_OR_RETURN(step.behavior, parse_behavior(desc, where, SplitBehavior::Isolated));
  } else if (type == "Digits") {
    step.kind = Kind::Digits;
    MVL_ASSIGN_OR_RETURN(step.individual_digits,
                         json_bool(desc, "individual_digits", false, where));
  } else if (type == "Split") {
    step.kind = Kind::Split;
    MVL_TRY(json_pattern(desc, where, step.regex, step.literal));
    // Tested before parse_behavior, which would otherwise hide the omission behind its fallback. A
    // null behavior counts as missing too.
    if (json_member(desc, "behavior") == nullptr)
      return Error{where + ": missing field `behavior`"};
    MVL_ASSIGN_OR_RETURN(step.behavior, parse_behavior(desc, where, SplitBehavior::Isolated));
    MVL_ASSIGN_OR_RETURN(step.invert, json_bool(desc, "invert", false, where));
  } else {
    return Error{fmt::format("unknown pre-tokenizer type `{}`", type)};
  }
  out.push_back(std::move(step));
  return ok_status();
}

}  // namespace

Result<PreTokenizerChain> PreTokenizerChain::from_json(const Json* desc) {
  PreTokenizerChain chain;
  if (desc == nullptr || desc->is_null()) return chain;
  MVL_TRY(parse_step(*desc, chain.steps_, 0));
  return chain;
}

// First is the one prepend mode whose outcome depends on start_end. metaspace still carries the
// offset over in the other modes, as a later step may need it.
bool PreTokenizerChain::uses_start() const {
  for (const Step& s : steps_)
    if (s.kind == Kind::Metaspace && s.prepend == Step::Prepend::First) return true;
  return false;
}

void PreTokenizerChain::apply(PieceBuffer& buffer, PreTokenizeScratch& scratch) const {
  // Without steps the buffer stays as the caller filled it.
  for (const Step& s : steps_) run_step(s, buffer, scratch);
}

}  // namespace mvl::embed
