/*
 * Splits words into vocabulary ids by byte pair encoding. `load_bpe` reads the vocabulary, the
 * options and the merge list, whose order gives the ranks, into a `Bpe`. For each word, `tokenize`
 * tries the cache, then has `initial_symbols` lay out one linked symbol per character or byte, has
 * `merge_all` join neighbours by rank, and appends the ids of the symbols that survive. The model
 * is not changed while tokenizing; the working state sits in the caller's `ModelScratch`, which
 * therefore must not be shared by calls running at once.
 */
#include "embed/token_models.h"

#include <fmt/format.h>

#include <algorithm>

namespace mvl::embed {

namespace {

constexpr std::string_view kWhere = "model BPE";

// (left id, right id) -> (rank, merged id), open addressing.
class MergeMap {
 public:
  struct Entry {
    std::uint64_t key = kEmpty;
    std::uint32_t rank = 0;
    std::uint32_t new_id = 0;
  };

  // Makes the table a power of two of at least twice `n`, so 9 merges give 32 slots and `n` calls
  // of `assign` never grow it. It drops the entries but leaves `size_` alone, so it belongs before
  // the first `assign`.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < n * 2) want <<= 1;
    table_.assign(want, Entry{});
  }

  // Inserts or replaces (a pair listed twice keeps its last rank).
  void assign(std::uint32_t a, std::uint32_t b, std::uint32_t rank, std::uint32_t new_id) {
    // Keeps at least half of the slots empty. The probe loops in `find` and `slot` have no other
    // bound, so without an empty slot a search for an absent key would not end. It also gives an
    // unreserved table its first 16 slots.
    if ((size_ + 1) * 2 > table_.size()) grow();
    Entry& e = slot(key_of(a, b));
    if (e.key == kEmpty) ++size_;
    e = Entry{key_of(a, b), rank, new_id};
  }

  const Entry* find(std::uint32_t a, std::uint32_t b) const {
    if (table_.empty()) return nullptr;
    const std::uint64_t key = key_of(a, b);
    // Masking replaces a modulo only because the table size is a power of two.
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.key == key) return &e;
      if (e.key == kEmpty) return nullptr;
    }
  }

 private:
  // Marks a free slot, so the pair with both ids at UINT32_MAX cannot be stored.
  static constexpr std::uint64_t kEmpty = UINT64_MAX;
  static std::uint64_t key_of(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{a} << 32) | b;
  }
  // The left id sits in the upper 32 bits while the mask keeps the lower ones; the shifts and the
  // multiplication bring it down, or pairs sharing a right id would collide.
  static std::size_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  Entry& slot(std::uint64_t key) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask)
      if (table_[i].key == key || table_[i].key == kEmpty) return table_[i];
  }
  void grow() {
    std::vector<Entry> old;
    old.swap(table_);
    // Entries are placed anew because their slot depends on the mask. Doubling keeps the size a
    // power of two.
    table_.assign(old.empty() ? 16 : old.size() * 2, Entry{});
    for (const Entry& e : old)
      if (e.key != kEmpty) slot(e.key) = e;
  }

  std::vector<Entry> table_;
  std::size_t size_ = 0;
};

// Judges by the lead byte alone and gives 4 for a stray continuation byte, so the caller has to
// cut the length to what is left of the word.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

class Bpe final : public TokenModel {
 public:
  VocabMap vocab;
  MergeMap merges;
  // Stays `kNoToken` when the description names no unknown token; characters without an id are
  // then dropped.
  std::uint32_t unk = kNoToken;
  std::string prefix, suffix;
  bool fuse_unk = false, byte_fallback = false, ignore_merges = false;
  // Indexed directly by byte value; a byte without a token of its own holds `kNoToken`.
  std::vector<std::uint32_t> byte_ids;
  std::size_t bound = 0;

  void tokenize(std::string_view word, std::vector<std::uint32_t>& ids,
                ModelScratch& s) const override {
    if (word.empty()) return;
    // This only takes a word that is a vocabulary entry as it stands; other words still go through
    // the merges.
    if (ignore_merges) {
      const std::uint32_t id = vocab.find(word);
      if (id != kNoToken) {
        ids.push_back(id);
        return;
      }
    }
    if (cache_lookup(s, this, word, ids)) return;
    initial_symbols(word, s);
    merge_all(s);
    // `ids` may already hold the tokens of earlier words, and only the part added from here on may
    // be cached for this word.
    const std::size_t first_new = ids.size();
    for (const auto& sym : s.symbols)
      if (sym.len != 0) ids.push_back(sym.id);
    cache_store(s, word, ids.data() + first_new, ids.size() - first_new);
  }

