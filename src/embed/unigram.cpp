/*
 * Splits text into the vocabulary entries whose scores add up highest, by dynamic programming over
 * byte offsets with a byte trie that lists the entries starting at each character. A model is
 * built either from the parsed JSON or from cached state; both ways set scores, unknown id and
 * trie first, and then derive the lowest score and the byte tokens in one shared last step.
 * Tokenizing looks the text up among remembered results, and on a miss fills the offset tables,
 * reads the best path back from the end and stores the new ids. The tables live in the caller's
 * ModelScratch, so tokenizing leaves the model unchanged.
 */
#include "embed/token_models.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>

namespace mvl::embed {

namespace {

constexpr std::string_view kWhere = "model Unigram";
// Taken off the lowest vocabulary score, so an unknown character costs more than any one piece:
// with a lowest score of -12.5 it scores -22.5.
constexpr double kUnknownPenalty = 10.0;
// Written first in the cached state and compared on load, so state with another tag is refused
// before its arrays are read.
constexpr std::string_view kUnigramState = "unigram/1";

// A byte trie over the pieces, laid out breadth first: the children of node
// n are the nodes [first_child[n], first_child[n + 1]), sorted by label.
// Nine bytes per node; the root's children are found through a table.
class PieceTrie {
 public:
  // `pieces[i]` is the text of piece id i.
  void build(const std::vector<std::string_view>& pieces) {
    // The pieces in byte order (equal texts by id), copied into one arena so
    // that the breadth-first pass below reads memory in order.
    // Sorting compares the first eight bytes as one number first.
    struct Key {
      std::uint64_t prefix;
      std::uint32_t id;
    };
    std::vector<Key> keys(pieces.size());
    for (std::uint32_t id = 0; id < pieces.size(); ++id) {
      std::uint64_t prefix = 0;
      // The first byte lands in the highest bits and short texts are padded with zeros, so number
      // order agrees with byte order: "ab" becomes 0x6162000000000000.
      for (std::size_t k = 0; k < 8; ++k)
        prefix = (prefix << 8) |
                 (k < pieces[id].size() ? static_cast<unsigned char>(pieces[id][k]) : 0u);
      keys[id] = Key{prefix, id};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      // Equal prefixes do not mean equal texts: both may be longer than eight bytes, or one may
      // end in real zero bytes that look like padding.
      const int c = pieces[a.id].compare(pieces[b.id]);
      return c != 0 ? c < 0 : a.id < b.id;
    });
    std::vector<std::uint32_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].id;
    keys = {};
    std::string arena;
    std::vector<std::uint32_t> starts;
    starts.reserve(order.size() + 1);
    for (std::uint32_t id : order) {
      starts.push_back(static_cast<std::uint32_t>(arena.size()));
      arena.append(pieces[id]);
    }
    // One start more than there are pieces, so that length() also works for the last one.
    starts.push_back(static_cast<std::uint32_t>(arena.size()));
    const auto length = [&](std::uint32_t i) { return starts[i + 1] - starts[i]; };
    const auto byte_at = [&](std::uint32_t i, std::uint32_t d) {
      return static_cast<unsigned char>(arena[starts[i] + d]);
    };

    // Node 0 is the root. Its label is a placeholder that no lookup compares.
    labels_.assign(1, 0);
    values_.assign(1, kNoToken);
    first_child_.clear();
    // The sorted pieces [lo, hi) share their first `depth` bytes and make up the subtree of one
    // node.
    struct Item {
      std::uint32_t lo, hi, depth;
    };
    std::deque<Item> queue{{0, static_cast<std::uint32_t>(order.size()), 0}};
    while (!queue.empty()) {
      Item item = queue.front();
      queue.pop_front();
      // Nodes are numbered when their label is pushed and leave the queue in that same order, so
      // the count of nodes handled so far is this node's number. Pieces "a", "ab", "b" give labels
      // {0, a, b, b} and first_child {1, 3, 4, 4, 4}.
      const std::size_t node = first_child_.size();
      first_child_.push_back(static_cast<std::uint32_t>(labels_.size()));
      // Pieces that end here (equal texts: the last id wins).
      while (item.lo < item.hi && length(item.lo) == item.depth) {
        // A text sorts before its own extensions, so the pieces ending here are at the front of
        // the range; equal ones follow by rising id, and each overwrites the one before.
        values_[node] = order[item.lo];
        ++item.lo;
      }
      std::uint32_t i = item.lo;
      while (i < item.hi) {
        const unsigned char label = byte_at(i, item.depth);
        std::uint32_t j = i + 1;
        while (j < item.hi && byte_at(j, item.depth) == label) ++j;
        labels_.push_back(label);
        values_.push_back(kNoToken);
        queue.push_back(Item{i, j, item.depth + 1});
        i = j;
      }
    }
    // The closing entry gives the last node an end for its child range too.
    first_child_.push_back(static_cast<std::uint32_t>(labels_.size()));
    root_.fill(kNoToken);
    for (std::uint32_t c = first_child_[0]; c < first_child_[1]; ++c) root_[labels_[c]] = c;
  }

