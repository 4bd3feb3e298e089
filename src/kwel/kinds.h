#pragma once
// The six question kinds of the judgement service: the checks of a
// question's input before anything is sent, the checks of an answer against
// the question it belongs to, and the decision record handed to callers.
//
//   "session_worth"   {excerpt}                 -> {worth 0..1}
//   "fact_filter"     {fact, quote, cards?0..6} -> {supported, durable 0..1,
//                      duplicateOf? sent card id, contradicts? [{id, confidence}]}
//   "note_kind"       {text, projects?2..12}    -> {kind, project? {id?, confidence}}
//   "sentence_kind"   {text}                    -> {kind}
//   "today_pick"      {items 2..16}             -> {pick? item id, reason?}
//   "paragraph_check" {text, cards 1..6}        -> {relations [{id, relation, confidence?}]}
//
// A list item is {id: non-empty text, text: text}; ids of one list differ.
// The input's weight (UTF-16 units of every text value, member names not
// counted) is at most 24000. Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"

namespace mvl {

inline constexpr std::size_t kKwelInputWeightLimit = 24000;

struct KwelDecision {
  std::string kind;
  json::Value result;
  double confidence = 0;
  std::string decision_id;

  bool operator==(const KwelDecision&) const = default;
};

constexpr auto json_record(KwelDecision*) {
  using R = KwelDecision;
  using namespace json::fields;
  return record("KwelDecision", required("kind", &R::kind), required("result", &R::result),
                required("confidence", &R::confidence), required("decisionId", &R::decision_id));
}

// Total UTF-16 length of every text value inside `value`.
std::size_t kwel_input_weight(const json::Value& value);

// A member that is a text, not empty after trimming.
bool has_text_field(const json::Value& object, std::string_view name);

// The ids of a valid list of {id, text} items with least..most entries.
std::optional<std::vector<std::string>> check_id_text_items(const json::Value* value,
                                                            std::size_t least, std::size_t most);

bool validate_kwel_input(std::string_view kind, const json::Value& input);

// The decision of a usable answer to (kind, input); none when unusable.
std::optional<KwelDecision> parse_kwel_reply(std::string_view kind, const json::Value& input,
                                             std::string_view body);

}  // namespace mvl
