/*
 * Screens session texts and proposed facts by asking a judge and acting only on confident,
 * well-formed answers. Project notes and team cards first become context items with keywords,
 * which `kwel_judge_context` bundles with a callback that ends in `kwel_decide_blocking`. The
 * session check sends an excerpt of the dialogue, while the fact filter sends each fact with its
 * best matching items. A missing or failed answer changes little: the session is not marked as low
 * in worth, and the fact is kept without a verdict.
 */
#include "curation/kwel_screening.h"

#include <algorithm>
#include <set>

#include "app/task_pool.h"
#include "core/file_read.h"
#include "core/text.h"
#include "core/unicode.h"
#include "curation/fact_files.h"
#include "files/root.h"

namespace mvl {

namespace fs = std::filesystem;
using unicode::char_count;
using unicode::decode_next;
using unicode::is_whitespace;

namespace {

constexpr double kTrusted = 0.7;
constexpr double kLow = 0.3;
constexpr std::size_t kExcerptChars = 4000;
constexpr std::string_view kCutMarker = "\n[…]\n";
constexpr std::size_t kMaxCards = 6;

bool blank(std::string_view text) { return trim_ascii_whitespace(text).empty(); }

using json::member;

// A missing member, a non-number and a number outside 0 to 1 all come back as none, so callers
// need a single test for an unusable score.
std::optional<double> unit_number(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double x = value->get<double>();
  if (x < 0 || x > 1) return std::nullopt;
  return x;
}

// Keywords come from the whole text, not the 500-character cut, so a word near the end of a long
// note still helps to rank it.
ContextItem make_item(std::string id, std::string_view text, std::string_view short_source,
                      std::string scope) {
  return ContextItem{std::move(id), truncate_chars(text, 500), truncate_chars(short_source, 240),
                     keyword_tokens(text), std::move(scope)};
}

// Returns the first paragraph joined into one line, or the first "# " title when there is no
// paragraph. "# Ports", an empty line, "We use" and "port 80." give "We use port 80."; the title
// alone gives "Ports".
std::string note_text(std::string_view text) {
  text = without_byte_order_mark(text);
  std::string_view body = text;
  if (text.starts_with("---\n")) {
    // The search starts at the line break that ends the opening "---", so an empty front matter
    // block closes at once. Without a closing line the whole text stays the body.
    const std::size_t close = text.find("\n---", 3);
    if (close != std::string_view::npos) body = text.substr(close + 4);
  }
  std::optional<std::string> title;
  std::vector<std::string> paragraph;
  bool ended = false;
  std::size_t start = 0;
  while (start <= body.size() && !ended) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view raw = body.substr(start, end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = std::string(trim_ascii_whitespace(raw));
    if (line.size() > 1 && line.starts_with("# ")) {
      if (!title) title = std::string(trim_ascii_whitespace(std::string_view(line).substr(2)));
    } else if (line.empty() || line.starts_with('#') || line.starts_with('>')) {
      // Empty lines, headings and quotes before the paragraph are passed over; after it has begun
      // they end it.
      if (!paragraph.empty()) ended = true;
    } else {
      paragraph.push_back(line);
    }
    start = end + 1;
  }
  if (!paragraph.empty()) {
    std::string joined;
    for (const std::string& line : paragraph) {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    return joined;
  }
  return title.value_or(std::string());
}

}  // namespace

// Collapses white space first, then limits the length in characters, not bytes. The ellipsis takes
// one of the n places: "ab  cd ef" with n = 4 becomes "ab cd ef", is cut to "ab " and returns
// "ab…".
std::string truncate_chars(std::string_view text, std::size_t n) {
  std::string joined;
  std::string piece;
  std::size_t pos = 0;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
    piece.clear();
  };
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = decode_next(text, pos);
    if (is_whitespace(c)) {
      flush();
    } else {
      piece.append(text.substr(at, pos - at));
    }
  }
  flush();
  if (char_count(joined) <= n) return joined;
  // The test for 0 keeps `n - 1` from wrapping round to a huge unsigned count.
  return std::string(trim_end_whitespace(take_chars(joined, n == 0 ? 0 : n - 1))) + "…";
}

// Keeps only lines that carry a "U: " or "A: " mark themselves, so further lines of a longer turn
// are left out. Trimming comes first, which turns a bare "U: " into "U:" and drops it.
std::vector<std::string> dialogue_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = std::string(trim_ascii_whitespace(text.substr(start, end - start)));
    if (line.size() >= 3 && (line.starts_with("U: ") || line.starts_with("A: ")))
      out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// A folder that cannot be listed gives no items, and a file that is unreadable or has no usable