  // The root goes through the table, small nodes through a scan, larger ones through a binary
  // search that relies on the labels of siblings being sorted. Returns kNoToken when no child has
  // the label.
  std::uint32_t child(std::uint32_t node, unsigned char label) const {
    if (node == 0) return root_[label];
    std::uint32_t lo = first_child_[node], hi = first_child_[node + 1];
    if (hi - lo <= 8) {
      for (; lo < hi; ++lo)
        if (labels_[lo] == label) return lo;
      return kNoToken;
    }
    const auto* begin = labels_.data() + lo;
    const auto* end = labels_.data() + hi;
    const auto* it = std::lower_bound(begin, end, label);
    if (it == end || *it != label) return kNoToken;
    return lo + static_cast<std::uint32_t>(it - begin);
  }

  std::uint32_t value(std::uint32_t node) const { return values_[node]; }

  // The three arrays, for the tokenizer cache.
  void save(StateWriter& out) const {
    out.array(labels_);
    out.array(first_child_);
    out.array(values_);
  }

  // Takes arrays saved by `save`; false when they do not form a trie whose
  // values are below `id_bound` (the walk then stays inside the arrays).
  bool restore(StateReader& in, std::size_t id_bound) {
    if (!in.array(labels_) || !in.array(first_child_) || !in.array(values_)) return false;
    const std::size_t n = labels_.size();
    if (n == 0 || values_.size() != n || first_child_.size() != n + 1) return false;
    // The root's children start right after it, and the last range ends at the node count. With
    // the rising order checked next, no child number can reach past the arrays.
    if (first_child_[0] != 1 || first_child_[n] != n) return false;
    // Ranges must not run backwards, and a node's children must have higher numbers than the node
    // itself, so every step down moves forward and a walk cannot loop.
    for (std::size_t i = 0; i < n; ++i)
      if (first_child_[i] > first_child_[i + 1] ||
          (first_child_[i] <= i && first_child_[i] != first_child_[i + 1]))
        return false;
    for (std::uint32_t v : values_)
      if (v != kNoToken && v >= id_bound) return false;
    // The root table is not part of the saved state and is rebuilt from the first child range.
    root_.fill(kNoToken);
    for (std::uint32_t c = first_child_[0]; c < first_child_[1]; ++c) root_[labels_[c]] = c;
    return true;
  }

  // The piece id of exactly `text`, or kNoToken.
  std::uint32_t find(std::string_view text) const {
    std::uint32_t node = 0;
    for (unsigned char c : text) {
      node = child(node, c);
      if (node == kNoToken) return kNoToken;
    }
    // Empty text never leaves the root, so it is answered here even if the vocabulary holds an
    // empty piece.
    return text.empty() ? kNoToken : values_[node];
  }

 private:
  std::vector<unsigned char> labels_;
  std::vector<std::uint32_t> first_child_;
  std::vector<std::uint32_t> values_;
  std::array<std::uint32_t, 256> root_{};
};

// Bytes in a character, judged by its first byte alone. Whatever is not a one, two or three byte
// lead counts as four, so the caller has to clamp the result to the text that is left.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

class Unigram final : public TokenModel {
 public:
  PieceTrie trie;
  // Indexed by piece id, so its size is also the bound for valid ids.
  std::vector<double> scores;
  std::uint32_t unk = kNoToken;
  bool byte_fallback = false;
  // Indexed by byte value; kNoToken marks a byte without a token. Filled by finish_unigram, not by
  // the cached state.
  std::vector<std::uint32_t> byte_ids;
  double min_score = 0;