  std::uint32_t unk_id() const override { return unk; }
  std::uint32_t token_id(std::string_view token) const override { return vocab.find(token); }
  std::size_t id_bound() const override { return bound; }

 private:
  // Links the symbol to its neighbours by position: the first gets `prev` -1, and each `next`
  // points one past itself until `initial_symbols` closes the list. Links are indices because the
  // vector may move as it grows.
  void add_symbol(ModelScratch& s, std::uint32_t id, std::size_t len) const {
    const auto pos = static_cast<std::int32_t>(s.symbols.size());
    s.symbols.push_back(
        ModelScratch::Symbol{id, pos - 1, pos + 1, static_cast<std::uint32_t>(len)});
  }

  // One symbol per character (with prefix and suffix), byte tokens or the
  // unknown token for characters outside the vocabulary.
  void initial_symbols(std::string_view word, ModelScratch& s) const {
    s.symbols.clear();
    std::uint32_t pending_unk_len = 0;
    bool pending_unk = false;
    for (std::size_t i = 0; i < word.size();) {
      const std::size_t len =
          std::min(utf8_len(static_cast<unsigned char>(word[i])), word.size() - i);
      const bool first = i == 0, last = i + len == word.size();
      // The looked-up text depends on the place in the word: with prefix "##", "ab" is looked up
      // as "a" and "##b". A single character is both first and last, so it gets the suffix but no
      // prefix.
      s.text.clear();
      if (!first) s.text.append(prefix);
      s.text.append(word.substr(i, len));
      if (last) s.text.append(suffix);
      i += len;
      const std::uint32_t id = vocab.find(s.text);
      if (id != kNoToken) {
        if (pending_unk) {
          add_symbol(s, unk, pending_unk_len);
          pending_unk = false;
        }
        add_symbol(s, id, len);
        continue;
      }
      if (byte_fallback) {
        bool all = true;
        // All or nothing: one byte without a token sends the whole character to the unknown
        // handling. The prefix and suffix bytes count too.
        for (unsigned char b : s.text) all = all && byte_ids[b] != kNoToken;
        if (all) {
          for (unsigned char b : s.text) add_symbol(s, byte_ids[b], 1);
          continue;
        }
      }
      if (unk == kNoToken) continue;  // no unknown token: the character is dropped
      // Two unknown characters of 2 bytes each become one symbol of length 4 when fused, otherwise
      // two of length 2. The symbol is held back because the run may go on.
      if (pending_unk && fuse_unk) {
        pending_unk_len += static_cast<std::uint32_t>(len);
      } else {
        if (pending_unk) add_symbol(s, unk, pending_unk_len);
        pending_unk = true;
        pending_unk_len = static_cast<std::uint32_t>(len);
      }
    }
    if (pending_unk) add_symbol(s, unk, pending_unk_len);
    // Ends the list; `merge_all` would otherwise follow `next` past the last symbol.
    if (!s.symbols.empty()) s.symbols.back().next = -1;
  }

  // Applies the merges, lowest rank first, leftmost first among equals.
  void merge_all(ModelScratch& s) const {
    auto& syms = s.symbols;
    auto& heap = s.heap;
    heap.clear();
    // The standard heap keeps its largest element on top, so the comparison is reversed to bring
    // up the lowest rank, then the leftmost position.
    const auto later = [](const ModelScratch::Merge& a, const ModelScratch::Merge& b) {
      return a.rank != b.rank ? a.rank > b.rank : a.pos > b.pos;
    };
    auto push = [&](std::uint32_t pos) {
      const auto next = syms[pos].next;
      if (next < 0) return;
      if (const auto* m = merges.find(syms[pos].id, syms[static_cast<std::size_t>(next)].id)) {
        heap.push_back(ModelScratch::Merge{m->rank, pos, m->new_id});
        std::push_heap(heap.begin(), heap.end(), later);
      }
    };
    for (std::uint32_t i = 0; i + 1 < syms.size(); ++i) push(i);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const ModelScratch::Merge top = heap.back();
      heap.pop_back();
      auto& left = syms[top.pos];
      // Heap entries are not removed when a merge overtakes them. With "a b c" and the pairs (a,b)
      // at rank 0 and (b,c) at rank 1, the first merge sets the length of "b" to 0, and the entry
      // for (b,c) is skipped here.
      if (left.len == 0 || left.next < 0) continue;
      const auto right_pos = static_cast<std::size_t>(left.next);
      const auto right = syms[right_pos];
      const auto* m = merges.find(left.id, right.id);
      // The symbol may have survived with another id or neighbour, so the pair is looked up again
      // and must still give the same merged id.
      if (m == nullptr || m->new_id != top.new_id) continue;  // a stale entry
      left.id = top.new_id;
      left.len += right.len;
      left.next = right.next;
      // Length 0 marks the right symbol as absorbed. It keeps its place in the vector, so the
      // positions held by the heap and the links stay valid.
      syms[right_pos].len = 0;
      if (right.next >= 0)
        syms[static_cast<std::size_t>(right.next)].prev = static_cast<std::int32_t>(top.pos);
      // The new id can form pairs on both sides, and only these two pairs have changed.
      if (left.prev >= 0) push(static_cast<std::uint32_t>(left.prev));
      push(top.pos);
    }
  }
};

