#pragma once
// Pre-tokenizers of a tokenizer file: they cut a normalised text into the
// pieces the model tokenizes one by one. A chain is read from the file's
// "pre_tokenizer" member (nested "Sequence"s are flattened); each step cuts
// every piece of the previous step further.
//
//   BertPreTokenizer  drop white space, every punctuation character alone
//   Whitespace        runs of word characters and runs of other non-space
//                     characters (Oniguruma's \w+|[^\w\s]+)
//   WhitespaceSplit   drop white space
//   Metaspace         " " becomes the replacement character; the piece gets
//                     it in front (prepend_scheme always / first / never,
//                     or the older add_prefix_space); split: cut before
//                     every replacement character
//   Punctuation       cut at punctuation characters (with a behaviour)
//   Digits            digits apart from the rest, each alone when
//                     individual_digits
//   Split             at a literal or a regular expression, with a
//                     behaviour and `invert`
//
// Behaviours: Removed, Isolated, MergedWithPrevious, MergedWithNext,
// Contiguous. Any other type is a load error that names it. Texts must be
// valid UTF-8.

#include "core/result.h"
#include "embed/json_fields.h"
#include "embed/regex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvl::embed {

// One piece of `PieceBuffer::text`.
struct Piece {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// The pieces of a text. The bytes before `start_end` come from the first
// character of the whole input (with what normalisation made of it); a
// piece that begins there is "at the start" for Metaspace's "first" scheme.
struct PieceBuffer {
  std::string text;
  std::vector<Piece> pieces;
  std::uint32_t start_end = 0;
};

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Buffers reused from text to text; one per thread.
struct PreTokenizeScratch {
  std::string text;
  std::vector<Piece> pieces;
  std::vector<Span> spans;
  struct Segment {
    std::uint32_t begin, end;
    bool is_match;
  };
  std::vector<Segment> segments;
  RegexMatchData match_data;
};

class PreTokenizerChain {
 public:
  // `desc` is the "pre_tokenizer" member; null or absent means one piece.
  static Result<PreTokenizerChain> from_json(const Json* desc);

  // Whether a step needs `PieceBuffer::start_end`.
  bool uses_start() const;

  void apply(PieceBuffer& buffer, PreTokenizeScratch& scratch) const;

  struct Step;
  PreTokenizerChain();
  PreTokenizerChain(PreTokenizerChain&&) noexcept;
  PreTokenizerChain& operator=(PreTokenizerChain&&) noexcept;
  ~PreTokenizerChain();

 private:
  std::vector<Step> steps_;
};

}  // namespace mvl::embed
