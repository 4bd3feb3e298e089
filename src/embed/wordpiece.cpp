/*
 * Splits a word greedily from the left, taking the longest vocabulary entry that fits at each
 * position. Entries after the first are looked up with the continuation prefix in front. A word
 * that cannot be covered completely becomes one unknown token, so no partial split is left behind.
 */
#include "embed/token_models.h"

#include "core/unicode.h"

#include <fmt/format.h>

namespace mvl::embed {

namespace {

constexpr std::string_view kWhere = "model WordPiece";

class WordPiece final : public TokenModel {
 public:
  VocabMap vocab;
  std::string prefix = "##";
  std::size_t max_chars = 100;
  std::uint32_t unk = kNoToken;
  // Set by read_vocab_object on loading and handed out as the id bound.
  std::size_t bound = 0;

  void tokenize(std::string_view word, std::vector<std::uint32_t>& ids,
                ModelScratch& s) const override {
    if (word.empty()) return;
    const std::size_t first_new = ids.size();
    if (unicode::char_count(word) > max_chars) {
      push_unk(ids);
      return;
    }
    // No entry is longer than the longest text of the vocabulary.
    const std::size_t longest = vocab.max_text_bytes();
    std::size_t start = 0;
    while (start < word.size()) {
      std::size_t end = word.size();
      // Room for the word's own bytes in one entry. With a longest text of 10 bytes and the prefix
      // "##", a later part can have 8.
      const std::size_t room =
          start > 0 ? (longest > prefix.size() ? longest - prefix.size() : 0) : longest;
      if (end - start > room) {
        end = start + room;
        while (end > start && !unicode::is_char_boundary(word, end)) --end;
      }
      std::uint32_t found = kNoToken;
      while (end > start) {
        const std::string_view sub = word.substr(start, end - start);
        if (start > 0) {
          s.text.assign(prefix).append(sub);
          found = vocab.find(s.text);
        } else {
          found = vocab.find(sub);
        }
        if (found != kNoToken) break;
        // Shrinks by whole characters, so a lookup never cuts through a UTF-8 sequence.
        --end;
        while (end > start && !unicode::is_char_boundary(word, end)) --end;
      }
      if (found == kNoToken) {
        // Drops the parts already found for this word but keeps the ids that were there before the
        // call.
        ids.resize(first_new);
        push_unk(ids);
        return;
      }
      ids.push_back(found);
      start = end;
    }
  }

  std::uint32_t unk_id() const override { return unk; }
  std::uint32_t token_id(std::string_view token) const override { return vocab.find(token); }
  std::size_t id_bound() const override { return bound; }

 private:
  void push_unk(std::vector<std::uint32_t>& ids) const {
    // Without an unknown token the word adds nothing.
    if (unk != kNoToken) ids.push_back(unk);
  }
};

}  // namespace

Result<std::unique_ptr<TokenModel>> load_wordpiece(const Json& desc) {
  auto model = std::make_unique<WordPiece>();
  MVL_TRY(read_vocab_object(desc, kWhere, model->vocab, model->bound));
  MVL_ASSIGN_OR_RETURN(auto unk, json_optional_string(desc, "unk_token", kWhere));
  MVL_ASSIGN_OR_RETURN(auto prefix,
                       json_optional_string(desc, "continuing_subword_prefix", kWhere));
  MVL_ASSIGN_OR_RETURN(auto max_chars, json_uint(desc, "max_input_chars_per_word", 100, kWhere));
  // If the vocabulary lacks this text, find gives kNoToken and the model has no unknown token.
  model->unk = model->vocab.find(unk.value_or("[UNK]"));
  model->prefix = prefix.value_or("##");
  model->max_chars = static_cast<std::size_t>(max_chars);
  return std::unique_ptr<TokenModel>(std::move(model));
}

}  // namespace mvl::embed