  void tokenize(std::string_view piece, std::vector<std::uint32_t>& ids,
                ModelScratch& s) const override {
    if (piece.empty()) return;
    if (cache_lookup(s, this, piece, ids)) return;
    // `ids` may already hold tokens of earlier text; only those added from here on are stored for
    // this piece.
    const std::size_t first_new = ids.size();
    best_path(piece, s);
    emit_path(piece, s, ids);
    cache_store(s, piece, ids.data() + first_new, ids.size() - first_new);
  }

  std::uint32_t unk_id() const override { return unk; }
  std::uint32_t token_id(std::string_view token) const override { return trie.find(token); }
  std::size_t id_bound() const override { return scores.size(); }

  // The order of the fields must match the reads in unigram_from_cache_state. The lowest score and
  // the byte tokens are left out because they are computed again on load.
  std::string cache_state() const override {
    StateWriter out;
    out.text(kUnigramState);
    out.u32(unk);
    out.u32(byte_fallback ? 1 : 0);
    out.array(scores);
    trie.save(out);
    return std::move(out).take();
  }

 private:
  // Fills best_* for every character boundary of `piece`: the best score of
  // a segmentation of the text before it, and the last token of that path.
  void best_path(std::string_view piece, ModelScratch& s) const {
    const std::size_t n = piece.size();
    s.best_score.assign(n + 1, 0.0);
    // kNoToken as a start means that no path has reached this offset yet, so the first offer is
    // taken whatever its score.
    s.best_start.assign(n + 1, kNoToken);
    s.best_id.assign(n + 1, kNoToken);
    const double unk_score = min_score - kUnknownPenalty;
    auto offer = [&](std::size_t end, std::size_t start, std::uint32_t id, double score) {
      // Only a strictly better score replaces a path. Starts are tried from left to right, so on a
      // tie the earlier start, and with it the longer last token, stays.
      if (s.best_start[end] == kNoToken || score > s.best_score[end]) {
        s.best_score[end] = score;
        s.best_start[end] = static_cast<std::uint32_t>(start);
        s.best_id[end] = id;
      }
    };
    // Each round offers a path to the end of the current character, so the next start has been
    // reached by the time it is read. With "a" and "b" at -1 and "ab" at -1.5, offset 2 gets -1.5
    // from "ab", and the later offer of -2 through "a" and "b" loses.
    for (std::size_t start = 0; start < n;) {
      const std::size_t char_len =
          std::min(utf8_len(static_cast<unsigned char>(piece[start])), n - start);
      const double here = s.best_score[start];
      bool single = false;
      std::uint32_t node = 0;
      for (std::size_t j = start; j < n; ++j) {
        node = trie.child(node, static_cast<unsigned char>(piece[j]));
        if (node == kNoToken) break;
        const std::uint32_t id = trie.value(node);
        if (id == kNoToken) continue;
        const std::size_t len = j + 1 - start;
        offer(j + 1, start, id, here + scores[id]);
        if (len == char_len) single = true;
      }
      // No piece covers exactly this character, so an unknown step keeps the path unbroken. It is
      // offered even when longer pieces start here, since those may lead nowhere better.
      if (!single) offer(start + char_len, start, unk, here + unk_score);
      start += char_len;
    }
  }

  void emit_path(std::string_view piece, ModelScratch& s, std::vector<std::uint32_t>& ids) const {
    // The path's boundaries, last to first.
    s.path.clear();
    // A stored start lies before its end, so this reaches 0.
    for (std::size_t end = piece.size(); end > 0;) {
      s.path.push_back(static_cast<std::uint32_t>(end));
      end = s.best_start[end];
    }
    std::size_t begin = 0;
    std::size_t unk_begin = SIZE_MAX;  // start of a run of unknown tokens
    auto flush_unknown = [&](std::size_t end) {
      if (unk_begin == SIZE_MAX) return;
      push_text(piece.substr(unk_begin, end - unk_begin), ids);
      unk_begin = SIZE_MAX;
    };
    // The boundaries were collected from the end, so counting down gives the tokens in text order.
    for (std::size_t k = s.path.size(); k-- > 0;) {
      const std::size_t end = s.path[k];
      const std::uint32_t id = s.best_id[end];
      // Neighbouring unknown characters are joined into one run and resolved together once a known
      // token or the end of the piece follows. Without an unknown id such characters add no token.
      if (unk != kNoToken && id == unk) {
        if (unk_begin == SIZE_MAX) unk_begin = begin;
      } else {
        flush_unknown(begin);
        if (id != kNoToken) ids.push_back(id);
      }
      begin = end;
    }
    // A run that reaches the end of the piece has no later token to flush it.
    flush_unknown(begin);
  }