// text is skipped. Names are sorted so that the item order does not depend on the listing.
std::vector<ContextItem> project_knowledge_items(const fs::path& project_dir) {
  const fs::path dir = project_dir / "knowledge";
  std::vector<std::string> names;
  const auto listed = files::list_folder(project_dir, dir);
  for (const files::Entry& entry : listed.ok() ? *listed : std::vector<files::Entry>{}) {
    if (!entry.is_file()) continue;
    const std::string& name = entry.name;
    if (!name.ends_with(".md") || name.starts_with('.') || name == "index.md" ||
        name == "_index.md")
      continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<ContextItem> items;
  for (const std::string& name : names) {
    Result<std::string> text = files::read_text(project_dir, dir / name);
    if (!text.ok()) continue;
    const std::string body = note_text(text.value());
    if (blank(body)) continue;
    items.push_back(make_item("knowledge/" + name, body, body, "project"));
  }
  return items;
}

// The judge's text joins both parts, while the short text prefers the statement: "Ports" and "Use
// 8080" give "Ports. Use 8080" and "Use 8080". A blank statement leaves the title for both, and a
// blank title as well gives none.
std::optional<ContextItem> company_card_item(std::string_view id, std::string_view title,
                                             std::string_view statement) {
  const bool has_statement = !blank(statement);
  const std::string text =
      has_statement ? std::string(title) + ". " + std::string(statement) : std::string(title);
  if (blank(text)) return std::nullopt;
  return make_item(std::string(id), text, has_statement ? statement : title, "company");
}

// Items follow the order of the collections, not of the requested ids.
std::vector<ContextItem> next_card_context_item(const std::vector<TeamCollectionView>& collections,
                                                const std::vector<std::uint32_t>& requested) {
  std::vector<ContextItem> items;
  for (const TeamCollectionView& collection : collections) {
    if (std::find(requested.begin(), requested.end(), collection.collection_id) == requested.end())
      continue;
    for (const SyncedCard& card : collection.cards)
      if (std::optional<ContextItem> item = company_card_item(card.id, card.title, card.statement))
        items.push_back(std::move(*item));
  }
  return items;
}

std::vector<ContextItem> company_knowledge_items(const AppConfig& config) {
  if (config.enabled_collection_ids.empty() || config.workspace_root.empty()) return {};
  return next_card_context_item(list_team_collections(knowledge_dir(config)),
                                config.enabled_collection_ids);
}

json::Value fact_filter_cards(const std::vector<const ContextItem*>& chosen) {
  json::Value cards = json::Value::array();
  for (const ContextItem* item : chosen)
    cards.push_back(json::Value{{"id", item->id}, {"text", item->text}});
  return cards;
}

// The callback holds `ctx` and `state` by reference, so both must outlive the returned context;
// the project folder is copied into it.
JudgeContext kwel_judge_context(CommandContext& ctx, KwelState& state, const fs::path& project_dir,
                                const std::vector<ContextItem>& team_items) {
  JudgeContext context;
  context.items = project_knowledge_items(project_dir);
  context.items.insert(context.items.end(), team_items.begin(), team_items.end());
  context.judge = [&ctx, &state, project_dir](std::string_view kind, const json::Value& input) {
    return kwel_decide_blocking(ctx, state, kind, input, project_dir);
  };
  return context;
}

bool kwel_session_worth(const JudgeContext& context, std::string_view session_text) {
  std::string joined;
  for (const std::string& line : dialogue_lines(session_text)) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  std::string excerpt = joined;
  if (char_count(joined) > kExcerptChars) {
    // The marker is 5 characters long, so 3995 remain: 2663 from the start and 1332 from the end,
    // 4000 in all with the marker.
    const std::size_t room = kExcerptChars - char_count(kCutMarker);
    const std::size_t head = room * 2 / 3;
    const std::size_t tail = room - head;
    excerpt = take_chars(joined, head) + std::string(kCutMarker) +
              skip_chars(joined, char_count(joined) - tail);
  }
  if (blank(excerpt)) return false;
  std::optional<KwelDecision> decision =
      context.judge("session_worth", json::Value{{"excerpt", excerpt}});
  if (!decision || decision->confidence < kTrusted) return false;
  const json::Value* worth = member(decision->result, "worth");
  if (worth == nullptr || !worth->is_number()) return false;
  const double w = worth->get<double>();
  return w >= 0 && w < kLow;
}

// Drops facts confidently judged unsupported, notes verdicts and contradicted company cards on the
// rest, then sorts them. Duplicates are marked, not removed.
std::vector<Fact> kwel_fact_filter(const JudgeContext& context, std::vector<Fact> facts) {
  // Kept parallel to `context.items`, so a ranked index is valid in both lists.
  std::vector<KeywordTokens> tokens;
  tokens.reserve(context.items.size());
  for (const ContextItem& item : context.items) tokens.push_back(item.keywords);
  std::vector<Fact> kept;
  for (Fact& fact : facts) {
    const std::vector<std::size_t> ranked =
        rank_by_keyword_overlap(fact.statement + " " + fact.quote, tokens, kMaxCards);
    std::vector<const ContextItem*> chosen;
    for (std::size_t i : ranked) chosen.push_back(&context.items[i]);
    const json::Value cards = fact_filter_cards(chosen);
    const json::Value input{{"fact", truncate_chars(fact.statement, 1000)},
                            {"quote", truncate_chars(fact.quote, 2000)},
                            {"cards", cards}};
    const std::optional<KwelDecision> decision = context.judge("fact_filter", input);
    std::optional<FactVerdict> verdict;
    std::optional<double> supported;
    // Read before the confidence test because the contradictions below need this score even when
    // the decision as a whole is not confident.
    if (decision) supported = unit_number(member(decision->result, "supported"));
    if (decision && decision->confidence >= kTrusted) {
      const std::optional<double> durable = unit_number(member(decision->result, "durable"));
      // Both scores must be usable; otherwise the fact gets no verdict and cannot be dropped here.
      if (supported && durable) {
        if (*supported < kLow) continue;  // not supported: dropped
        FactVerdict v;
        v.supported = *supported;
        v.durable = *durable;
        const json::Value* dup = member(decision->result, "duplicateOf");
        if (dup != nullptr && dup->is_string()) {
          // Only an id among the cards sent with this fact is accepted, so an id the judge made up
          // leaves the duplicate fields unset.
          for (std::size_t i : ranked) {
            if (context.items[i].id == dup->get<std::string>()) {
              v.duplicate_of = context.items[i].id;
              v.duplicate_scope = context.items[i].scope;
              break;
            }
          }
        }
        v.confidence = decision->confidence;
        v.decision_id = decision->decision_id;
        verdict = v;
      }
    }
    fact.kwel = verdict;
    const json::Value* contradicts = decision ? member(decision->result, "contradicts") : nullptr;
    if (supported && *supported >= kLow && contradicts != nullptr && contradicts->is_array()) {
      for (const json::Value& entry : *contradicts) {
        const std::optional<double> confidence = unit_number(member(entry, "confidence"));
        const json::Value* id = member(entry, "id");
        // Each contradiction is weighed by its own confidence, apart from that of the decision.
        if (!confidence || *confidence < kTrusted || id == nullptr || !id->is_string()) continue;
        const ContextItem* card = nullptr;
        for (std::size_t i : ranked) {
          // Project notes are passed over, so only company card ids can enter `corrects`.
          if (context.items[i].scope == "company" &&
              context.items[i].id == id->get<std::string>()) {
            card = &context.items[i];
            break;
          }
        }
        if (card == nullptr) continue;
        // Works on a copy because cleaning allows at most 3 ids. If the new id does not survive
        // that, or was there already, both `corrects` and `corrected` stay as they were.
        std::vector<std::string> ids = fact.corrects;
        ids.push_back(card->id);
        std::vector<std::string> cleaned = clean_card_ids(ids);
        const bool listed = std::find(cleaned.begin(), cleaned.end(), card->id) != cleaned.end();
        const bool had =
            std::find(fact.corrects.begin(), fact.corrects.end(), card->id) != fact.corrects.end();
        if (listed && !had) {
          fact.corrects = std::move(cleaned);
          fact.corrected.push_back(SphereCard{card->id, card->short_text});
        }
      }
    }
    kept.push_back(std::move(fact));
  }
  // A fact without a verdict does not count as short-lived.
  auto short_lived = [](const Fact& f) { return f.kwel && f.kwel->durable < kLow; };
  // Short-lived facts go last whatever their importance: one of importance 5 with durable 0.2
  // follows one of importance 1 without a verdict. Equal facts keep their incoming order.
  std::stable_sort(kept.begin(), kept.end(), [&](const Fact& a, const Fact& b) {
    if (short_lived(a) != short_lived(b)) return !short_lived(a);
    return a.importance > b.importance;
  });
  return kept;
}

std::optional<KwelDecision> kwel_decide_blocking(CommandContext& ctx, KwelState& state,
                                                 std::string_view kind, const json::Value& input,
                                                 const std::optional<fs::path>& project) {
  // On a task pool thread no request is made, and the caller sees the same empty result as after
  // an error.
  if (on_task_pool_thread()) return std::nullopt;
  std::variant<KwelDecision, KwelError> outcome =
      request_kwel_decision(ctx, state, kind, input, project);
  if (auto* decision = std::get_if<KwelDecision>(&outcome)) return *decision;
  return std::nullopt;
}

}  // namespace mvl