// A merge line: "a b" (the older form) or ["a", "b"].
bool merge_parts(const Json& m, std::string& a, std::string& b) {
  if (m.is_string()) {
    const std::string& line = m.get_ref<const std::string&>();
    // A string must hold exactly one space: "a b" splits, "ab" and "a b c" are refused. The list
    // form has no such limit, so its tokens may contain spaces.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    a = line.substr(0, space);
    b = line.substr(space + 1);
    return b.find(' ') == std::string::npos;
  }
  if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
    a = m[0].get<std::string>();
    b = m[1].get<std::string>();
    return true;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<TokenModel>> load_bpe(const Json& desc) {
  auto model = std::make_unique<Bpe>();
  MVL_TRY(read_vocab_object(desc, kWhere, model->vocab, model->bound));
  MVL_ASSIGN_OR_RETURN(auto unk, json_optional_string(desc, "unk_token", kWhere));
  MVL_ASSIGN_OR_RETURN(auto prefix,
                       json_optional_string(desc, "continuing_subword_prefix", kWhere));
  MVL_ASSIGN_OR_RETURN(auto suffix, json_optional_string(desc, "end_of_word_suffix", kWhere));
  MVL_ASSIGN_OR_RETURN(model->fuse_unk, json_bool(desc, "fuse_unk", false, kWhere));
  MVL_ASSIGN_OR_RETURN(model->byte_fallback, json_bool(desc, "byte_fallback", false, kWhere));
  MVL_ASSIGN_OR_RETURN(model->ignore_merges, json_bool(desc, "ignore_merges", false, kWhere));
  if (unk) {
    model->unk = model->vocab.find(*unk);
    if (model->unk == kNoToken)
      return Error{fmt::format("{}: unk_token `{}` is not in the vocabulary", kWhere, *unk)};
  }
  model->prefix = prefix.value_or("");
  model->suffix = suffix.value_or("");

  MVL_ASSIGN_OR_RETURN(auto merges, json_field(desc, "merges", kWhere));
  if (!merges->is_array()) return Error{fmt::format("{}: field `merges` is not a list", kWhere)};
  model->merges.reserve(merges->size());
  std::string a, b, joined;
  std::uint32_t rank = 0;
  for (const Json& m : *merges) {
    if (!merge_parts(m, a, b))
      return Error{fmt::format("{}: merge #{} is not a pair", kWhere, rank)};
    const std::uint32_t ia = model->vocab.find(a), ib = model->vocab.find(b);
    // The merged text drops the continuation prefix of the right part.
    std::string_view right = b;
    // With prefix "##", the parts "un" and "##able" make "unable". The left part keeps its prefix,
    // as the result still stands where that part stood.
    if (!model->prefix.empty() && right.substr(0, model->prefix.size()) == model->prefix)
      right.remove_prefix(model->prefix.size());
    joined.assign(a).append(right);
    const std::uint32_t merged = model->vocab.find(joined);
    if (ia == kNoToken || ib == kNoToken || merged == kNoToken)
      return Error{fmt::format("{}: merge #{} (`{}` `{}`) uses a token outside the vocabulary",
                               kWhere, rank, a, b)};
    // The rank is the position in the list, and a lower one is applied first, so the order of the
    // list must be kept.
    model->merges.assign(ia, ib, rank, merged);
    ++rank;
  }
  const VocabMap& v = model->vocab;
  // Needs the filled vocabulary, so it comes after the loading above.
  model->byte_ids = byte_token_ids([&](std::string_view t) { return v.find(t); });
  return std::unique_ptr<TokenModel>(std::move(model));
}

}  // namespace mvl::embed
