#pragma once
// Normalisers of a tokenizer file: the text transformations that run before
// the text is split into pieces. A chain is read from the file's
// "normalizer" member (nested "Sequence"s are flattened) and rewrites a
// text in place; no step fails.
//
//   BertNormalizer  clean_text (drop NUL, U+FFFD and other-category
//                   characters except tab, LF, CR; white space -> " "),
//                   handle_chinese_chars (spaces around CJK ideographs),
//                   strip_accents (NFD, drop Mn; defaults to lowercase),
//                   lowercase
//   NFC NFD NFKC NFKD
//   Lowercase       each character's own full lower-case mapping
//   Strip           White_Space at the start and/or the end
//   StripAccents    drop combining marks (general category M)
//   Replace         every match of a literal or a regular expression
//   Prepend         a text before a non-empty text
//   Precompiled     SentencePiece's character map (precompiled_charsmap.h)
//
// Any other type is a load error that names it. Texts must be valid UTF-8.

#include "core/result.h"
#include "embed/graphemes.h"
#include "embed/json_fields.h"
#include "embed/precompiled_charsmap.h"
#include "embed/regex.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mvl::embed {

// Buffers reused from text to text; one per thread.
struct NormalizeScratch {
  std::string tmp;
  std::vector<Span> spans;
  std::vector<std::size_t> ends;
  GraphemeSplitter graphemes;
  RegexMatchData match_data;
};

class NormalizerChain {
 public:
  // `desc` is the "normalizer" member; null or absent means no normaliser.
  static Result<NormalizerChain> from_json(const Json* desc);

  bool empty() const { return steps_.empty(); }
  bool has_precompiled() const;
  void apply(std::string& text, NormalizeScratch& scratch) const;

  struct Step;
  NormalizerChain();
  NormalizerChain(NormalizerChain&&) noexcept;
  NormalizerChain& operator=(NormalizerChain&&) noexcept;
  ~NormalizerChain();

 private:
  std::vector<Step> steps_;
};

}  // namespace mvl::embed