  // A fused run of unknown text: itself when it is a piece, else its bytes
  // when byte fallback has them all, else the unknown token.
  void push_text(std::string_view text, std::vector<std::uint32_t>& ids) const {
    const std::uint32_t id = trie.find(text);
    if (id != kNoToken) {
      ids.push_back(id);
      return;
    }
    if (byte_fallback) {
      bool all = true;
      // All or nothing: one byte without a token sends the whole run to the unknown token, so
      // bytes and unknown never mix within a run.
      for (unsigned char b : text) all = all && byte_ids[b] != kNoToken;
      if (all) {
        for (unsigned char b : text) ids.push_back(byte_ids[b]);
        return;
      }
    }
    if (unk != kNoToken) ids.push_back(unk);
  }
};

// What follows from the vocabulary: the lowest score and the byte tokens.
void finish_unigram(Unigram& model) {
  model.min_score =
      model.scores.empty() ? 0.0 : *std::min_element(model.scores.begin(), model.scores.end());
  const PieceTrie& trie = model.trie;
  model.byte_ids = byte_token_ids([&](std::string_view t) { return trie.find(t); });
}

}  // namespace

Result<std::unique_ptr<TokenModel>> load_unigram(const Json& desc) {
  auto model = std::make_unique<Unigram>();
  MVL_ASSIGN_OR_RETURN(auto vocab, json_field(desc, "vocab", kWhere));
  if (!vocab->is_array()) return Error{fmt::format("{}: field `vocab` is not a list", kWhere)};
  std::vector<std::string_view> pieces;  // views into the parsed file
  pieces.reserve(vocab->size());
  model->scores.reserve(vocab->size());
  for (const Json& entry : *vocab) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
      return Error{
          fmt::format("{}: vocabulary entry #{} is not [piece, score]", kWhere, pieces.size())};
    pieces.push_back(entry[0].get_ref<const std::string&>());
    model->scores.push_back(entry[1].get<double>());
  }
  // Ids are list positions and kNoToken is reserved as "none", so no position may reach it.
  if (pieces.size() >= kNoToken) return Error{fmt::format("{}: vocabulary too large", kWhere)};
  MVL_ASSIGN_OR_RETURN(auto unk, json_optional_uint(desc, "unk_id", kWhere));
  MVL_ASSIGN_OR_RETURN(auto fallback, json_bool(desc, "byte_fallback", false, kWhere));
  if (unk) {
    if (*unk >= pieces.size())
      return Error{fmt::format("{}: unk_id {} is outside the vocabulary", kWhere, *unk)};
    model->unk = static_cast<std::uint32_t>(*unk);
  }
  model->byte_fallback = fallback;
  // The views point into `desc`; the trie copies the bytes it needs, so nothing refers to the JSON
  // afterwards.
  model->trie.build(pieces);
  finish_unigram(*model);
  return std::unique_ptr<TokenModel>(std::move(model));
}

// Rebuilds a model from what cache_state wrote, or returns null at the first thing that does not
// fit. The checks repeat the limits load_unigram sets for JSON.
std::unique_ptr<TokenModel> unigram_from_cache_state(std::string_view state) {
  auto model = std::make_unique<Unigram>();
  StateReader in(state);
  std::string_view tag;
  std::uint32_t fallback = 0;
  if (!in.text(tag) || tag != kUnigramState || !in.u32(model->unk) || !in.u32(fallback) ||
      fallback > 1 || !in.array(model->scores))
    return nullptr;
  if (model->scores.size() >= kNoToken ||
      (model->unk != kNoToken && model->unk >= model->scores.size()))
    return nullptr;
  // Trie values are held below the number of scores, because best_path indexes the scores with
  // them unchecked. Bytes left over after the trie also refuse the state.
  if (!model->trie.restore(in, model->scores.size()) || !in.at_end()) return nullptr;
  model->byte_fallback = fallback == 1;
  finish_unigram(*model);
  return model;
}

}  // namespace mvl::embed
